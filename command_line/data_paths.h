// Where the country database and its compiled index live: the places every
// program and script asks here instead of deciding again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The per-user data folder: $XDG_DATA_HOME/terravox-locator, where
// XDG_DATA_HOME defaults to ~/.local/share. Nothing when neither it is set
// to an absolute path nor HOME to a folder that exists.
std::optional<std::filesystem::path> UserDataFolder();

// The per-user cache folder, which holds the compiled indexes:
// $XDG_CACHE_HOME/terravox-locator, where XDG_CACHE_HOME defaults to
// ~/.cache. Nothing when neither it is set to an absolute path nor HOME to a
// folder that exists.
std::optional<std::filesystem::path> UserCacheFolder();

// The system data folder of the install prefix, where a distribution package
// puts the database for every account: <prefix>/share/terravox-locator, found
// from the program's own place, so that it is right wherever the programs
// are installed.
std::filesystem::path SystemDataFolder();

// A place the database may be, and how to name it in a message.
struct DataPlace {
    std::string path;
    std::string label;
};

// Where terravox-lookup looks for data.dat when no --data is given, in order:
// $TERRAVOX_DATA, data.dat in the working directory, the per-user data folder,
// and the system data folder of the install prefix.
std::vector<DataPlace> DataPlaces();

// data6.dat beside the database file `data`.
std::string Data6Beside(const std::string& data);
