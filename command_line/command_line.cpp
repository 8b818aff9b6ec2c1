#include "command_line.h"

#include "version.h"

void AddVersionFlag(CLI::App& app)
{
    app.set_version_flag("--version", app.get_name() + " " + TERRAVOX_VERSION);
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
