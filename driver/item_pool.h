// The items of one walk, used again once the walk is done with them, so that a walk of a million folders
// allocates only as many items as were ever in use at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "driver/fetch_item.h"

// A buffer an item gives back grows no further in its next use than this keeps: larger ones (the listing
// of a wide folder, a procedure file of many values) are freed when the item comes back.
inline constexpr std::size_t KeptBufferBytes = 4096;

// The bytes an item's listing and reading buffers hold.
std::size_t BufferBytes(const FetchItem& item);

class ItemPool {
public:
    ItemPool() = default;
    ItemPool(const ItemPool&) = delete;
    ItemPool& operator=(const ItemPool&) = delete;

    // A queued item of kind, named name in folder's listing, holding nothing of an earlier use. Throws
    // std::bad_alloc, and then nothing changed.
    FetchItem& Take(FetchItem::Kind kind, FetchItem* folder, std::string_view name);
    // The item is free for another use. Never allocates, so that a walk short of memory can still end.
    void Give(FetchItem& item);

    // Every item ever taken, given back or not.
    template <typename Visit>
    void ForEach(Visit visit) {
        for (const std::unique_ptr<FetchItem>& item : items_) {
            visit(*item);
        }
    }

private:
    std::vector<std::unique_ptr<FetchItem>> items_;
    std::vector<FetchItem*> spare_;
};
