#include "platform/entry_order.h"

#include <algorithm>

namespace {

unsigned char AsciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

}  // namespace

bool ComesBeforeInNtfsOrder(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char x = AsciiUpper(static_cast<unsigned char>(a[i]));
        const unsigned char y = AsciiUpper(static_cast<unsigned char>(b[i]));
        if (x != y) {
            return x < y;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    return a < b;
}

void SortInNtfsOrder(FolderListing& listing) {
    std::sort(listing.entries.begin(), listing.entries.end(), [&listing](const ListedEntry& a, const ListedEntry& b) {
        return ComesBeforeInNtfsOrder(EntryName(listing, a), EntryName(listing, b));
    });
}
