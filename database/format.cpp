/*
 * Turns text into numbers and fields by hand-written scanning, and looks an address up in a linked
 * list of ranges. ConvertLine drives one LineScanner over a data line; its steps share a read
 * position that moves only forward, so they must run in the order of the fields and stop at the
 * first failure. ParseAddress does the same for a typed address through ScanInt, which moves the
 * caller's pointer past each number. The address number it stores is in the form FindRange
 * compares with a range's bounds.
 */
#include "format.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// White space as the C locale's isspace() sees it, whatever locale is active.
constexpr bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

class LineScanner {
public:
    explicit LineScanner(std::string_view line) : line_(line) {}

    // "%10u": the width counts the sign but not the skipped white space.
    bool Unsigned(std::uint32_t* value)
    {
        SkipSpace();
        // The width bounds the work as well as the match: ten digits reach at most 9999999999,
        // which fits 64 bits. An eleventh digit stays unread, so "12345678901;" yields 1234567890
        // and the following Separator() fails on the '1'.
        std::size_t width = 10;
        bool negative = false;
        if (!AtEnd() && (Peek() == '+' || Peek() == '-')) {
            negative = Peek() == '-';
            ++pos_;
            --width;
        }
        std::uint64_t number = 0;
        std::size_t digits = 0;
        while (digits < width && !AtEnd() && IsDigit(Peek())) {
            number = number * 10 + static_cast<std::uint64_t>(Peek() - '0');
            ++pos_;
            ++digits;
        }
        if (digits == 0 || negative || number > std::numeric_limits<std::uint32_t>::max()) {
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
        std::size_t length = 0;
        // Only white space or a full buffer ends a word, not ';'. With "A;BCD" and a
        // three-character buffer this takes "A;", and the next Separator() then fails on 'B'.
        while (length < Size - 1 && !AtEnd() && !IsSpace(Peek())) {
            buffer[length++] = line_[pos_++];
        }
        buffer[length] = '\0';
        return length > 0;
    }

    // "%[^;]", keeping at most kNameCapacity characters.
    bool Name(LineFields* fields)
    {
        const std::size_t start = pos_;
        // Without a ';' find() returns npos, which min() turns into the end of the line.
        const std::size_t stop = std::min(line_.find(';', start), line_.size());
        const std::size_t length = std::min(stop - start, kNameCapacity);
        std::memcpy(fields->name, line_.data() + start, length);
        fields->name[length] = '\0';
        fields->nameLength = length;
        // The position passes the whole name, even the part that was cut.
        pos_ = stop;
        return stop > start;
    }

    bool Separator()
    {
        if (AtEnd() || Peek() != ';') {
            return false;
        }
        ++pos_;
        return true;
    }

private:
    bool AtEnd() const { return pos_ >= line_.size(); }
    // Has no bounds check, so AtEnd() must be tested first.
    char Peek() const { return line_[pos_]; }
    void SkipSpace()
    {
        while (!AtEnd() && IsSpace(Peek())) {
            ++pos_;
        }
    }

    // A view only: the text must outlive the scanner.
    std::string_view line_;
    std::size_t pos_ = 0;
};

// "%d" without undefined behaviour: a value too large for the address is held
// at a ceiling instead of overflowing.
bool ScanInt(const char*& text, std::int64_t* value)
{
    constexpr std::int64_t kCeiling = 1'000'000'000;
    const char* p = text;
    while (IsSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!IsDigit(*p)) {
        return false;
    }
    std::int64_t number = 0;
    for (; IsDigit(*p); ++p) {
        // Tested before multiplying, so the result stays below 10000000000. Later digits are
        // skipped but still consumed, leaving the pointer after the number.
        if (number < kCeiling) {
            number = number * 10 + (*p - '0');
        }
    }
    *value = negative ? -number : number;
    // Moved only on success; a failed scan leaves the caller's pointer where it was.
    text = p;
    return true;
}

}  // namespace

void ConvertLine(std::string_view line, LineFields* fields)
{
    // Emptied first, so that a scan stopping early leaves valid empty strings.
    fields->code2[0] = '\0';
    fields->code3[0] = '\0';
    fields->name[0] = '\0';
    fields->nameLength = 0;

    LineScanner scan(line);
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    const bool numbers = scan.Unsigned(&low) && scan.Separator() && scan.Unsigned(&high);
    if (numbers) {
        fields->low = low;
        fields->high = high;
    } else {
        // Low above high makes FindRange's test false for every address.
        fields->low = kEmptyRangeLow;
        fields->high = kEmptyRangeHigh;
        return;
    }
    (void)(scan.Separator() && scan.Word(fields->code2) && scan.Separator() &&
           scan.Word(fields->code3) && scan.Separator() && scan.Name(fields));
}

AddressKind ParseAddress(const char* text, std::uint32_t* address)
{
    if (text == nullptr) {
        return AddressKind::Invalid;
    }
    std::int64_t parts[4] = {};
    int converted = 0;
    const char* p = text;
    while (converted < 4) {
        if (converted > 0) {
            if (*p != '.') {
                break;
            }
            ++p;
        }
        if (!ScanInt(p, &parts[converted])) {
            break;
        }
        ++converted;
    }
    // Tested before the count and the 0 to 255 check, so "10" alone or "127.999" is Local, and the
    // address is not stored.
    if (converted >= 1 && (parts[0] == 127 || parts[0] == 10)) {
        return AddressKind::Local;
    }
    if (converted < 4) {
        return AddressKind::Invalid;
    }
    std::uint32_t number = 0;
    for (const std::int64_t part : parts) {
        if (part < 0 || part > 255) {
            return AddressKind::Invalid;
        }
        number = (number << 8) | static_cast<std::uint32_t>(part);
    }
    *address = number;
    return AddressKind::Address;
}

// Walks the list from its head, so where ranges overlap the earliest in the list wins. Both bounds
// are inclusive, and null means no range matched.
const CountryRange* FindRange(const RangeList* list, std::uint32_t address)
{
    for (const CountryRange* range = list->head; range != nullptr; range = range->next) {
        if (range->low <= address && address <= range->high) {
            return range;
        }
    }
    return nullptr;
}
