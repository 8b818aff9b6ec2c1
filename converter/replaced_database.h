// What a conversion must not lose with the database it replaces: data of a
// newer source, and edits made since the converter wrote it.
#pragma once

#include <optional>
#include <string>

#include "database/base/result.h"

// The text of the database at `path`; empty when there is none.
Result<std::string> ReadReplaced(const std::string& path);

// Fails, naming both dates, when `converted` (a new database's text) states
// an older source date than `replaced`, the database at `path` it would
// replace. Either without a date that reads as a day passes.
Status RequireNotOlder(const std::string& path, const std::string& replaced, const std::string& converted);

// A copy to keep of `replaced`, the database at `path`, before it is
// replaced: edited since the converter wrote it, or written by hand. Its
// path is free: PATH.edited, else PATH.edited.1, PATH.edited.2 ...
struct KeptCopy {
    std::string path;
    unsigned mode;     // the database's own: the copy is no more readable
    std::string note;  // what the run says of it: "PATH was edited since it was written; it is kept as COPY"
};
std::optional<KeptCopy> CopyToKeep(const std::string& path, const std::string& replaced);
