#include "driver/item_pool.h"

#include <cassert>

namespace {

template <typename Buffer>
void ClearKeepingSmall(Buffer& buffer) {
    if (buffer.capacity() * sizeof(typename Buffer::value_type) > KeptBufferBytes) {
        Buffer().swap(buffer);
    } else {
        buffer.clear();
    }
}

}  // namespace

std::size_t BufferBytes(const FetchItem& item) {
    return item.listing.names.capacity() + item.listing.entries.capacity() * sizeof(ListedEntry) +
           item.reading.lookups.valueBytes.capacity();
}

FetchItem& ItemPool::Take(FetchItem::Kind kind, FetchItem* folder, std::string_view name) {
    FetchItem* item = nullptr;
    if (spare_.empty()) {
        // Room for every item to come back, so that giving one back never needs memory.
        if (spare_.capacity() <= items_.size()) {
            spare_.reserve(2 * (items_.size() + 1));
        }
        items_.push_back(std::make_unique<FetchItem>());
        item = items_.back().get();
    } else {
        item = spare_.back();
        spare_.pop_back();
        assert(item->state == FetchItem::State::Released);
        // The buffers were emptied when it came back and keep only their capacity.
        FolderListing listing = std::move(item->listing);
        ProcedureReading reading = std::move(item->reading);
        *item = FetchItem{};
        item->listing = std::move(listing);
        item->reading = std::move(reading);
    }
    item->kind = kind;
    item->folder = folder;
    item->name = name;
    return *item;
}

// A fetch that fails fills only part of a result, so nothing of this use may reach the next.
void ItemPool::Give(FetchItem& item) {
    assert(item.state != FetchItem::State::Released && "an item is given back once");
    item.state = FetchItem::State::Released;
    item.listing.identity = {};
    ClearKeepingSmall(item.listing.names);
    ClearKeepingSmall(item.listing.entries);
    item.reading.opened = FileUnopenable;
    item.reading.lookups.keys.fill(KeyLookup{});
    ClearKeepingSmall(item.reading.lookups.valueBytes);
    spare_.push_back(&item);
}
