#include "command_line.h"

#include <string>
#include <string_view>

#include "version.h"

namespace {

std::string VersionText(const std::string& name) { return name + " " + TERRAVOX_VERSION; }

}  // namespace

void AddVersionFlag(CLI::App& app) { app.set_version_flag("--version", VersionText(app.get_name())); }

std::optional<int> AnswerVersionAlone(const char* name, int argc, const char* const* argv, std::ostream& out)
{
    if (argc != 2 || std::string_view(argv[1]) != "--version") {
        return std::nullopt;
    }
    out << VersionText(name) << std::endl;
    return 0;
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                    std::ostream& err)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& request) {
        return app.exit(request, out, err);
    } catch (const CLI::CallForVersion& request) {
        return app.exit(request, out, err);
    } catch (const CLI::ParseError& error) {
        err << app.get_name() << ": " << error.what() << " (see --help)\n";
        return kUsageErrorStatus;
    }
    return std::nullopt;
}
