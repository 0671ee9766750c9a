/*
 * Orders entry names as NTFS lists them, and sorts a listing's entries by that order, reading each
 * name from the shared names buffer.
 */
#include "platform/entry_order.h"

#include <algorithm>

#include "platform/path_names.h"

bool ComesBeforeInNtfsOrder(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Compared unsigned, so that a byte above 0x7F comes after all ASCII.
        const auto x = static_cast<unsigned char>(AsciiUpper(a[i]));
        const auto y = static_cast<unsigned char>(AsciiUpper(b[i]));
        if (x != y) {
            return x < y;
        }
    }
    // A name that begins the other comes first: "AB" before "ABC".
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    // Names equal but for case fall back to raw bytes, so "A" (0x41) precedes "a" (0x61) and the
    // order stays strict.
    return a < b;
}

void SortInNtfsOrder(FolderListing& listing) {
    std::sort(listing.entries.begin(), listing.entries.end(), [&listing](const ListedEntry& a, const ListedEntry& b) {
        return ComesBeforeInNtfsOrder(EntryName(listing, a), EntryName(listing, b));
    });
}
