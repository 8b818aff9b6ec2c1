// The country database: IPv4 address ranges loaded from a text file, and the
// lookup of one typed address in them.
//
// Each line of the data file reads "low;high;CC;CCC;Name", where low and high
// are address numbers (a.b.c.d is a*2^24 + b*2^16 + c*2^8 + d) in decimal.
// Empty lines and lines that begin with '#' are skipped.
#pragma once

#include <cstdint>

#include "database/base/result.h"

struct CountryRange {
    CountryRange* next;  // the following record in file order, or nullptr
    std::uint32_t low;   // first address number of the range
    std::uint32_t high;  // last address number of the range, inclusive
    char code2[3];       // two-letter code as read, or empty
    char code3[4];       // three-letter code as read, or empty
    char* name;          // country name as read, or empty; never null
};

struct RangeList {
    CountryRange* head;   // first record, or nullptr
    CountryRange** tail;  // slot that receives the next record
    std::int32_t count;   // number of records appended
};

// The program's database, filled by LoadDatabase. Its records are kept until
// the process ends.
extern RangeList gDatabase;

// Makes `list` empty: no records, tail at its own head, count 0.
void InitRangeList(RangeList* list);

// Frees every record of `list` (records made by LoadPaths) and makes it empty.
// The program never releases its own database; this is for lists whose owner
// is done with them.
void FreeRangeList(RangeList* list);

// Owns a list that is loaded for a while and then given back: its records are
// freed when the owner goes. Move-only. The program's own database is not
// owned this way; it is kept until the process ends.
class OwnedRangeList {
public:
    OwnedRangeList() { InitRangeList(&list_); }
    ~OwnedRangeList() { FreeRangeList(&list_); }
    OwnedRangeList(OwnedRangeList&& other) noexcept : OwnedRangeList() { Take(other); }
    OwnedRangeList& operator=(OwnedRangeList&& other) noexcept
    {
        if (this != &other) {
            FreeRangeList(&list_);
            Take(other);
        }
        return *this;
    }
    OwnedRangeList(const OwnedRangeList&) = delete;
    OwnedRangeList& operator=(const OwnedRangeList&) = delete;

    RangeList* get() { return &list_; }
    const RangeList* get() const { return &list_; }
    RangeList* operator->() { return &list_; }
    const RangeList* operator->() const { return &list_; }

private:
    // Moves the records of `other` here (this list is empty) and empties it.
    // An empty list's tail points at its own head, so it cannot be copied.
    void Take(OwnedRangeList& other)
    {
        if (other.list_.head != nullptr) {
            list_ = other.list_;
        }
        InitRangeList(&other.list_);
    }

    RangeList list_;
};

// Empties gDatabase (without freeing what it held) and loads `path` into it.
// Returns the number of records, or 0 on failure.
std::int32_t LoadDatabase(const char* path);

// Appends the records of the file at `path` to `list`. Returns the list's count
// afterwards, or 0 on failure; on failure part-way the records appended so far
// stay in the list. Failures are reported on standard output.
std::int32_t LoadPaths(RangeList* list, const char* path);

// LoadPaths without its message on standard output: the list's count
// afterwards, or the failure with the message LoadPaths would print. For a
// program whose standard output carries other things.
Result<std::int32_t> LoadRanges(RangeList* list, const char* path);

// Size in bytes of the regular file at `path`, or 0 (with a message on
// standard output) when it cannot be opened, is not a regular file, or is too
// large for the 32-bit result. An empty file gives 0 without a message.
std::int32_t GetFileSize(const char* path);

// Reads up to `length` bytes of the file at `path` into `buffer`. Returns 1 on
// success, or 0 (with a message on standard output) when the file cannot be
// opened or read. Public, like GetFileSize, because it is one of the loader's
// named steps with a message of its own, and is tested as such.
std::int32_t ReadFileToBuffer(const char* path, char* buffer, std::int32_t length);

// The first record of `list`, in file order, whose range holds `address`, or
// nullptr.
const CountryRange* FindRange(const RangeList* list, std::uint32_t address);

// The country of a typed IPv4 address: the name of the first range of
// gDatabase that holds it, "LOCAL" when the first number is 127 or 10, or
// "UNKOWN". The text lives as long as the database.
const char* LookupCountry(const char* address);
