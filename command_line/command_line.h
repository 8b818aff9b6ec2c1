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

// A command line of --version alone, answered before any parser is built
// (the first thing a script or a package check asks): prints what --version
// prints and gives its status. Nothing for any other command line.
std::optional<int> AnswerVersionAlone(const char* name, int argc, const char* const* argv, std::ostream& out);

// Parses the command line. --help and --version print to `out` and give
// status 0; a usage error gives one line on `err` and kUsageErrorStatus.
// Returns nothing when the command goes on.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                    std::ostream& err);
