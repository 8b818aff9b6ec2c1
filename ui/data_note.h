// What the window says of the database it answers from: where its ranges come
// from, how old they are, and, past the age the user allows, how to get
// fresher ones.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

struct DataNote {
    std::string provenance;  // the file, the source its header names, the source's date and age
    std::string update;      // the provenance; when too old, then how old and how to get fresher data
    bool tooOld = false;     // the source is older than the user allows
};

// The note on the database `path` (named as the window opened it, told as a
// full path), whose first block is `start`, `now`, with a limit of `maxAge`
// days (0: none). `writable`: the user may write in its folder, and so
// refresh it.
DataNote NoteOnData(const std::string& path, std::string_view start, bool writable, long maxAge,
                    std::chrono::system_clock::time_point now);

// The note on the database file `path` as it is now, with the limit the user
// set (TERRAVOX_MAX_AGE).
DataNote NoteOnDataFile(const std::string& path);
