// The compiled image of a database's range indexes: what a batch of lookups
// needs (segments, their owners' ranges and countries), written once to a
// file and then mapped, so that a later run answers without reading the text.
//
// The image names the identity of the text files it was built from (device,
// inode, size, modification and change times); a run whose files differ does
// not use it. Its content is checked in blocks of 4 KiB, each when first
// touched, against CRC-32s that the header carries under a CRC-32 of its own:
// an answer uses only checked bytes, and a block that fails makes the image
// unusable from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database.h"
#include "database6.h"
#include "range_index.h"
#include "result.h"

// What identifies a file's content without reading it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    std::uint64_t present = 0;  // 1 when the file exists

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`; a missing file gives present == 0.
FileIdentity IdentityOf(const char* path);

// Writes the image of the two indexes (of the loaded files of identities
// `data` and `data6`) through a temporary file beside `path` and a rename.
// Fails, with the reason, when it cannot.
Status WriteImage(const std::string& path, const RangeIndex& index, const RangeIndex6& index6,
                  const FileIdentity& data, const FileIdentity& data6);

struct ImageLayout;

class ImageReader {
public:
    // Maps the image at `path` and checks its header: fails, with the
    // reason, when it is missing, of another version or machine, malformed,
    // or made for other files than `data` and `data6`.
    static Result<std::unique_ptr<ImageReader>> Open(const std::string& path, const FileIdentity& data,
                                                     const FileIdentity& data6);
    ~ImageReader();
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    // The range that holds the address, as the text's index would give it:
    // a pointer to a record filled from the image, valid until the next call
    // (nullptr: no range holds it), or nothing when the image turned out to be
    // damaged. The records are the reader's own; only the fields the command
    // shows are filled.
    std::optional<const CountryRange*> Find(std::uint32_t address);
    std::optional<const Range6*> Find6(Address6 address);

private:
    ImageReader() = default;
    // The bytes [offset, offset + length) of the content, once every block
    // they touch has been checked; nullptr when one fails or they lie outside.
    const unsigned char* Checked(std::uint64_t offset, std::uint64_t length);
    const unsigned char* CheckBlocks(std::uint64_t offset, std::uint64_t length);

    // The checked answer of the address's segment; nullptr when the image is
    // damaged.
    struct Family;
    template <class Address, class ReadStart>
    const unsigned char* SegmentAnswer(const Family& family, std::uint32_t bucket, const Address& address,
                                       const ReadStart& readStart);

    // Checks the country table and its names, whole; false when damaged.
    bool ReadCountries();
    // The country at `index` of the table, or nullptr (damaged).
    const CountryRange* CountryOf(std::uint32_t index);

    const unsigned char* map_ = nullptr;
    std::size_t size_ = 0;
    const ImageLayout* layout_ = nullptr;
    const unsigned char* content_ = nullptr;
    std::uint64_t contentSize_ = 0;
    const std::uint32_t* blockCrcs_ = nullptr;
    std::vector<unsigned char> checked_;  // per block: 0 not yet, 1 good
    bool broken_ = false;
    std::vector<CountryRange> countries_;  // codes and name; no range
    std::vector<std::uint32_t> nameLengths_;
    CountryRange record_{};
    Range6 record6_{};
};
