#include "data_paths.h"

#include <cstdlib>
#include <utility>

#include "database/base/as_data.h"
#include "database/compiled_index_cache.h"
#include "version.h"

namespace {

// $`variable`/terravox-locator where the variable is an absolute path, or
// else $HOME/`fallback`/terravox-locator where HOME is an absolute path to a
// folder that exists: nothing is made under a home that is not there.
Result<std::filesystem::path> XdgFolder(const char* variable, const char* fallback)
{
    if (const char* xdg = std::getenv(variable); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / "terravox-locator";
    }
    std::error_code error;
    if (const char* home = std::getenv("HOME");
        home != nullptr && home[0] == '/' && std::filesystem::is_directory(home, error)) {
        return std::filesystem::path(home) / fallback / "terravox-locator";
    }
    return Failure{std::string("neither ") + variable + " nor HOME names a folder", FailureKind::NotFound};
}

}  // namespace

Result<std::filesystem::path> UserDataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> UserCacheFolder() { return XdgFolder("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path InstallPrefix()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("/usr") : program.parent_path().parent_path();
}

std::filesystem::path PackageDataFolder()
{
    return InstallPrefix() / TERRAVOX_INSTALL_DATADIR / "terravox-locator";
}

namespace {

// The places of DataPlaces, each made only when `take` did not stop at the
// one before it: a run that finds its database in the first place asks the
// system nothing for the others. Whether `take` stopped.
template <class Take>
bool EachDataPlace(const Take& take)
{
    if (const char* data = std::getenv("TERRAVOX_DATA"); data != nullptr && data[0] != '\0') {
        if (take(DataPlace{data, "TERRAVOX_DATA"})) {
            return true;
        }
    }
    if (take(DataPlace{"data.dat", "the working directory"})) {
        return true;
    }
    if (const auto folder = UserDataFolder()) {
        if (take(DataPlace{(*folder / "data.dat").string(), "your data folder"})) {
            return true;
        }
    }
    return take(DataPlace{(std::filesystem::path(kSystemDataFolder) / "data.dat").string(),
                          "the system data folder"}) ||
           take(DataPlace{(PackageDataFolder() / "data.dat").string(), "the data package's folder"});
}

}  // namespace

std::vector<DataPlace> DataPlaces()
{
    std::vector<DataPlace> places;
    EachDataPlace([&places](DataPlace place) {
        places.push_back(std::move(place));
        return false;
    });
    return places;
}

std::string Data6Beside(const std::string& data)
{
    return (std::filesystem::path(data).parent_path() / "data6.dat").string();
}

std::string AsDataBeside(const std::string& data)
{
    return (std::filesystem::path(data).parent_path() / kAsDataName).string();
}

Result<std::string> FindData()
{
    std::string found;
    std::vector<DataPlace> places;
    if (EachDataPlace([&](DataPlace place) {
            std::error_code unreadable;  // a name too long to be a file, say: no database there
            if (std::filesystem::exists(place.path, unreadable)) {
                found = std::move(place.path);
                return true;
            }
            places.push_back(std::move(place));
            return false;
        })) {
        return found;
    }
    std::string message = "no country database found; looked for";
    for (const DataPlace& place : places) {
        message += (&place == &places.front() ? " " : ", ") + place.path + " (" + place.label + ')';
    }
    return Failure{message + ". Make one with terravox-make-data, or name one with --data."};
}

std::string CompiledIndexPathFor(const std::string& data, const std::string& data6)
{
    const Result<std::filesystem::path> folder = UserCacheFolder();
    return folder ? CompiledIndexFile(*folder, data, data6).string() : std::string();
}
