// Fetching listings and procedure files ahead of the walk. On a file server every listing, open and
// read is a round trip, and the walk needs a dozen of them per procedure folder one after another. The
// walk starts serial; once requests prove slow, a pool of threads fetches what the walk will need next,
// in walk order and within a bounded window, while the walk itself hands out the records in exactly the
// order, with exactly the results, of a serial walk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "driver/fetch_governor.h"
#include "driver/walk_file_system.h"
#include "platform/threads.h"

struct LookAheadSettings {
    // Threads that fetch ahead once requests prove slow; 0 keeps the walk serial.
    unsigned threads = 64;
    // Listings and procedure files fetched ahead of the walk, at most: this bounds the memory.
    std::size_t window = 1024;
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

// One listing or one procedure file of the walk, with its result once fetched.
struct FetchItem {
    enum class Kind : std::uint8_t { Listing, Reading };
    enum class State : std::uint8_t { Queued, Running, Done };

    Kind kind = Kind::Listing;
    State state = State::Queued;
    FetchItem* folder = nullptr;  // the folder whose listing named it; none for the patients folder
    std::string_view name;        // its name in that listing; the typed path for the patients folder

    // A listing's result. Entered: listed, and not a folder already on its own branch (a link cycle).
    ListResult listResult = FolderUnlistable;
    bool entered = false;
    FolderListing listing;

    // A procedure file's result.
    ProcedureReading reading;

    // Bookkeeping of the look-ahead.
    bool keepsHandle = false;
    FolderHandle handle;             // the folder kept open for what lies in it
    std::size_t nextEntry = 0;       // the next entry of the listing to become an item
    bool exhausted = false;          // every entry to walk has become an item
    std::size_t childrenNotDone = 0;
    FetchItem* firstChild = nullptr;  // items made of the listing and not yet released, in walk order
    FetchItem* lastChild = nullptr;
    FetchItem* nextSibling = nullptr;
    FetchItem* queuePrev = nullptr;  // the work still to do, in walk order: queued items, listings
    FetchItem* queueNext = nullptr;  // running, and listings with entries still to become items
    bool inQueue = false;
};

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
    FetchItem* NewItem(FetchItem::Kind kind, FetchItem* folder, std::string_view name);
    FetchItem* MakeNextChild(FetchItem& folder);
    void SkipToEntryToWalk(FetchItem& folder);
    void Claim(FetchItem& item);
    FetchItem* ClaimFirstInWalkOrder();
    void Fetch(FetchItem& item, const std::string& path);
    void Complete(FetchItem& item);
    void RetryAfterShortage(FetchItem& item, const std::string& path);
    void CloseKeptFolder(FetchItem& folder);
    void QueueBefore(FetchItem& item, FetchItem* position);
    void Unqueue(FetchItem& item);
    void Follow(FetchAdvice advice, WalkMoment now);
    bool StartThreadsOnce();
    void SetFetching(bool fetching);
    void StartThreads();
    void EndThreads();
    static void RunFetchAhead(void* lookAhead);
    void FetchAhead();

    WalkFileSystem& fileSystem_;
    const std::string patientsPath_;
    const LookAheadSettings settings_;
    FetchItem* root_ = nullptr;

    std::vector<std::unique_ptr<FetchItem>> items_;
    std::vector<FetchItem*> spareItems_;
    FetchItem* queueHead_ = nullptr;
    FetchItem* queueTail_ = nullptr;
    std::size_t fetchedAhead_ = 0;  // items claimed and not yet released
    std::size_t openFolders_ = 0;

    // Kept by the walk's thread alone.
    FetchGovernor governor_;
    // Written by the walk's thread only. The threads are started once at most; a shortage of the
    // tool's own ends them, and no folder is kept open after it.
    bool threadsTried_ = false;
    bool keepFolders_ = true;
    bool fetching_ = false;  // the threads may claim work; written under the lock
    // Guards the items, the queue and the counts whether or not threads exist: unshared it costs next to
    // nothing, and no path of the walk depends on whether the threads could be started.
    std::mutex mutex_;
    std::condition_variable workToDo_;
    std::condition_variable itemDone_;
    bool stopping_ = false;
    const ThreadTask fetchAhead_;
    std::vector<ThreadHandle> threads_;
};

// Whether the fetch of item failed for the tool's own lack of descriptors or memory, and which.
Shortage ShortageOf(const FetchItem& item);
