/*
 * Checks the conversion of one record line, low;high;code2;code3;name, in two ways: against a
 * table of written-out results, and against the separate reading in `reference` on seeded random
 * lines. Both ways go through Convert, which runs the conversion and copies its result into
 * Fields, and ExpectFields, which compares two such results. The last test works a level higher:
 * it writes generated files, loads them with LoadPaths and walks the list in step with the lines
 * that reference::RecordLines takes from the same bytes.
 */
#include "database/text/line_conversion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "tests/reference.h"
#include "tests/test_support.h"

namespace {

using Fields = reference::Fields;

// Copies the texts into owning strings, so the result outlives `fields`. The fill byte 0x5A is the
// letter 'Z': a text left unset shows up as a run of Z rather than as a believable empty string,
// which zero filling would have given.
Fields Convert(std::string_view line)
{
    LineFields fields;
    std::memset(&fields, 0x5A, sizeof fields);  // catch fields left unset
    ConvertLine(line, &fields);
    // The stored length and the terminating zero must describe the same name, also when it is cut
    // to 99 bytes.
    EXPECT_EQ(fields.nameLength, std::strlen(fields.name));
    return {fields.low, fields.high, fields.code2, fields.code3, fields.name};
}

// Uses EXPECT and not ASSERT, so one bad line reports all its differing fields. It does not stop
// the caller, which is why the loops below ask HasFailure themselves.
void ExpectFields(const Fields& actual, const Fields& expected)
{
    EXPECT_EQ(actual.low, expected.low);
    EXPECT_EQ(actual.high, expected.high);
    EXPECT_EQ(actual.code2, expected.code2);
    EXPECT_EQ(actual.code3, expected.code3);
    EXPECT_EQ(actual.name, expected.name);
}

struct LineCase : LabeledCase {
    std::string line;
    Fields expected;
};

class LineConversion : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineConversion, GivesTheFieldsOfTheScanFormat)
{
    ExpectFields(Convert(GetParam().line), GetParam().expected);
}

const std::string kLongName(150, 'n');

// White space is skipped before numbers and codes, but not before a separator. The numbers convert
// together or not at all, while a later stop keeps what was read before it. Codes have fixed
// widths and take a ';' like any byte: in "1;2;U;USA;Name" the two-byte code becomes "U;", the
// next byte is 'U' where a ';' must stand, and the rest stays empty. Numbers end after ten
// characters, sign included, so "00000000001" leaves a '1' in the separator's place.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineConversion,
    ::testing::Values(
        LineCase{
            "Complete", "16777216;16777471;AU;AUS;Australia", {16777216, 16777471, "AU", "AUS", "Australia"}},
        LineCase{"SpaceBeforeNumbersAndCodes", " 1;\t2; US;  USA;X", {1, 2, "US", "USA", "X"}},
        LineCase{"SpaceBeforeSeparatorStops", "1 ;2;US;USA;X", reference::kUnconverted},
        LineCase{"SpaceAfterCodeStops", "1;2;US ;USA;X", {1, 2, "US", "", ""}},
        LineCase{
            "NameKeepsLeadingSpaces", "1;2;US;USA;  United States", {1, 2, "US", "USA", "  United States"}},
        LineCase{"NameKeepsTabsAndTrailingCr", "1;2;US;USA;A\tB\r", {1, 2, "US", "USA", "A\tB\r"}},
        LineCase{"NameEndsAtFirstSemicolon", "1;2;US;USA;Name;more;rest", {1, 2, "US", "USA", "Name"}},
        LineCase{"EmptyName", "1;2;US;USA;", {1, 2, "US", "USA", ""}},
        LineCase{"NameStartingWithSemicolon", "1;2;US;USA;;Name", {1, 2, "US", "USA", ""}},
        LineCase{"OneLetterCodeTakesTheSemicolon", "1;2;U;USA;Name", {1, 2, "U;", "", ""}},
        LineCase{"TwoLetterThreeLetterCode", "1;2;US;UK;Name", {1, 2, "US", "UK;", ""}},
        LineCase{"ThreeLetterCodeInTwoLetterField", "1;2;USA;USA;Name", {1, 2, "US", "", ""}},
        LineCase{"CodesOfBytesAbove127",
                 "1;2;\xC3\xA9;\xE2\x82\xAC;Caf\xC3\xA9",
                 {1, 2, "\xC3\xA9", "\xE2\x82\xAC", "Caf\xC3\xA9"}},
        LineCase{"MissingCodes", "1;2;", {1, 2, "", "", ""}},
        LineCase{"NumbersOnly", "1;2", {1, 2, "", "", ""}},
        LineCase{"WhiteSpaceOnly", "   \t", reference::kUnconverted},
        LineCase{"Letters", "abc;def;US;USA;X", reference::kUnconverted},
        LineCase{"SecondNumberMissing", "1;;US;USA;X", reference::kUnconverted},
        LineCase{"LargestAddressNumber",
                 "4294967295;4294967295;TO;TOP;Top",
                 {4294967295u, 4294967295u, "TO", "TOP", "Top"}},
        LineCase{"NumberAbove32Bits", "4294967296;4294967296;US;USA;X", reference::kUnconverted},
        LineCase{"MinusSign", "-1;5;US;USA;X", reference::kUnconverted},
        LineCase{"MinusZero", "1;-0;US;USA;X", reference::kUnconverted},
        LineCase{"PlusSigns", "+1;+5;US;USA;X", {1, 5, "US", "USA", "X"}},
        LineCase{"SignAlone", "+;5;US;USA;X", reference::kUnconverted},
        LineCase{"TenDigitsWithLeadingZeros", "0000000001;0000000002;US;USA;X", {1, 2, "US", "USA", "X"}},
        LineCase{"ElevenDigitsStopAtTheWidth", "00000000001;2;US;USA;X", reference::kUnconverted},
        LineCase{"SignCountsInTheWidth", "+0000000001;2;US;USA;X", reference::kUnconverted},
        LineCase{"HexIsNotRead", "0x10;0x20;US;USA;X", reference::kUnconverted},
        LineCase{"LowAboveHighIsKept", "9;3;US;USA;X", {9, 3, "US", "USA", "X"}},
        LineCase{"LongNameIsCut", "1;2;US;USA;" + kLongName, {1, 2, "US", "USA", kLongName.substr(0, 99)}}),
    LabelName());

// Lines of five fields, mostly joined by ';', each field mostly of the shape it
// expects but built from what makes the conversion hard: white space, signs,
// digits at and past the width, values past 32 bits, short and long codes with
// separators in them, bytes above 127, long names.
std::string RandomLine(std::mt19937& random)
{
    // Plain remainders of the engine's output, not a standard distribution: the engine's sequence
    // is fixed by the C++ standard, a distribution's is not, so a seed gives the same lines with
    // any library.
    auto pick = [&random](std::string_view choices) { return choices[random() % choices.size()]; };
    auto oneIn = [&random](unsigned n) { return random() % n == 0; };
    static constexpr std::string_view kSpace = " \t\r\v\f";
    // Neither set holds '\n' or a zero byte, so a generated line stays one line and the file test
    // below decides alone where those go.
    static constexpr std::string_view kAny = " \t\r;+-#09azAZ\x7F\xC3\xA9\xFF";

    std::string line;
    for (int field = 0; field < 5; ++field) {
        if (field > 0) {
            line += oneIn(10) ? pick(kAny) : ';';
        }
        while (oneIn(5)) {
            line += pick(kSpace);
        }
        // Numbers get 0 to 11 digits, around the width of ten; codes 0 to 4 bytes, around two and
        // three; names 0 to 129, past the cut at 99. An optional sign comes on top of the number's
        // length.
        std::size_t length = random() % (field < 2 ? 12 : field < 4 ? 5 : 130);
        if (field < 2) {
            if (oneIn(4)) {
                line += pick("+-");
            }
            while (length-- > 0) {
                line += oneIn(20) ? pick(kAny) : pick("0123456789");
            }
        } else {
            while (length-- > 0) {
                line += oneIn(6) ? pick(kAny) : pick("ABCXYZ abc");
            }
        }
    }
    return line;
}

TEST(LineConversionAgainstScanf, AgreesOnGeneratedLines)
{
    std::mt19937 random(20261215);
    for (int i = 0; i < 200000; ++i) {
        const std::string line = RandomLine(random);
        // Prints the line with its control bytes escaped beside a failure, which the field values
        // alone would not explain.
        SCOPED_TRACE(::testing::PrintToString(line));
        ExpectFields(Convert(line), reference::ConvertLine(line));
        // Ends at the first line that differs, since a general fault would otherwise report up to
        // 200000 of them.
        if (HasFailure()) {
            return;
        }
    }
}

// Whole files of such lines, with the line ends, comments and zero bytes the
// loader must split on, load as the independent reading says.
TEST(LoaderAgainstScanf, AgreesOnGeneratedFiles)
{
    std::mt19937 random(1512);
    const ScratchDir dir;
    for (int file = 0; file < 20; ++file) {
        std::string bytes;
        for (int i = 0; i < 500; ++i) {
            // One line in twelve becomes a comment and one in twelve starts with a zero byte;
            // neither may give a record.
            switch (random() % 12) {
                case 0:
                    bytes += '#';
                    break;
                case 1:
                    bytes += std::string(1, '\0');
                    break;
                default:
                    break;
            }
            bytes += RandomLine(random);
            // Puts a zero byte and a second line's text inside the same line: what follows the
            // zero must not reach the record or become one.
            if (random() % 9 == 0) {
                bytes += std::string(1, '\0') + RandomLine(random);
            }
            bytes += random() % 3 == 0 ? "\r\n" : "\n";
        }
        OwnedRangeList owned;
        const std::int32_t count = LoadPaths(owned.get(), dir.Write("generated.dat", bytes).c_str());
        const std::vector<std::string> lines = reference::RecordLines(bytes);
        // Has to stop the test on a mismatch, because the walk below uses the list's position as
        // an index into `lines`.
        ASSERT_EQ(count, static_cast<std::int32_t>(lines.size()));
        std::size_t index = 0;
        for (const CountryRange* range = owned->head; range != nullptr; range = range->next, ++index) {
            ExpectFields(reference::FieldsOf(*range), reference::ConvertLine(lines[index]));
            if (HasFailure()) {
                FAIL() << "file " << file << ", record " << index << ": "
                       << ::testing::PrintToString(lines[index]);
            }
        }
    }
}

}  // namespace
