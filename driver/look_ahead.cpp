#include "driver/look_ahead.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "driver/walk_clock.h"

namespace {

// A link can lead back to a folder of the branch; such a folder is not walked again.
bool IsOnOwnBranch(const FetchItem& listed) {
    for (const FetchItem* above = listed.folder; above != nullptr; above = above->folder) {
        if (above->listing.identity == listed.listing.identity) {
            return true;
        }
    }
    return false;
}

// The folder an item lists, or whose procedure file it reads.
const FetchItem& FolderOf(const FetchItem& item) {
    return item.kind == FetchItem::Kind::Listing ? item : *item.folder;
}

// The path of the folder an item lists, or whose procedure file it reads.
std::string FolderPathOf(const FetchItem& item) {
    std::vector<std::string_view> names;
    for (const FetchItem* folder = &FolderOf(item); folder != nullptr; folder = folder->folder) {
        names.push_back(folder->name);
    }
    std::string path(names.back());
    for (auto name = names.rbegin() + 1; name != names.rend(); ++name) {
        path += '\\';
        path += *name;
    }
    return path;
}

// Whether path can be the path of the item's folder: it ends in that folder's name. Checks only the
// last name, so that the check costs no more than the name's length.
[[maybe_unused]] bool EndsInFolderOf(const std::string& path, const FetchItem& item) {
    const FetchItem& folder = FolderOf(item);
    if (folder.folder == nullptr) {
        return path == folder.name;
    }
    return path.size() > folder.name.size() && path.ends_with(folder.name) &&
           path[path.size() - folder.name.size() - 1] == '\\';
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
      folders_(fileSystem, settings.openFolders),
      governor_(settings.governor, ReadWalkClock(true)),
      fetchAhead_{RunFetchAhead, this} {
    root_ = &queue_.Begin(patientsPath_);
    if (settings_.threads == 0) {
        governor_.GiveUpThreads();
    }
}

LookAhead::~LookAhead() {
    EndThreads();
    CloseEveryKeptFolder();
}

FetchItem* LookAhead::NextChild(FetchItem& folder) {
    assert(OnWalkThread() && "only the walk's thread walks");
    const std::lock_guard<std::mutex> lock(mutex_);
    assert(folder.kind == FetchItem::Kind::Listing && folder.awaited && folder.state == FetchItem::State::Done &&
           folder.entered && "the items of an entered listing the walk awaited and holds");
    return queue_.NextChild(folder);
}

void LookAhead::Claim(FetchItem& item) {
    queue_.Claim(item);
    if (item.kind == FetchItem::Kind::Listing) {
        folders_.Consider(item);
    }
    ++fetchedAhead_;
}

FetchItem* LookAhead::ClaimFirstInWalkOrder() {
    FetchItem* item = queue_.FirstUnclaimed();
    if (item != nullptr) {
        Claim(*item);
    }
    return item;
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
    assert(item.state == FetchItem::State::Running);
    if (item.kind == FetchItem::Kind::Listing) {
        item.entered = item.listResult == FolderListed && !IsOnOwnBranch(item);
        queue_.Listed(item);
        if (item.exhausted || item.handle.value < 0) {
            folders_.Close(item);
        }
    }
    item.heldBytes = BufferBytes(item);
    heldBytes_ += item.heldBytes;
    item.state = FetchItem::State::Done;
    // A folder stays open until everything its listing named has been fetched.
    if (FetchQueue::ChildFetched(item)) {
        folders_.Close(*item.folder);
    }
}

void LookAhead::CloseEveryKeptFolder() {
    pool_.ForEach([this](FetchItem& item) { folders_.Close(item); });
}

void LookAhead::Await(FetchItem& item, const std::string& path) {
    assert(OnWalkThread() && "only the walk's thread walks");
    std::unique_lock<std::mutex> lock(mutex_);
    assert(!item.awaited && item.state != FetchItem::State::Released && "an item is awaited once");
    assert(EndsInFolderOf(path, item) && "with the path of the item's folder");
    item.awaited = true;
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
    folders_.StopKeeping();
    CloseEveryKeptFolder();
    Fetch(item, path);
    if (item.kind == FetchItem::Kind::Reading) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    item.entered = item.listResult == FolderListed && !IsOnOwnBranch(item);
    queue_.ListedAgain(item);
}

void LookAhead::Release(FetchItem& item) {
    assert(OnWalkThread() && "only the walk's thread walks");
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        assert(item.awaited && item.state == FetchItem::State::Done && "released once, after it was awaited");
        assert((item.kind == FetchItem::Kind::Reading || (item.exhausted && item.firstChild == nullptr)) &&
               "a folder only once every item of it was made and released");
        assert(!item.keepsHandle && "a folder released is closed");
        FetchQueue::Release(item);
        --fetchedAhead_;
        heldBytes_ -= item.heldBytes;
        pool_.Give(item);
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
                const bool roomAhead = fetchedAhead_ < settings_.window && heldBytes_ < settings_.windowBytes;
                item = fetching_ && roomAhead ? ClaimFirstInWalkOrder() : nullptr;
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
