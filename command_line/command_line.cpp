#include "command_line.h"

#include <sstream>
#include <string>

#include "version_alone.h"

namespace {

// The column where --help's brief descriptions begin, which leaves each 56
// columns of an 80-column line.
constexpr std::size_t kBriefColumn = 24;

// --help's last lines: where the rest is told.
std::string WhereTheRestIs(const CLI::App* app, const std::string& name)
{
    std::string rest = "\nEvery option, the exit statuses and examples: man " + name + "\n";
    if (const CLI::Option* all = app->get_help_all_ptr()) {
        rest += "All options: " + name + " " + all->get_name() + "\n";
    }
    return rest;
}

}  // namespace

const CLI::Validator kNonEmptyPath(
    [](const std::string& value) {
        return value.empty() ? std::string("an empty path names no file") : std::string();
    },
    "");

void AddVersionFlag(CLI::App& app) { app.set_version_flag("--version", VersionText(app.get_name())); }

void BriefHelpFormatter::Brief(const CLI::Option* option, std::string brief)
{
    brief_.emplace_back(option, std::move(brief));
}

std::string BriefHelpFormatter::make_help(const CLI::App* app, std::string name,
                                          CLI::AppFormatMode mode) const
{
    if (mode != CLI::AppFormatMode::Normal) {
        return CLI::Formatter::make_help(app, std::move(name), mode);
    }
    std::string help = make_description(app) + make_usage(app, name) + "\n" + get_label("Options") + ":\n";
    for (const auto& [option, brief] : brief_) {
        help += BriefLine(option, brief);
    }
    return help + WhereTheRestIs(app, name);
}

// The option's names and, when it takes a value, the name of that value
// without what its checks add (":{tsv,csv}", ":POSITIVE"); then `brief`.
std::string BriefHelpFormatter::BriefLine(const CLI::Option* option, const std::string& brief) const
{
    std::string names = make_option_name(option, option->get_positional());
    if (option->nonpositional() && option->get_type_size() != 0) {
        const std::string type = option->get_type_name();
        names += " " + type.substr(0, type.find(':'));
    }
    std::ostringstream line;
    CLI::detail::format_help(line, names, brief, kBriefColumn);
    return line.str();
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                    std::ostream& err)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& request) {  // --help, --help-all or --version
        return app.exit(request, out, err);
    } catch (const CLI::ParseError& error) {
        err << app.get_name() << ": " << error.what() << " (see --help)\n";
        return kUsageErrorStatus;
    }
    return std::nullopt;
}
