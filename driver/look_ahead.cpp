#include "driver/look_ahead.h"

#include "driver/walk_clock.h"

#include <algorithm>
#include <cassert>
#include <new>

namespace {

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

// The entries the walk turns into items: every folder but "." and "..", and the procedure file.
bool IsEntryToWalk(const FolderListing& listing, const ListedEntry& entry) {
    const std::string_view name = EntryName(listing, entry);
    return EntryIsFolder(entry) ? !IsDotEntry(name) : name == ProcedureFileName;
}

// A link can lead back to a folder of the branch; such a folder is not walked again.
bool IsOnOwnBranch(const FetchItem& listed) {
    for (const FetchItem* above = listed.folder; above != nullptr; above = above->folder) {
        if (above->listing.identity == listed.listing.identity) {
            return true;
        }
    }
    return false;
}

// The path of the folder an item lists, or whose procedure file it reads.
std::string FolderPathOf(const FetchItem& item) {
    const FetchItem* folder = item.kind == FetchItem::Kind::Listing ? &item : item.folder;
    std::vector<std::string_view> names;
    for (; folder != nullptr; folder = folder->folder) {
        names.push_back(folder->name);
    }
    std::string path(names.back());
    for (auto name = names.rbegin() + 1; name != names.rend(); ++name) {
        path += '\\';
        path += *name;
    }
    return path;
}

// Marks a fetch the process had no memory for.
void FailForWantOfMemory(FetchItem& item) {
    if (item.kind == FetchItem::Kind::Listing) {
        item.listResult = FolderShortOfMemory;
    } else {
        item.reading.opened = FileShortOfMemory;
    }
}

}  // namespace

Shortage ShortageOf(const FetchItem& item) {
    return item.kind == FetchItem::Kind::Listing ? ShortageOf(item.listResult) : ShortageOf(item.reading.opened);
}

LookAheadSettings LookAheadWithin(std::size_t openFiles) {
    constexpr std::size_t Reserved = 8;
    const std::size_t available = openFiles > Reserved ? openFiles - Reserved : 0;
    LookAheadSettings settings;
    settings.threads = static_cast<unsigned>(std::min<std::size_t>(settings.threads, available / 8));
    settings.openFolders = std::min(settings.openFolders, available / 4);
    return settings;
}

LookAhead::LookAhead(WalkFileSystem& fileSystem, std::string patientsPath, const LookAheadSettings& settings)
    : fileSystem_(fileSystem),
      patientsPath_(std::move(patientsPath)),
      settings_(settings),
      governor_(settings.governor, ReadWalkClock(true)),
      fetchAhead_{RunFetchAhead, this} {
    if (settings_.threads == 0) {
        governor_.GiveUpThreads();
    }
    root_ = NewItem(FetchItem::Kind::Listing, nullptr, patientsPath_);
    QueueBefore(*root_, nullptr);
}

LookAhead::~LookAhead() {
    EndThreads();
    for (const std::unique_ptr<FetchItem>& item : items_) {
        CloseKeptFolder(*item);
    }
}

FetchItem* LookAhead::NewItem(FetchItem::Kind kind, FetchItem* folder, std::string_view name) {
    FetchItem* item = nullptr;
    if (spareItems_.empty()) {
        // Room for every item to come back, so that releasing one never needs memory.
        if (spareItems_.capacity() <= items_.size()) {
            spareItems_.reserve(2 * (items_.size() + 1));
        }
        items_.push_back(std::make_unique<FetchItem>());
        item = items_.back().get();
    } else {
        item = spareItems_.back();
        spareItems_.pop_back();
    }
    // The listing and the reading keep their buffers from earlier use; their fetch fills them anew.
    FolderListing listing = std::move(item->listing);
    ProcedureReading reading = std::move(item->reading);
    *item = FetchItem{};
    item->listing = std::move(listing);
    item->reading = std::move(reading);
    item->kind = kind;
    item->folder = folder;
    item->name = name;
    return item;
}

void LookAhead::QueueBefore(FetchItem& item, FetchItem* position) {
    item.queueNext = position;
    item.queuePrev = position != nullptr ? position->queuePrev : queueTail_;
    (item.queuePrev != nullptr ? item.queuePrev->queueNext : queueHead_) = &item;
    (position != nullptr ? position->queuePrev : queueTail_) = &item;
    item.inQueue = true;
}

void LookAhead::Unqueue(FetchItem& item) {
    if (!item.inQueue) {
        return;
    }
    (item.queuePrev != nullptr ? item.queuePrev->queueNext : queueHead_) = item.queueNext;
    (item.queueNext != nullptr ? item.queueNext->queuePrev : queueTail_) = item.queuePrev;
    item.queuePrev = item.queueNext = nullptr;
    item.inQueue = false;
}

void LookAhead::SkipToEntryToWalk(FetchItem& folder) {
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
FetchItem* LookAhead::MakeNextChild(FetchItem& folder) {
    const ListedEntry& entry = folder.listing.entries[folder.nextEntry];
    const FetchItem::Kind kind = EntryIsFolder(entry) ? FetchItem::Kind::Listing : FetchItem::Kind::Reading;
    FetchItem* child = NewItem(kind, &folder, EntryName(folder.listing, entry));
    ++folder.nextEntry;
    QueueBefore(*child, &folder);
    (folder.lastChild != nullptr ? folder.lastChild->nextSibling : folder.firstChild) = child;
    folder.lastChild = child;
    ++folder.childrenNotDone;
    SkipToEntryToWalk(folder);
    return child;
}

FetchItem* LookAhead::NextChild(FetchItem& folder) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (folder.firstChild != nullptr) {
        return folder.firstChild;
    }
    return folder.exhausted ? nullptr : MakeNextChild(folder);
}

// A running listing keeps its place in the queue: the items of its listing will be made there.
void LookAhead::Claim(FetchItem& item) {
    item.state = FetchItem::State::Running;
    if (item.kind == FetchItem::Kind::Reading) {
        Unqueue(item);
    } else if (keepFolders_ && openFolders_ < settings_.openFolders) {
        item.keepsHandle = true;
        ++openFolders_;
    }
    ++fetchedAhead_;
}

FetchItem* LookAhead::ClaimFirstInWalkOrder() {
    for (FetchItem* item = queueHead_; item != nullptr; item = item->queueNext) {
        FetchItem* claimable = nullptr;
        if (item->state == FetchItem::State::Queued) {
            claimable = item;
        } else if (item->state == FetchItem::State::Done) {
            claimable = MakeNextChild(*item);  // a listing with entries still to become items
        }
        if (claimable != nullptr) {
            Claim(*claimable);
            return claimable;
        }
    }
    return nullptr;
}

// What the file system throws for want of memory becomes the item's shortage, on whichever thread.
void LookAhead::Fetch(FetchItem& item, const std::string& path) {
    try {
        if (item.kind == FetchItem::Kind::Reading) {
            fileSystem_.ReadProcedureFile(item.folder->handle, path, item.reading);
            return;
        }
        const bool isRoot = item.folder == nullptr;
        const FolderToList folder{path, isRoot ? PathOrigin::Typed : PathOrigin::Listed,
                                  isRoot ? FolderHandle{} : item.folder->handle,
                                  isRoot ? std::string_view{} : item.name};
        item.listResult = fileSystem_.ListFolder(folder, item.listing, item.keepsHandle ? &item.handle : nullptr);
    } catch (const std::bad_alloc&) {
        FailForWantOfMemory(item);
    }
}

// Records what a fetch gave, and closes the folders no longer needed open: the item's own, its folder's.
// They are closed before another can take their place, so no more are open than allowed.
void LookAhead::Complete(FetchItem& item) {
    if (item.kind == FetchItem::Kind::Listing) {
        item.entered = item.listResult == 0 && !IsOnOwnBranch(item);
        if (item.entered) {
            SkipToEntryToWalk(item);
        } else {
            item.exhausted = true;
            Unqueue(item);
        }
        if (item.exhausted || item.handle.value < 0) {
            CloseKeptFolder(item);
        }
    }
    item.state = FetchItem::State::Done;
    // A folder stays open until everything its listing named has been fetched.
    if (item.folder != nullptr && --item.folder->childrenNotDone == 0 && item.folder->exhausted) {
        CloseKeptFolder(*item.folder);
    }
}

void LookAhead::CloseKeptFolder(FetchItem& folder) {
    if (!folder.keepsHandle) {
        return;
    }
    if (folder.handle.value >= 0) {
        fileSystem_.CloseFolder(folder.handle);
        folder.handle = {};
    }
    folder.keepsHandle = false;
    --openFolders_;
}

void LookAhead::Await(FetchItem& item, const std::string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (item.state != FetchItem::State::Queued) {
        itemDone_.wait(lock, [&item] { return item.state == FetchItem::State::Done; });
        lock.unlock();
        RetryAfterShortage(item, path);
        const WalkMoment now = ReadWalkClock(governor_.NeedsThreadTimes());
        Follow(governor_.ThreadFetched(now), now);
        return;
    }
    Claim(item);
    lock.unlock();
    const WalkMoment start = ReadWalkClock(false);
    Fetch(item, path);
    const WalkMoment end = ReadWalkClock(governor_.NeedsThreadTimes());
    lock.lock();
    Complete(item);
    lock.unlock();
    if (fetching_) {
        workToDo_.notify_one();
    }
    RetryAfterShortage(item, path);
    Follow(governor_.WalkFetched(end, end.wall - start.wall), end);
}

// A fetch that failed for want of descriptors may succeed once the kept folders are closed and the
// threads, which hold descriptors and memory of their own (under Wine, pipes to its server), have
// ended: the rest of the walk is serial. Nothing else runs then, so the item is fetched as the serial
// walk would.
void LookAhead::RetryAfterShortage(FetchItem& item, const std::string& path) {
    if (ShortageOf(item) == Shortage::None) {
        return;
    }
    governor_.GiveUpThreads();
    EndThreads();
    keepFolders_ = false;
    for (const std::unique_ptr<FetchItem>& each : items_) {
        CloseKeptFolder(*each);
    }
    Fetch(item, path);
    if (item.kind == FetchItem::Kind::Reading) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    // The failed listing counted as exhausted and left the queue. Everything before it in walk order
    // has been handed out, so its place in the queue is at the front.
    assert(!item.inQueue && item.firstChild == nullptr && item.childrenNotDone == 0);
    item.entered = item.listResult == FolderListed && !IsOnOwnBranch(item);
    if (item.entered) {
        item.exhausted = false;
        item.nextEntry = 0;
        QueueBefore(item, queueHead_);
        SkipToEntryToWalk(item);
    }
}

void LookAhead::Release(FetchItem& item) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (item.folder != nullptr) {
            item.folder->firstChild = item.nextSibling;
            if (item.folder->lastChild == &item) {
                item.folder->lastChild = nullptr;
            }
        }
        --fetchedAhead_;
        spareItems_.push_back(&item);
    }
    if (fetching_) {
        workToDo_.notify_one();  // the window has room again
    }
}

void LookAhead::Follow(FetchAdvice advice, WalkMoment now) {
    while (advice != FetchAdvice::GoOn) {
        const bool fetching = advice == FetchAdvice::Start && StartThreadsOnce();
        SetFetching(fetching);
        advice = governor_.Followed(fetching, now);
    }
}

bool LookAhead::StartThreadsOnce() {
    if (!threadsTried_) {
        StartThreads();
    }
    return !threads_.empty();
}

void LookAhead::SetFetching(bool fetching) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        fetching_ = fetching;
    }
    if (fetching) {
        workToDo_.notify_all();
    }
}

// Started once. A thread that cannot be started (a limit on processes or on address space) is done
// without: the walk goes on with those it has, or serially with none.
void LookAhead::StartThreads() {
    threadsTried_ = true;
    try {
        threads_.reserve(settings_.threads);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (unsigned i = 0; i < settings_.threads; ++i) {
        ThreadHandle thread;
        if (settings_.startThread(fetchAhead_, thread) != 0) {
            break;
        }
        threads_.push_back(thread);
    }
}

// A thread busy with a fetch finishes it first.
void LookAhead::EndThreads() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        fetching_ = false;
    }
    workToDo_.notify_all();
    for (const ThreadHandle thread : threads_) {
        JoinHelperThread(thread);
    }
    threads_.clear();
}

void LookAhead::RunFetchAhead(void* lookAhead) { static_cast<LookAhead*>(lookAhead)->FetchAhead(); }

void LookAhead::FetchAhead() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        FetchItem* item = nullptr;
        try {
            workToDo_.wait(lock, [this, &item] {
                if (stopping_) {
                    return true;
                }
                item = fetching_ && fetchedAhead_ < settings_.window ? ClaimFirstInWalkOrder() : nullptr;
                return item != nullptr;
            });
        } catch (const std::bad_alloc&) {
            return;  // no memory for another item: this thread ends, and the walk fetches what it needs
        }
        if (item == nullptr) {
            return;
        }
        // One more thread, should there be more to fetch: waking every thread on every change would
        // cost more than the fetches themselves.
        workToDo_.notify_one();
        lock.unlock();
        try {
            Fetch(*item, FolderPathOf(*item));
        } catch (const std::bad_alloc&) {
            FailForWantOfMemory(*item);  // its path could not be formed
        }
        lock.lock();
        Complete(*item);
        itemDone_.notify_one();
    }
}
