// The compiled index as a file, of either kind: the country index of data.dat
// and data6.dat, or the AS index of asn.dat. The file is its header, the
// CRC-32 of each group of block CRCs, the CRC-32 of each 4 KiB block of the
// content, padding to 8 bytes, and the content: a country index's direct table of IPv4, for each family the
// segment starts, each segment's answer and the bucket table, then a table (the countries; none in an AS
// index), the names, the paths of the files it was made from, and the headers of those files (see
// HeaderText in text_file.h), so that a run that uses it reads no text file. The writer and the readers
// share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "database/base/address.h"
#include "database/base/file_identity.h"

namespace compiled_index_format {

constexpr char kMagic[8] = {'T', 'V', 'X', 'I', 'M', 'G', '1', '\0'};
constexpr std::uint32_t kVersion = 5;
constexpr std::uint32_t kByteOrder = 0x01020304;
constexpr std::uint64_t kBlockSize = 1 << 12;
// The block CRCs are checked a group at a time, each against its CRC-32 in
// the header, so that a run that reads a few blocks reads a few groups.
constexpr std::uint64_t kCrcGroup = kBlockSize / 4;
constexpr std::uint64_t kBucketEntries = std::uint64_t{kBuckets} + 1;
constexpr std::uint32_t kNoOwner = 0xFFFFFFFFu;

// What a compiled index answers.
enum class IndexKind : std::uint32_t {
    Countries = 1,  // of data.dat and data6.dat
    As = 2,         // of asn.dat
};

// What a segment of the country index answers: its owner's range and
// country, so that a lookup reads one entry next to the segment starts it
// searched. No owner: country kNoOwner.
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

// What a segment of the AS index answers, in either family: the AS number of
// its range (0: no range holds the segment) and where the AS's name is in the
// names (kNoName: the data names it not). asn.dat's ranges do not overlap, so
// each is a segment of its own, and its first and last address are the
// segment's: they are not stored again, and a lookup reads half the bytes. A
// name is its bytes and a zero byte, and never runs across the end of a 4 KiB
// block of the content, so that the block that holds its first byte holds
// all of it.
constexpr std::uint32_t kNoName = 0xFFFFFFFFu;

struct AsSegment {
    std::uint32_t asn;
    std::uint32_t name;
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

// The header of a compiled index file.
struct IndexLayout {
    char magic[8];
    std::uint32_t version;
    std::uint32_t byteOrder;
    std::uint32_t layoutSize;
    std::uint32_t blockSize;
    IndexKind kind;
    std::uint32_t kindPadding;
    // The text files it was made from: data.dat and data6.dat, or asn.dat
    // and none.
    FileIdentity data;
    FileIdentity data6;
    std::uint64_t contentSize;
    std::uint64_t blocks;
    std::uint64_t starts4, answers4, buckets4, segments4;
    std::uint64_t starts6, answers6, buckets6, segments6;
    std::uint64_t table, tableCount;  // the countries (IndexCountry); none in an AS index
    std::uint64_t names, namesSize;
    std::uint64_t paths, pathsSize;  // the text files' paths, each ended by a zero byte
    // The text files' headers as they stand, in the order of `data` and
    // `data6`; the second is empty for an AS index or where there is no data6.dat.
    std::uint64_t header, headerSize;
    std::uint64_t header6, header6Size;
    // The direct table of IPv4 (see DirectEntries); none in an AS index:
    // direct4Bits 0.
    std::uint64_t direct4;
    std::uint32_t direct4Bits;
    std::uint32_t direct4Padding;
    std::uint32_t headerCrc;  // of this layout, with this field 0, and the group CRCs
    std::uint32_t padding;
};

// How many groups of block CRCs a content of `blocks` blocks has.
constexpr std::uint64_t CrcGroups(std::uint64_t blocks) { return (blocks + kCrcGroup - 1) / kCrcGroup; }

// Where the block CRCs start in the file, and where the content does.
constexpr std::uint64_t BlockCrcsAt(std::uint64_t blocks)
{
    return sizeof(IndexLayout) + CrcGroups(blocks) * 4;
}
constexpr std::uint64_t ContentAt(std::uint64_t blocks) { return Aligned(BlockCrcsAt(blocks) + blocks * 4); }

// The direct table of IPv4 in a country index: one entry for each block of
// 2^(32 - direct4Bits) addresses and one more past the last, each the
// segment that holds the block's first address, with kWholeBlock set when
// that segment holds the whole block. A lookup reads its block's entry and,
// mostly, the segment's answer and nothing else; otherwise it searches the
// segment starts from its entry's segment to the next entry's, as a bucket's.
constexpr std::uint32_t kDirect4Bits = 18;
constexpr std::uint32_t kWholeBlock = 0x80000000u;

constexpr std::uint64_t DirectEntries(std::uint32_t bits) { return (std::uint64_t{1} << bits) + 1; }

// What each kind holds: the size of a segment's answer in each family, and
// of an entry of its table.
struct KindSizes {
    std::uint64_t answer4;
    std::uint64_t answer6;
    std::uint64_t tableEntry;
};

constexpr KindSizes SizesOf(IndexKind kind)
{
    return kind == IndexKind::Countries ? KindSizes{sizeof(Answer4), sizeof(Answer6), sizeof(IndexCountry)}
                                        : KindSizes{sizeof(AsSegment), sizeof(AsSegment), 1};
}

// Whether a header is of this version and this machine's byte order.
inline bool OfThisVersion(const IndexLayout& layout)
{
    return std::memcmp(layout.magic, kMagic, sizeof kMagic) == 0 && layout.version == kVersion &&
           layout.byteOrder == kByteOrder && layout.layoutSize == sizeof(IndexLayout) &&
           layout.blockSize == kBlockSize;
}

}  // namespace compiled_index_format
