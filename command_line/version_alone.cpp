/*
 * Answers a command line whose sole argument is --version by comparing plain strings; any other
 * yields nothing.
 */
#include "version_alone.h"

#include <string_view>

#include "version.h"

std::string VersionText(const std::string& name) { return name + " " + TERRAVOX_VERSION; }

std::optional<std::string> VersionAlone(const char* name, int argc, const char* const* argv)
{
    if (argc != 2 || std::string_view(argv[1]) != "--version") {
        return std::nullopt;
    }
    return VersionText(name) + "\n";
}
