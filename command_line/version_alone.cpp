#include "version_alone.h"

#include <string_view>

#include "version.h"

std::string VersionText(const std::string& name) { return name + " " + TERRAVOX_VERSION; }

std::optional<int> AnswerVersionAlone(const char* name, int argc, const char* const* argv, std::ostream& out)
{
    if (argc != 2 || std::string_view(argv[1]) != "--version") {
        return std::nullopt;
    }
    out << VersionText(name) << std::endl;
    return 0;
}
