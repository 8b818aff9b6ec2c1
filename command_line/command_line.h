// What the two commands share: the --version text, and one way of answering
// --help, --version and usage errors.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <ostream>

// The exit status of a command line that does not parse.
inline constexpr int kUsageErrorStatus = 2;

// Adds --version, which prints the program's name and version.
void AddVersionFlag(CLI::App& app);

// Parses the command line. --help and --version print to `out` and give
// status 0; a usage error gives one line on `err` and kUsageErrorStatus.
// Returns nothing when the command goes on.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                    std::ostream& err);
