// Where the country database and its compiled index live: the places every
// program and script asks here instead of deciding again.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "database/base/result.h"

// The per-user data folder: $XDG_DATA_HOME/terravox-locator, where
// XDG_DATA_HOME defaults to ~/.local/share. Fails ("neither XDG_DATA_HOME nor
// HOME names a folder") when neither it is set to an absolute path nor HOME
// to a folder that exists.
Result<std::filesystem::path> UserDataFolder();

// The per-user cache folder, which holds the compiled indexes:
// $XDG_CACHE_HOME/terravox-locator, where XDG_CACHE_HOME defaults to
// ~/.cache. Fails as UserDataFolder does.
Result<std::filesystem::path> UserCacheFolder();

// The system data folder: the database the administrator makes for every
// account (terravox-make-data --system, or its update timer), which answers
// before the data package's.
inline constexpr char kSystemDataFolder[] = "/var/lib/terravox-locator";

// The prefix the running program is installed under, the folder above its
// own (bin/); /usr where /proc does not tell.
std::filesystem::path InstallPrefix();

// The data package's folder of the install prefix, where terravox-locator-data
// puts the database for every account: <prefix>/share/terravox-locator, found
// from the program's own place, so that it is right wherever the programs
// are installed.
std::filesystem::path PackageDataFolder();

// A place the database may be, and how to name it in a message.
struct DataPlace {
    std::string path;
    std::string label;
};

// Where terravox-lookup looks for data.dat when no --data is given, in order:
// $TERRAVOX_DATA, data.dat in the working directory, the per-user data folder,
// the system data folder, and the data package's folder of the install prefix.
std::vector<DataPlace> DataPlaces();

// data6.dat beside the database file `data`.
std::string Data6Beside(const std::string& data);
// asn.dat, the AS data, beside the database file `data`.
std::string AsDataBeside(const std::string& data);

// The data.dat a command answers from when none is named: the first of
// DataPlaces() that exists. Fails, naming each place it looked and how to
// make a database, when there is none.
Result<std::string> FindData();

// Where the compiled index of the databases `data` and `data6` is kept: its
// file in the per-user cache folder; empty when there is no cache folder.
std::string CompiledIndexPathFor(const std::string& data, const std::string& data6);
