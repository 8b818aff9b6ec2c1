// The compiled index as a file: its header, the CRC-32 of each 4 KiB block
// of the content, padding to 8 bytes, and the content: for each family the
// segment starts, each segment's answer and the bucket table, then the
// country table and the names. The writer and the reader share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "address_family.h"
#include "file_identity.h"

namespace compiled_index_format {

constexpr char kMagic[8] = {'T', 'V', 'X', 'I', 'M', 'G', '1', '\0'};
constexpr std::uint32_t kVersion = 3;
constexpr std::uint32_t kByteOrder = 0x01020304;
constexpr std::uint64_t kBlockSize = 1 << 12;
constexpr std::uint64_t kBucketEntries = std::uint64_t{kBuckets} + 1;
constexpr std::uint32_t kNoOwner = 0xFFFFFFFFu;

// What a segment answers: its owner's range and country, so that a lookup
// reads one entry next to the segment starts it searched. No owner: country
// kNoOwner.
struct Answer4 {
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t country;
};

struct Answer6 {
    std::uint64_t firstHigh;
    std::uint64_t firstLow;
    std::uint64_t lastHigh;
    std::uint64_t lastLow;
    std::uint32_t country;
    std::uint32_t padding;
};

// One distinct country of either family: its codes and name. The table is
// small enough to be checked whole when the compiled index is opened.
struct IndexCountry {
    std::uint32_t nameOffset;  // in the names, which end each name with a zero byte
    std::uint32_t nameLength;
    char code2[3];
    char code3[4];
    char padding;
};

template <class T>
inline T Load(const unsigned char* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The CRC-32 of `length` bytes, continuing `crc`.
std::uint32_t Crc32(const void* bytes, std::size_t length, std::uint32_t crc = 0);

constexpr std::uint64_t Aligned(std::uint64_t offset) { return (offset + 7) & ~std::uint64_t{7}; }

// A section of `count` elements of `size` bytes lies within the content and
// is aligned.
inline bool Fits(std::uint64_t offset, std::uint64_t count, std::uint64_t size, std::uint64_t contentSize)
{
    return offset % 8 == 0 && offset <= contentSize && count <= (contentSize - offset) / size;
}

// Writes the file in one pass: the content through a small buffer, with the
// CRC-32 of each block taken on the way, then the header in front. Nothing

// The header of a compiled index file. The file is this header, the CRC-32 of each
// 4 KiB block of the content, padding to 8 bytes, and the content.
struct IndexLayout {
    char magic[8];
    std::uint32_t version;
    std::uint32_t byteOrder;
    std::uint32_t layoutSize;
    std::uint32_t blockSize;
    FileIdentity data;
    FileIdentity data6;
    std::uint64_t contentSize;
    std::uint64_t blocks;
    std::uint64_t starts4, answers4, buckets4, segments4;
    std::uint64_t starts6, answers6, buckets6, segments6;
    std::uint64_t countries, countryCount;
    std::uint64_t names, namesSize;
    std::uint64_t paths, pathsSize;  // the database files' paths, each ended by a zero byte
    std::uint32_t headerCrc;         // of this layout, with this field 0, and the block CRCs
    std::uint32_t padding;
};

// Whether a header is of this version and this machine's byte order.
inline bool OfThisVersion(const IndexLayout& layout)
{
    return std::memcmp(layout.magic, kMagic, sizeof kMagic) == 0 && layout.version == kVersion &&
           layout.byteOrder == kByteOrder && layout.layoutSize == sizeof(IndexLayout) &&
           layout.blockSize == kBlockSize;
}

}  // namespace compiled_index_format
