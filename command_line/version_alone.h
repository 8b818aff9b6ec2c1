// The program's name and version as --version prints them, and a command line
// of --version alone answered before any parser is built (the first thing a
// script or a package check asks). Without the option parser, so that a
// program's one-off runs do not start it.
#pragma once

#include <optional>
#include <string>

// "NAME VERSION".
std::string VersionText(const std::string& name);

// What --version prints, its line end included, for a command line of
// --version alone; nothing for any other command line.
std::optional<std::string> VersionAlone(const char* name, int argc, const char* const* argv);
