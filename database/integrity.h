// The seal the converter puts into a data file's header: how many range lines
// it wrote, a CRC-32 of them, and checkpoints (the CRC-32 of the first N, 2N,
// ... range lines, at most 32 of them, and of the last line alone), so that a
// file cut short after it was written can be told from one edited since and
// from an intact one. The loader ignores the seal: to it, its lines are
// comments like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The header lines that seal `body`, the range lines of a file (each ended by
// LF): "# Ranges: N", "# Checksum: CRC-32 xxxxxxxx" and (when there is a
// range) "# Checkpoints: CRC-32 every N range lines: xxxxxxxx ...; of the
// last: xxxxxxxx", each with its LF.
std::string SealLines(std::string_view body);

enum class Integrity {
    Intact,    // the range lines are those the seal was made for
    Changed,   // they are not: edited since (lines changed, added or removed)
    CutShort,  // fewer range lines than written, those there the first written
    Unsealed,  // the file has no seal: written by hand or by another tool
};

struct IntegrityCheck {
    Integrity integrity;
    std::size_t ranges;        // range lines in the file
    std::size_t sealedRanges;  // range lines the seal names, when there is one
};

// Checks the whole text of a data file against its seal. Range lines are the
// lines that are neither empty nor begin with '#', each taken with its LF (a
// last line without one, as in a file cut short, does not match). A file is
// cut short when fewer of its range lines end in an LF than the seal names,
// each checkpoint they reach matches, and the last of them is not the last
// written (a line removed near the end leaves it): a cut at a line end or
// inside a line alike. A line added without its LF leaves the lines written
// whole: an edit. A seal without checkpoints (a file written before them) can
// tell no more than fewer lines, which is taken for cut short.
IntegrityCheck CheckIntegrity(std::string_view text);

// Whether `line` of a header is the seal's checkpoints, which --info leaves
// out of the header it prints.
bool IsCheckpointsLine(std::string_view line);

// The count of range lines the seal at the top of `text` names, as it is
// written; nothing when there is no seal.
std::optional<std::string> SealedRanges(std::string_view text);

// Names an outcome in a few words, for messages.
const char* Describe(Integrity integrity);
