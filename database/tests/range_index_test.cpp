#include "database/text/range_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/text/lookup.h"
#include "tests/test_support.h"

namespace {

// The index must give the record the linear scan gives, for every range edge,
// its neighbours, and many random addresses.
void ExpectIndexAgreesWithScan(const std::string& text, std::mt19937& random)
{
    const ScratchDir dir;
    OwnedRangeList owned;
    LoadPaths(owned.get(), dir.Write("data.dat", text).c_str());
    const RangeIndex index(owned.get());

    std::vector<std::uint32_t> addresses = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (const CountryRange* r = owned->head; r != nullptr; r = r->next) {
        addresses.insert(addresses.end(),
                         {r->low - 1, r->low, r->low + 1, r->high - 1, r->high, r->high + 1});
    }
    for (int i = 0; i < 2000; ++i) {
        addresses.push_back(static_cast<std::uint32_t>(random()));
    }
    for (const std::uint32_t address : addresses) {
        ASSERT_EQ(index.Find(address), FindRange(owned.get(), address)) << "address " << address << "\n"
                                                                        << text;
    }
}

TEST(RangeIndex, AgreesWithTheScanOnAwkwardFixtures)
{
    std::mt19937 random(11);
    const char* const fixtures[] = {
        "",                                                          // no records
        "5;3;IN;INV;Inverted\n",                                     // holds nothing
        "0;4294967295;AL;ALL;All\n1;2;LA;LAT;Later\n",               // everything, then shadowed
        "10;20;AA;AAA;Outer\n12;15;BB;BBB;Nested\n",                 // nested, earlier outer wins
        "12;15;BB;BBB;Nested\n10;20;AA;AAA;Outer\n",                 // nested, earlier inner wins
        "10;20;AA;AAA;One\n15;30;BB;BBB;Two\n25;40;CC;CCC;Three\n",  // a chain of overlaps
        "1;2;AA;AAA;Same\n1;2;BB;BBB;Duplicate\n",                   // duplicates: the first wins
        "0;0;ZE;ZER;Zero\n4294967295;4294967295;TO;TOP;Top\n",       // the two ends
        "100;200;AA;AAA;A\n201;300;AA;AAA;A\n",                      // adjacent, same name
        "x;y;BA;BAD;Bad\n100;200;AA;AAA;A\n",                        // a line that did not convert
    };
    for (const char* fixture : fixtures) {
        ExpectIndexAgreesWithScan(fixture, random);
    }
}

TEST(RangeIndex, AgreesWithTheScanOnRandomOverlappingRanges)
{
    std::mt19937 random(12);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        const int ranges = 1 + static_cast<int>(random() % 60);
        const std::uint32_t span = round % 2 == 0 ? 1000u : 0xFFFFFFFFu;  // crowded or spread out
        for (int i = 0; i < ranges; ++i) {
            std::uint32_t low = static_cast<std::uint32_t>(random()) % span;
            std::uint32_t high = low + static_cast<std::uint32_t>(random()) % (span / 4 + 1);
            if (random() % 10 == 0) {
                std::swap(low, high);
            }
            text += std::to_string(low) + ';' + std::to_string(high) + ";AA;AAA;R" + std::to_string(i) + '\n';
        }
        ExpectIndexAgreesWithScan(text, random);
        if (HasFatalFailure()) {
            return;
        }
    }
}

}  // namespace
