// Writes the compiled indexes (see compiled_index_format.h): of a database's
// two range indexes, and of its AS data, so that a later run answers without
// reading the text.
#pragma once

#include <string>

#include "database/base/as_data.h"
#include "database/base/file_identity.h"
#include "database/base/result.h"
#include "database/text/range_index.h"

// The text files a compiled index is made from: the identities they had
// when they were loaded, their paths, and their headers (HeaderText).
struct IndexSources {
    FileIdentity data;
    FileIdentity data6;
    std::string dataPath;
    std::string data6Path;
    std::string header;
    std::string header6;
};

// Writes the compiled index of the two indexes (of the loaded files
// `sources`) through a temporary file beside `path` and a rename. Fails, with
// the reason, when it cannot.
Status WriteCompiledIndex(const std::string& path, const RangeIndex& index, const RangeIndex6& index6,
                          const IndexSources& sources);

// Writes the compiled AS index of `data` (the loaded asn.dat of identity
// `asn`, at `asnPath`) in the same way.
Status WriteCompiledAsIndex(const std::string& path, const AsData& data, const FileIdentity& asn,
                            const std::string& asnPath = {});
