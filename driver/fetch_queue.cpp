#include "driver/fetch_queue.h"

#include <cassert>

namespace {

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

// The entries the walk turns into items: every folder but "." and "..", and the procedure file.
bool IsEntryToWalk(const FolderListing& listing, const ListedEntry& entry) {
    const std::string_view name = EntryName(listing, entry);
    return EntryIsFolder(entry) ? !IsDotEntry(name) : name == ProcedureFileName;
}

}  // namespace

FetchItem& FetchQueue::Begin(std::string_view patientsPath) {
    assert(head_ == nullptr);
    FetchItem& root = pool_.Take(FetchItem::Kind::Listing, nullptr, patientsPath);
    QueueBefore(root, nullptr);
    return root;
}

FetchItem* FetchQueue::NextChild(FetchItem& folder) {
    if (folder.firstChild != nullptr) {
        return folder.firstChild;
    }
    return folder.exhausted ? nullptr : MakeNextChild(folder);
}

FetchItem* FetchQueue::FirstUnclaimed() {
    for (FetchItem* item = head_; item != nullptr; item = item->queueNext) {
        if (item->state == FetchItem::State::Queued) {
            return item;
        }
        if (item->state == FetchItem::State::Done) {
            return MakeNextChild(*item);  // a listing with entries still to become items
        }
    }
    return nullptr;
}

void FetchQueue::Claim(FetchItem& item) {
    assert(item.state == FetchItem::State::Queued && item.inQueue);
    item.state = FetchItem::State::Running;
    if (item.kind == FetchItem::Kind::Reading) {
        Unqueue(item);
    }
}

void FetchQueue::Listed(FetchItem& listing) {
    if (listing.entered) {
        SkipToEntryToWalk(listing);
    } else {
        listing.exhausted = true;
        Unqueue(listing);
    }
}

bool FetchQueue::ChildFetched(const FetchItem& child) {
    FetchItem* folder = child.folder;
    return folder != nullptr && --folder->childrenNotDone == 0 && folder->exhausted;
}

// The failed listing counted as exhausted and left the queue. Everything before it in walk order has
// been handed out, so its place in the queue is at the front.
void FetchQueue::ListedAgain(FetchItem& listing) {
    assert(!listing.inQueue && listing.firstChild == nullptr && listing.childrenNotDone == 0);
    if (listing.entered) {
        listing.exhausted = false;
        listing.nextEntry = 0;
        QueueBefore(listing, head_);
        SkipToEntryToWalk(listing);
    }
}

void FetchQueue::Release(FetchItem& item) {
    assert(!item.inQueue && "released only once no more is to be made of it");
    if (item.folder != nullptr) {
        assert(item.folder->firstChild == &item && "only the first child not yet released");
        item.folder->firstChild = item.nextSibling;
        if (item.folder->lastChild == &item) {
            item.folder->lastChild = nullptr;
        }
    }
}

void FetchQueue::SkipToEntryToWalk(FetchItem& folder) {
    const std::vector<ListedEntry>& entries = folder.listing.entries;
    while (folder.nextEntry < entries.size() && !IsEntryToWalk(folder.listing, entries[folder.nextEntry])) {
        ++folder.nextEntry;
    }
    if (folder.nextEntry == entries.size()) {
        folder.exhausted = true;
        Unqueue(folder);
    }
}

// The folder stands in the queue after the items already made of its listing, so the next one is made
// right before it: that is its place in walk order. Nothing changes when the item cannot be allocated.
FetchItem* FetchQueue::MakeNextChild(FetchItem& folder) {
    assert(folder.state == FetchItem::State::Done && folder.entered && !folder.exhausted);
    const ListedEntry& entry = folder.listing.entries[folder.nextEntry];
    const FetchItem::Kind kind = EntryIsFolder(entry) ? FetchItem::Kind::Listing : FetchItem::Kind::Reading;
    FetchItem& child = pool_.Take(kind, &folder, EntryName(folder.listing, entry));
    ++folder.nextEntry;
    QueueBefore(child, &folder);
    (folder.lastChild != nullptr ? folder.lastChild->nextSibling : folder.firstChild) = &child;
    folder.lastChild = &child;
    ++folder.childrenNotDone;
    SkipToEntryToWalk(folder);
    return &child;
}

void FetchQueue::QueueBefore(FetchItem& item, FetchItem* position) {
    item.queueNext = position;
    item.queuePrev = position != nullptr ? position->queuePrev : tail_;
    (item.queuePrev != nullptr ? item.queuePrev->queueNext : head_) = &item;
    (position != nullptr ? position->queuePrev : tail_) = &item;
    item.inQueue = true;
}

void FetchQueue::Unqueue(FetchItem& item) {
    if (!item.inQueue) {
        return;
    }
    (item.queuePrev != nullptr ? item.queuePrev->queueNext : head_) = item.queueNext;
    (item.queueNext != nullptr ? item.queueNext->queuePrev : tail_) = item.queuePrev;
    item.queuePrev = item.queueNext = nullptr;
    item.inQueue = false;
}
