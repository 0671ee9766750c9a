// The order in which a folder's entries are walked on a platform that does not list them as NTFS does.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/entry_order.h"

namespace {

std::vector<std::string> Sorted(const std::vector<std::string>& names) {
    FolderListing listing;
    for (const std::string& name : names) {
        AddEntry(listing, name, 0);
    }
    SortInNtfsOrder(listing);
    std::vector<std::string> sorted(listing.entries.size());
    std::transform(listing.entries.begin(), listing.entries.end(), sorted.begin(),
                   [&listing](const ListedEntry& entry) { return std::string(EntryName(listing, entry)); });
    return sorted;
}

struct OrderCase {
    std::string name;
    std::vector<std::string> given;
    std::vector<std::string> expected;
};

void PrintTo(const OrderCase& order, std::ostream* out) { *out << order.name; }

class EntryOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(EntryOrder, SortsAsNtfsLists) {
    const OrderCase& order = GetParam();
    EXPECT_EQ(Sorted(order.given), order.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, EntryOrder,
    testing::Values(
        // Letters compare as capitals, so "_" (0x5F) comes after every letter and "^" (0x5E) after "Z".
        OrderCase{"LettersIgnoreCaseAndSortBeforeUnderscore", {"_u", "b", "A", "^", "a2"}, {"A", "a2", "b", "^", "_u"}},
        // A name that begins another comes first; digits and "-" come before letters.
        OrderCase{"PrefixFirstDigitsBeforeLetters", {"PT017", "PT01", "PT0-1", "PT"}, {"PT", "PT0-1", "PT01", "PT017"}},
        // Names equal but for letter case keep a fixed order: by their bytes, capitals first.
        OrderCase{"TiesBrokenByTheBytes", {"pt1", "Pt1", "PT1", "pT1"}, {"PT1", "Pt1", "pT1", "pt1"}},
        // Bytes above 0x7F are not upper-cased and come after all ASCII, by their value.
        OrderCase{"HighBytesLastByValue", {"\xc3\xa9", "z", "\x80", "Z~"}, {"z", "Z~", "\x80", "\xc3\xa9"}},
        OrderCase{"ProcedureFileAmongFolders",
                  {"Visit", "ActiveProcedure.vxp", "2019", "ab"},
                  {"2019", "ab", "ActiveProcedure.vxp", "Visit"}}),
    [](const testing::TestParamInfo<OrderCase>& param) { return param.param.name; });

}  // namespace
