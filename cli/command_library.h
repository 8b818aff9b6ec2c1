// The library that holds the whole of terravox-lookup, and its entry point,
// which ends the process with the command's status.
#pragma once

// Its file, in the folder TERRAVOX_COMMAND_LIBRARY_DIR (the build's setting)
// of the program's install prefix.
inline constexpr char kCommandLibrary[] = "terravox-lookup-command.so";
inline constexpr char kCommandEntry[] = "TerravoxLookupMain";

extern "C" {
using CommandEntry = int(int argc, char* argv[]);
CommandEntry TerravoxLookupMain;
}
