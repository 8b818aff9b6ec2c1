/*
 * Computes a CRC-32 with zlib piece by piece, continuing from the value passed in.
 */
#include "database/compiled/compiled_index_format.h"

#include <zlib.h>

#include <algorithm>

namespace compiled_index_format {

std::uint32_t Crc32(const void* bytes, std::size_t length, std::uint32_t crc)
{
    const auto* p = static_cast<const Bytef*>(bytes);
    while (length > 0) {
        // zlib counts in uInt, so a longer size_t would be cut short; each call takes at most 1
        // GiB.
        const uInt chunk = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
        crc = static_cast<std::uint32_t>(::crc32(crc, p, chunk));
        p += chunk;
        length -= chunk;
    }
    return crc;
}

}  // namespace compiled_index_format
