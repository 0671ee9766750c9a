// Fetching listings and procedure files ahead of the walk. On a file server every listing, open and
// read is a round trip, and the walk needs a dozen of them per procedure folder one after another. The
// walk starts serial; once requests prove slow, a pool of threads fetches what the walk will need next,
// in walk order and within a bounded window, while the walk itself hands out the records in exactly the
// order, with exactly the results, of a serial walk.
//
// What the parts rely on. The preconditions are asserted in every build with assertions (dev, asan,
// tsan), cheaply, where they are relied on; the sharing rules are what the ThreadSanitizer leg checks.
// - The queue is the work still to do, in walk order: items nobody has claimed, and listings whose
//   entries have not all become items (running, or fetched with entries left). A listing's items stand
//   right before it, in its listing's order. A thread claims the first unclaimed item, so the fetching
//   runs in walk order; a running listing is passed over, and the next of its parent's items is made,
//   which is what lets sibling folders be listed at once.
// - An item's state, the queue and child links, the counts and keepsHandle change under the lock
//   alone. While an item runs, whoever claimed it (a thread or the walk) owns its listResult, listing,
//   reading and handle without the lock; it sets Done under the lock after filling them, so whoever
//   sees Done under the lock sees them whole. After that they are only read (under the lock, or by the
//   walk's thread), until a retry after a shortage, which runs once every thread has ended.
// - The fetcher of an item reads the folders above it (name, folder, listing identity, handle)
//   without the lock: those were written before the item was made, a folder is released only after
//   all of its items, so never while one runs, and its kept handle is closed only once every item of
//   it has been fetched.
// - Release(item): item was awaited; it is the first of its folder's items not yet released; a listing
//   only once every entry to walk has become an item and each of them was released. Each item is
//   released once, and goes back to the pool for another use.
// - Await(item, path): once per item, from the walk's thread (the one that made the look-ahead), with
//   the path of the folder the item lists or whose procedure file it reads. NextChild(folder): from the
//   walk's thread, of an entered listing it awaited and has not released.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/fetch_governor.h"
#include "driver/fetch_item.h"
#include "driver/fetch_queue.h"
#include "driver/item_pool.h"
#include "driver/open_folder_budget.h"
#include "driver/walk_file_system.h"
#include "platform/threads.h"

struct LookAheadSettings {
    // Threads that fetch ahead once requests prove slow; 0 keeps the walk serial.
    unsigned threads = 64;
    // The threads claim no more once the listings and procedure files fetched and not yet released
    // number window, or their buffers hold windowBytes. Both count the walk's own branch too, whose
    // listings the walk keeps while it descends; the walk always fetches what it needs next itself, so
    // a listing larger than windowBytes is still walked, only without the threads ahead of it.
    std::size_t window = 1024;
    std::size_t windowBytes = std::size_t{16} << 20U;
    // When the threads start and pause.
    FetchGovernorSettings governor;
    // Folders kept open at once, so that what lies in them is opened without walking their path again.
    std::size_t openFolders = 64;
    // How the threads are started; tests make it fail. A thread that cannot be started is done without.
    int (*startThread)(const ThreadTask& task, ThreadHandle& thread) = StartHelperThread;
};

// The defaults, cut to what a process that may hold openFiles files at once can afford: a fetch holds
// up to two at a time, and the index, the standard streams and the lock need a few more.
LookAheadSettings LookAheadWithin(std::size_t openFiles);

class LookAhead {
public:
    LookAhead(WalkFileSystem& fileSystem, std::string patientsPath, const LookAheadSettings& settings);
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;
    ~LookAhead();

    // The patients folder's listing, not yet fetched.
    FetchItem& Root() { return *root_; }
    // The next item of folder's listing in walk order, or none when the listing has no more.
    FetchItem* NextChild(FetchItem& folder);
    // Waits until item is fetched, fetching it here if no thread has started it. path is the path of
    // the folder it lists or whose procedure file it reads. A fetch that failed for the tool's own lack
    // of descriptors or memory is made once more, here, after the threads have stopped for good and
    // every kept folder is closed; ShortageOf tells whether that failed too.
    void Await(FetchItem& item, const std::string& path);
    // The walk is done with item, and with all that its listing named.
    void Release(FetchItem& item);

    // The threads fetching ahead, as many as could be started.
    std::size_t Threads() const { return threads_.size(); }

private:
    void Claim(FetchItem& item);
    FetchItem* ClaimFirstInWalkOrder();
    void Fetch(FetchItem& item, const std::string& path);
    void Complete(FetchItem& item);
    void RetryAfterShortage(FetchItem& item, const std::string& path);
    void CloseEveryKeptFolder();
    void Follow(FetchAdvice advice, WalkMoment now);
    bool StartThreadsOnce();
    void SetFetching(bool fetching);
    void StartThreads();
    void EndThreads();
    static void RunFetchAhead(void* lookAhead);
    void FetchAhead();
    bool OnWalkThread() const { return std::this_thread::get_id() == walkThread_; }

    WalkFileSystem& fileSystem_;
    const std::string patientsPath_;
    const LookAheadSettings settings_;
    const std::thread::id walkThread_ = std::this_thread::get_id();

    // Guarded by the lock while threads may run; once they have ended, the walk's thread's alone.
    ItemPool pool_;
    FetchQueue queue_{pool_};
    OpenFolderBudget folders_;
    std::size_t fetchedAhead_ = 0;  // items claimed and not yet released
    std::size_t heldBytes_ = 0;     // what the fetched ones of them hold
    bool fetching_ = false;         // the threads may claim work; written by the walk's thread alone
    bool stopping_ = false;
    FetchItem* root_ = nullptr;

    // Kept by the walk's thread alone. The threads are started once at most; a shortage of the
    // tool's own ends them, and no folder is kept open after it.
    FetchGovernor governor_;
    bool threadsTried_ = false;

    std::mutex mutex_;
    std::condition_variable workToDo_;
    std::condition_variable itemDone_;
    const ThreadTask fetchAhead_;
    std::vector<ThreadHandle> threads_;
};

// Whether the fetch of item failed for the tool's own lack of descriptors or memory, and which.
Shortage ShortageOf(const FetchItem& item);
