#include "database/text/line_conversion.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

#include "database/base/address_text.h"

namespace {

// The value of a decimal digit, or a number above 9 for any other character.
constexpr unsigned DigitValue(char c) { return static_cast<unsigned char>(c) - unsigned{'0'}; }

class LineScanner {
public:
    explicit LineScanner(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

    // "%10u": the width counts the sign but not the skipped white space.
    bool Unsigned(std::uint32_t* value)
    {
        SkipSpace();
        const char* p = p_;
        const char* const limit = end_ - p > 10 ? p + 10 : end_;
        bool negative = false;
        if (p != limit && (*p == '+' || *p == '-')) {
            negative = *p == '-';
            ++p;
        }
        const char* const digits = p;
        std::uint64_t number = 0;
        for (unsigned digit = 0; p != limit && (digit = DigitValue(*p)) <= 9; ++p) {
            number = number * 10 + digit;
        }
        p_ = p;
        if (p == digits || negative || number > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        *value = static_cast<std::uint32_t>(number);
        return true;
    }

    // "%Ns" into a buffer of N + 1 characters.
    template <std::size_t Size>
    bool Word(char (&buffer)[Size])
    {
        SkipSpace();
        const char* p = p_;
        std::size_t length = 0;
        while (length < Size - 1 && p != end_ && !IsSpace(*p)) {
            buffer[length++] = *p++;
        }
        buffer[length] = '\0';
        p_ = p;
        return length > 0;
    }

    // "%[^;]", keeping at most kNameCapacity characters; `name` has room for
    // them and a terminator.
    bool Name(char* name, std::size_t* length)
    {
        const void* semicolon =
            p_ != end_ ? std::memchr(p_, ';', static_cast<std::size_t>(end_ - p_)) : nullptr;
        const char* stop = semicolon != nullptr ? static_cast<const char*>(semicolon) : end_;
        *length = std::min(static_cast<std::size_t>(stop - p_), kNameCapacity);
        std::memcpy(name, p_, *length);
        name[*length] = '\0';
        const bool matched = stop != p_;
        p_ = stop;
        return matched;
    }

    bool Separator()
    {
        if (p_ == end_ || *p_ != ';') {
            return false;
        }
        ++p_;
        return true;
    }

private:
    void SkipSpace()
    {
        while (p_ != end_ && IsSpace(*p_)) {
            ++p_;
        }
    }

    const char* p_;
    const char* end_;
};

// How many of the eight characters in `chunk` (the first in its lowest byte)
// are decimal digits before the first that is not.
inline std::size_t LeadingDigits(std::uint64_t chunk)
{
    constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0u;
    constexpr std::uint64_t kLowNibbles = 0x0F0F0F0F0F0F0F0Fu;
    constexpr std::uint64_t kLowSeven = 0x7F7F7F7F7F7F7F7Fu;
    // Non-zero in each byte that is no digit: a high nibble other than 3, or a low nibble above 9.
    const std::uint64_t other = ((chunk & kHighNibbles) ^ 0x3030303030303030u) |
                                (((chunk & kLowNibbles) + 0x0606060606060606u) & kHighNibbles);
    const std::uint64_t marks = (((other & kLowSeven) + kLowSeven) | other) & ~kLowSeven;
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;  // 64 / 8 = 8 when every byte is a digit
}

// The value of the eight digits in `chunk`, the first in its lowest byte;
// zero bytes read as leading zeros. Each step joins neighbouring groups into
// one of twice the width, the first (more significant) group scaled up:
// 2561 = 10 * 256 + 1 joins digit pairs, 6553601 = 100 * 65536 + 1 joins
// two-digit pairs, 42949672960001 = 10000 * 2^32 + 1 joins the two halves;
// the shift then drops the part below the joined group.
inline std::uint64_t EightDigits(std::uint64_t chunk)
{
    chunk = ((chunk & 0x0F0F0F0F0F0F0F0Fu) * 2561) >> 8;
    chunk = ((chunk & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
    return ((chunk & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
}

// "digits;" with no white space or sign, at most ten digits, within 32 bits.
// Returns the position after the ';', or nullptr.
inline const char* PlainNumber(const char* p, const char* end, std::uint32_t* value)
{
    const std::size_t available = static_cast<std::size_t>(end - p);
    std::size_t width = available < 10 ? available : 10;
    std::uint64_t number = 0;
    std::size_t digits = 0;
    if (width >= 8) {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, p, sizeof chunk);
        digits = LeadingDigits(chunk);
        if (digits > 0) {
            number = EightDigits(chunk << (8 * (8 - digits)));
        }
        if (digits < 8) {
            width = digits;  // the digits ended inside the chunk
        }
    }
    for (unsigned digit = 0; digits < width && (digit = DigitValue(p[digits])) <= 9; ++digits) {
        number = number * 10 + digit;
    }
    if (digits == 0 || digits == available || p[digits] != ';' || number > 0xFFFFFFFFu) {
        return nullptr;
    }
    *value = static_cast<std::uint32_t>(number);
    return p + digits + 1;
}

// Exactly Size - 1 characters that are not white space, then ';'.
template <std::size_t Size>
inline bool PlainCode(const char*& p, const char* end, char (&code)[Size])
{
    if (end - p < static_cast<std::ptrdiff_t>(Size)) {
        return false;
    }
    for (std::size_t i = 0; i < Size - 1; ++i) {
        if (IsSpace(p[i])) {
            return false;
        }
        code[i] = p[i];
    }
    if (p[Size - 1] != ';') {
        return false;
    }
    code[Size - 1] = '\0';
    p += Size;
    return true;
}

// The shape nearly every line of a real database has: no white space around
// the numbers and codes, no signs, codes of full width. Gives up (returning
// false) on anything else, which the full conversion then reads.
bool ConvertPlainLine(std::string_view line, std::uint32_t* lowOut, std::uint32_t* highOut, char (&code2)[3],
                      char (&code3)[4], char* name, std::size_t* nameLength)
{
    const char* p = line.data();
    const char* const end = p + line.size();
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    p = PlainNumber(p, end, &low);
    p = p != nullptr ? PlainNumber(p, end, &high) : nullptr;
    if (p == nullptr || !PlainCode(p, end, code2) || !PlainCode(p, end, code3)) {
        return false;
    }
    // Names are short: a plain loop beats a library call here.
    std::size_t length = 0;
    while (p + length != end && p[length] != ';' && length < kNameCapacity) {
        name[length] = p[length];
        ++length;
    }
    name[length] = '\0';
    *nameLength = length;
    *lowOut = low;
    *highOut = high;
    return true;
}

}  // namespace

std::size_t ConvertLine(std::string_view line, std::uint32_t* lowOut, std::uint32_t* highOut,
                        char (&code2)[3], char (&code3)[4], char* name)
{
    std::size_t plainLength = 0;
    if (ConvertPlainLine(line, lowOut, highOut, code2, code3, name, &plainLength)) {
        return plainLength;
    }
    code2[0] = '\0';
    code3[0] = '\0';
    name[0] = '\0';
    std::size_t nameLength = 0;

    LineScanner scan(line);
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (!(scan.Unsigned(&low) && scan.Separator() && scan.Unsigned(&high))) {
        *lowOut = kEmptyRangeLow;
        *highOut = kEmptyRangeHigh;
        return 0;
    }
    *lowOut = low;
    *highOut = high;
    (void)(scan.Separator() && scan.Word(code2) && scan.Separator() && scan.Word(code3) && scan.Separator() &&
           scan.Name(name, &nameLength));
    return nameLength;
}

void ConvertLine(std::string_view line, LineFields* fields)
{
    fields->nameLength =
        ConvertLine(line, &fields->low, &fields->high, fields->code2, fields->code3, fields->name);
}
