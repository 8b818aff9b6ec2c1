// The library that holds the whole of terravox-lookup, and its entry point,
// which ends the process with the command's status.
#pragma once

// Its file, found through the program's run path.
inline constexpr char kCommandLibrary[] = "terravox-lookup-command.so";
inline constexpr char kCommandEntry[] = "TerravoxLookupMain";

extern "C" {
using CommandEntry = int(int argc, char* argv[]);
CommandEntry TerravoxLookupMain;
}
