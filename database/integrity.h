// The seal the converter puts into a data file's header: how many range lines
// it wrote and a CRC-32 of them, so that a file damaged or cut short after it
// was written can be told from an intact one. The loader ignores the seal: to
// it, the two lines are comments like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The header lines that seal `body`, the range lines of a file (each ended by
// LF): "# Ranges: N" and "# Checksum: CRC-32 xxxxxxxx", each with its LF.
std::string SealLines(std::string_view body);

enum class Integrity {
    Intact,    // the range lines are those the seal was made for
    Changed,   // they are not: edited, damaged or cut short since
    Unsealed,  // the file has no seal: written by hand or by another tool
};

struct IntegrityCheck {
    Integrity integrity;
    std::size_t ranges;        // range lines in the file
    std::size_t sealedRanges;  // range lines the seal names, when there is one
};

// Checks the whole text of a data file against its seal. Range lines are the
// lines that are neither empty nor begin with '#', each taken with its LF (a
// last line without one, as in a file cut short, does not match).
IntegrityCheck CheckIntegrity(std::string_view text);

// The count of range lines the seal at the top of `text` names, as it is
// written; nothing when there is no seal.
std::optional<std::string> SealedRanges(std::string_view text);

// Names an outcome in a few words, for messages.
const char* Describe(Integrity integrity);
