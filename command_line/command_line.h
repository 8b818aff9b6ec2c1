// What the two commands share: the help in two lengths, and one way of
// answering --help, --version and usage errors (version_alone.h answers
// --version alone before any parser is built).
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The exit status of a command line that does not parse.
inline constexpr int kUsageErrorStatus = 2;

// Refuses an empty path, which would otherwise stand for the default file.
extern const CLI::Validator kNonEmptyPath;

// Adds --version, which prints the program's name and version.
void AddVersionFlag(CLI::App& app);

// Help in two lengths. --help: the description, the usage, the options
// given a brief description, one line of at most 80 columns each, and where
// the rest is told. --help-all: CLI11's listing of every option with its
// full description, then the footer.
class BriefHelpFormatter : public CLI::Formatter {
public:
    // Lists `option` under --help, in the order of these calls, as `brief`,
    // which fits beside the option's name on one line.
    void Brief(const CLI::Option* option, std::string brief);

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;

private:
    std::string BriefLine(const CLI::Option* option, const std::string& brief) const;

    std::vector<std::pair<const CLI::Option*, std::string>> brief_;
};

// Parses the command line. --help, --help-all and --version print to `out`
// and give status 0; a usage error gives one line on `err` and
// kUsageErrorStatus. Returns nothing when the command goes on.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                    std::ostream& err);
