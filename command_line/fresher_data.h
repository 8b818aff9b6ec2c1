// Where fresher country data comes from on this machine, for the note on an
// old database: the sources that are installed, the day each one's data
// states, and the one command that converts the freshest.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct InstalledSource {
    std::string path;
    const char* name;                          // "IPFire's location database"
    const char* from;                          // terravox-make-data's --from kind
    std::optional<std::chrono::sys_days> day;  // nothing: the file states none
};

// The sources of the converter's defaults that are installed: IPFire's
// location database (its creation time) and Tor's geoip file (its
// "Generated" line), freshest first.
std::vector<InstalledSource> InstalledSources();

// What to do about the old database `data`, whose source states `day`: the
// command that converts fresher data installed here, or how to get some; for
// the system's and the data package's databases, who refreshes them.
std::string FresherDataAdvice(const std::string& data, std::optional<std::chrono::sys_days> day);
