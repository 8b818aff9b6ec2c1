// Where the country database lives: the places both commands know.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "version.h"

// The per-user data folder: $XDG_DATA_HOME/terravox-locator, where
// XDG_DATA_HOME defaults to ~/.local/share. Nothing when neither it nor HOME
// is set to an absolute path.
inline std::optional<std::filesystem::path> UserDataFolder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / "terravox-locator";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local/share/terravox-locator";
    }
    return std::nullopt;
}

// The system data folder of the install prefix, where a distribution package
// puts the database for every account: <prefix>/share/terravox-locator, found
// from the program's own place, so that it is right wherever the programs
// are installed.
inline std::filesystem::path SystemDataFolder()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path prefix =
        error ? std::filesystem::path("/usr") : program.parent_path().parent_path();
    return prefix / TERRAVOX_INSTALL_DATADIR / "terravox-locator";
}

// A place the database may be, and how to name it in a message.
struct DataPlace {
    std::string path;
    std::string label;
};

// Where terravox-lookup looks for data.dat when no --data is given, in order:
// $TERRAVOX_DATA, data.dat in the working directory, the per-user data folder,
// and the system data folder of the install prefix.
inline std::vector<DataPlace> DataPlaces()
{
    std::vector<DataPlace> places;
    if (const char* data = std::getenv("TERRAVOX_DATA"); data != nullptr && data[0] != '\0') {
        places.push_back({data, "TERRAVOX_DATA"});
    }
    places.push_back({"data.dat", "the working directory"});
    if (const auto folder = UserDataFolder()) {
        places.push_back({(*folder / "data.dat").string(), "your data folder"});
    }
    places.push_back({(SystemDataFolder() / "data.dat").string(), "the system data folder"});
    return places;
}
