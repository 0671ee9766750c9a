// The walk driven by a tree in memory: its order, the cycle cut, statuses and vanished entries, the
// look-ahead's threads, which must hand out exactly what a serial walk does whatever the timing of
// their requests or how many of them could be started, and the tool's own shortages of descriptors
// and memory.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/patient_tree_walk.h"

namespace {

// A folder of the tree: its entries in listing order. A subfolder entry names another folder by index
// (several entries may name one folder, as links do); a file entry may be the procedure file.
struct MemoryEntry {
    std::string name;
    int folder = -1;          // the folder it leads to, or -1 for a file
    bool vanished = false;    // listed, but gone when opened
    OpenResult procedureOpen = FileOpened;
    std::string patientName;  // the procedure file's PatientName, to tell records apart; none if empty
};

struct MemoryFolder {
    std::vector<MemoryEntry> entries;
};

// A listing or a reading that fails for the tool's own lack, the given number of times (-1: always).
struct Fault {
    enum class Kind { None, ShortOfDescriptors, ShortOfMemory, ThrowsBadAlloc };
    Kind kind = Kind::ShortOfDescriptors;
    int times = -1;
};

class MemoryFileSystem final : public WalkFileSystem {
public:
    // Requests wait up to maxDelayMicroseconds, chosen at random.
    explicit MemoryFileSystem(std::vector<MemoryFolder> folders, unsigned maxDelayMicroseconds = 0)
        : folders_(std::move(folders)), maxDelay_(maxDelayMicroseconds) {}

    ListResult ListFolder(const FolderToList& folder, FolderListing& listing, FolderHandle* keep) override {
        Delay();
        switch (TakeFault(listFaults_, folder.path)) {
            case Fault::Kind::ShortOfDescriptors:
                return FolderShortOfDescriptors;
            case Fault::Kind::ShortOfMemory:
                return FolderShortOfMemory;
            case Fault::Kind::ThrowsBadAlloc:
                throw std::bad_alloc();
            case Fault::Kind::None:
                break;
        }
        if (OutOfDescriptors()) {
            return FolderShortOfDescriptors;
        }
        const int index = Resolve(folder);
        if (index < 0) {
            return FolderUnlistable;
        }
        listing.names.clear();
        listing.entries.clear();
        listing.identity = {1, static_cast<std::uint64_t>(index)};
        AddEntry(listing, ".", AttributeDirectory);
        AddEntry(listing, "..", AttributeDirectory);
        for (const MemoryEntry& entry : folders_[static_cast<std::size_t>(index)].entries) {
            AddEntry(listing, entry.name, entry.folder >= 0 ? AttributeDirectory : 0);
        }
        if (keep != nullptr) {
            const std::lock_guard<std::mutex> lock(handleMutex_);
            keep->value = nextHandle_++;
            openHandles_[keep->value] = index;
            mostOpenFolders_ = std::max(mostOpenFolders_, openHandles_.size());
        }
        return FolderListed;
    }

    void ReadProcedureFile(FolderHandle folder, const std::string& folderPath, ProcedureReading& reading) override {
        Delay();
        switch (TakeFault(readFaults_, folderPath)) {
            case Fault::Kind::ShortOfDescriptors:
                reading.opened = FileShortOfDescriptors;
                return;
            case Fault::Kind::ShortOfMemory:
                reading.opened = FileShortOfMemory;
                return;
            case Fault::Kind::ThrowsBadAlloc:
                throw std::bad_alloc();
            case Fault::Kind::None:
                break;
        }
        if (OutOfDescriptors()) {
            reading.opened = FileShortOfDescriptors;
            return;
        }
        const int index = folder.value >= 0 ? FolderOf(folder) : ResolvePath(folderPath);
        const MemoryEntry* file = index < 0 ? nullptr : Find(index, ProcedureFileName);
        if (file == nullptr || file->vanished) {
            reading.opened = FileUnopenable;
            return;
        }
        // Like a reader that fills in only what it finds: a reading must come to it blank.
        reading.opened = file->procedureOpen;
        if (reading.opened == FileOpened && !file->patientName.empty()) {
            const auto offset = static_cast<std::uint32_t>(reading.lookups.valueBytes.size());
            reading.lookups.valueBytes += file->patientName;
            reading.lookups.keys[0] = {KeyFound, offset, static_cast<std::uint32_t>(file->patientName.size())};
        }
    }

    void CloseFolder(FolderHandle folder) override {
        const std::lock_guard<std::mutex> lock(handleMutex_);
        if (openHandles_.erase(folder.value) == 0) {
            ++misusedHandles_;
        }
    }

    std::size_t OpenFolders() {
        const std::lock_guard<std::mutex> lock(handleMutex_);
        return openHandles_.size();
    }
    std::size_t MostOpenFolders() {
        const std::lock_guard<std::mutex> lock(handleMutex_);
        return mostOpenFolders_;
    }
    int RequestsFromOtherThreads() const { return requestsFromOtherThreads_.load(); }

    // Handles used or closed when not open, as a closed descriptor would fail.
    int MisusedHandles() {
        const std::lock_guard<std::mutex> lock(handleMutex_);
        return misusedHandles_;
    }

    // The listing or the reading of the folder at path fails as fault says.
    void FailListing(const std::string& path, Fault fault) { listFaults_[path] = fault; }
    void FailReading(const std::string& path, Fault fault) { readFaults_[path] = fault; }
    // Every request fails for want of descriptors while this many folders are kept open, as a process
    // whose kept folders took every descriptor it may have.
    void LimitDescriptors(std::size_t keptFolders) { descriptorLimit_ = keptFolders; }
    int ShortagesMet() {
        const std::lock_guard<std::mutex> lock(handleMutex_);
        return shortagesMet_;
    }

private:
    Fault::Kind TakeFault(std::map<std::string, Fault>& faults, const std::string& path) {
        const std::lock_guard<std::mutex> lock(handleMutex_);
        const auto fault = faults.find(path);
        if (fault == faults.end() || fault->second.times == 0) {
            return Fault::Kind::None;
        }
        if (fault->second.times > 0) {
            --fault->second.times;
        }
        return fault->second.kind;
    }

    bool OutOfDescriptors() {
        const std::lock_guard<std::mutex> lock(handleMutex_);
        const bool out = descriptorLimit_ && openHandles_.size() >= *descriptorLimit_;
        shortagesMet_ += out ? 1 : 0;
        return out;
    }

    const MemoryEntry* Find(int folder, std::string_view name) const {
        const std::vector<MemoryEntry>& entries = folders_[static_cast<std::size_t>(folder)].entries;
        const auto found =
            std::find_if(entries.begin(), entries.end(), [name](const MemoryEntry& entry) { return entry.name == name; });
        return found == entries.end() ? nullptr : &*found;
    }

    // The folder an open handle stands for; -1, and counted, for a handle that is not open.
    int FolderOf(FolderHandle handle) {
        const std::lock_guard<std::mutex> lock(handleMutex_);
        const auto open = openHandles_.find(handle.value);
        if (open == openHandles_.end()) {
            ++misusedHandles_;
            return -1;
        }
        return open->second;
    }

    // A listed folder is found through its open parent when there is one, else through its path; both
    // must give the same folder.
    int Resolve(const FolderToList& folder) {
        if (folder.parent.value < 0) {
            return ResolvePath(folder.path);
        }
        const int parent = FolderOf(folder.parent);
        const MemoryEntry* entry = parent < 0 ? nullptr : Find(parent, folder.name);
        return entry == nullptr || entry->vanished ? -1 : entry->folder;
    }

    // Paths are "root" followed by "\name" per level.
    int ResolvePath(const std::string& path) const {
        if (path.rfind("root", 0) != 0) {
            return -1;
        }
        int folder = 0;
        std::size_t start = 4;
        while (start < path.size() && folder >= 0) {
            const std::size_t end = std::min(path.find('\\', start + 1), path.size());
            const MemoryEntry* entry = Find(folder, std::string_view(path).substr(start + 1, end - start - 1));
            folder = entry == nullptr || entry->vanished ? -1 : entry->folder;
            start = end;
        }
        return folder;
    }

    void Delay() {
        const bool otherThread = std::this_thread::get_id() != creator_;
        if (otherThread) {
            ++requestsFromOtherThreads_;
        }
        if (maxDelay_ == 0) {
            return;
        }
        unsigned delay = 0;
        {
            const std::lock_guard<std::mutex> lock(randomMutex_);
            delay = std::uniform_int_distribution<unsigned>(0, maxDelay_)(random_);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    }

    std::vector<MemoryFolder> folders_;
    unsigned maxDelay_;
    std::thread::id creator_ = std::this_thread::get_id();
    std::atomic<int> requestsFromOtherThreads_{0};
    std::mutex randomMutex_;
    std::mt19937 random_{7};  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same delays on every run
    std::mutex handleMutex_;
    std::intptr_t nextHandle_ = 100;
    std::map<std::intptr_t, int> openHandles_;  // handle, folder
    std::size_t mostOpenFolders_ = 0;
    int misusedHandles_ = 0;
    std::map<std::string, Fault> listFaults_;
    std::map<std::string, Fault> readFaults_;
    std::optional<std::size_t> descriptorLimit_;
    int shortagesMet_ = 0;
};

// What the walk handed out, one line per procedure folder, and the result each is to give.
struct Collected {
    std::vector<std::string> events;
    std::map<std::string, RecordResult> failures;  // by folder path
};

RecordResult Collect(void* context, const ProcedureReading& reading, const std::string& folderPath) {
    Collected& collected = *static_cast<Collected*>(context);
    std::string event = folderPath + " opened=" + std::to_string(static_cast<int>(reading.opened));
    if (reading.opened == FileOpened) {
        const bool named = reading.lookups.keys[0].result == KeyFound;
        event += named ? " name=" + std::string(LookedUpValue(reading.lookups, 0)) : " unnamed";
    }
    collected.events.push_back(event);
    const auto failure = collected.failures.find(folderPath);
    return failure == collected.failures.end() ? NoFailure : failure->second;
}

void CollectLoss(void* context, Shortage what, const std::string& folderPath) {
    static_cast<Collected*>(context)->events.push_back(folderPath + " lost=" + std::to_string(static_cast<int>(what)));
}

LookAheadSettings Serial() {
    LookAheadSettings settings;
    settings.threads = 0;
    return settings;
}

// Threads from the first request on, and back after each pause as soon as it is over.
LookAheadSettings Overlapping(unsigned threads, std::size_t window, std::size_t openFolders, std::size_t stretch = 256) {
    LookAheadSettings settings;
    settings.governor.stretch = stretch;
    settings.governor.pauseStretch = stretch;
    settings.threads = threads;
    settings.window = window;
    settings.openFolders = openFolders;
    settings.governor.slowRequest = std::chrono::microseconds(-1);
    settings.governor.slowRequestsToStart = 1;
    return settings;
}

MemoryEntry Sub(std::string name, int folder) { return {std::move(name), folder, false, FileOpened, {}}; }
MemoryEntry Proc(std::string patient, OpenResult open = FileOpened) {
    return {std::string(ProcedureFileName), -1, false, open, std::move(patient)};
}
MemoryEntry Other(std::string name) { return {std::move(name), -1, false, FileOpened, {}}; }

struct WalkOutcome {
    RecordResult result = NoFailure;
    std::vector<std::string> events;
};

WalkOutcome Walk(MemoryFileSystem& fileSystem, const LookAheadSettings& settings,
                 std::map<std::string, RecordResult> failures = {}) {
    Collected collected{{}, std::move(failures)};
    WalkOutcome outcome;
    outcome.result = WalkTree(fileSystem, settings, "root", RecordSink{&collected, Collect, CollectLoss});
    outcome.events = std::move(collected.events);
    return outcome;
}

// ---------------------------------------------------------------------------------------------------
// The serial walk

TEST(Walk, DepthFirstInListingOrderWithEachRecordWhereItsFileComesUp) {
    MemoryFileSystem fileSystem({
        {{Sub("b", 1), Proc("root"), Other("notes.txt"), Sub("a", 2)}},
        {{Sub("deep", 3), Proc("b")}},
        {{Proc("a")}},
        {{Proc("deep")}},
    });
    const WalkOutcome outcome = Walk(fileSystem, Serial());
    EXPECT_EQ(outcome.result, NoFailure);
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"root\\b\\deep opened=0 name=deep", "root\\b opened=0 name=b",
                                                        "root opened=0 name=root", "root\\a opened=0 name=a"}));
}

TEST(Walk, FolderReachedAgainUpItsOwnBranchIsNotWalkedButOneElsewhereIs) {
    // 1 links back to the patients folder and to itself; 2 reaches 3 which 1 also reaches.
    MemoryFileSystem fileSystem({
        {{Sub("one", 1), Sub("two", 2), Proc("root")}},
        {{Sub("up", 0), Sub("self", 1), Sub("shared", 3), Proc("one")}},
        {{Sub("shared", 3)}},
        {{Proc("shared")}},
    });
    const WalkOutcome outcome = Walk(fileSystem, Serial());
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"root\\one\\shared opened=0 name=shared", "root\\one opened=0 name=one",
                                                        "root\\two\\shared opened=0 name=shared",
                                                        "root opened=0 name=root"}));
}

TEST(Walk, OnlyThePatientsFoldersOwnFailureReachesTheResult) {
    MemoryFileSystem fileSystem({
        {{Sub("a", 1), Proc("root"), Sub("b", 2)}},
        {{Proc("a"), Sub("below", 3)}},
        {{Proc("b")}},
        {{Proc("below")}},
    });
    // A failure does not stop its folder: the folders after it, and below it, are still walked.
    const WalkOutcome subfolderFails = Walk(fileSystem, Serial(), {{"root\\a", IndexUnwritable}});
    EXPECT_EQ(subfolderFails.result, NoFailure);
    EXPECT_EQ(subfolderFails.events.size(), 4U);
    const WalkOutcome patientsFolderFails =
        Walk(fileSystem, Serial(), {{"root", ProcedureFileUnreadable}, {"root\\b", IndexUnwritable}});
    EXPECT_EQ(patientsFolderFails.result, ProcedureFileUnreadable);
    EXPECT_EQ(patientsFolderFails.events.size(), 4U);
}

TEST(Walk, VanishedEntriesAndUnreadableFilesAreHandedOnAsSuch) {
    MemoryEntry gone = Sub("gone", 2);
    gone.vanished = true;
    MemoryEntry goneFile = Proc("never");
    goneFile.vanished = true;
    MemoryFileSystem fileSystem({
        {{gone, Sub("a", 1), Sub("hidden", 3)}},
        {{goneFile}},
        {{Proc("unreachable")}},
        {{Proc("hidden", FileHiddenOrSystem)}},
    });
    const WalkOutcome outcome = Walk(fileSystem, Serial());
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"root\\a opened=1", "root\\hidden opened=2"}));
}

// Items are used again once the walk is done with them: a procedure file without a PatientName, or one
// that fails to open, must not show the name read from an earlier folder's file.
TEST(Walk, ReadingOfOneFolderNeverShowsWhatAnEarlierOneFound) {
    const std::vector<MemoryFolder> tree = {
        {{Sub("a", 1), Sub("b", 2), Sub("c", 3), Sub("d", 4)}},
        {{Proc("alice")}},
        {{Proc("")}},
        {{Proc("carol")}},
        {{Proc("dave", FileUnopenable)}},
    };
    for (const bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "with threads" : "serial");
        MemoryFileSystem fileSystem(tree, threads ? 50 : 0);
        const WalkOutcome outcome = Walk(fileSystem, threads ? Overlapping(2, 4, 4, 1) : Serial());
        EXPECT_EQ(outcome.events, (std::vector<std::string>{"root\\a opened=0 name=alice", "root\\b opened=0 unnamed",
                                                            "root\\c opened=0 name=carol", "root\\d opened=1"}));
    }
}

TEST(Walk, PatientsFolderThatCannotBeListedOrIsEmptyPathGivesNothing) {
    MemoryFileSystem fileSystem({{{Proc("root")}}});
    Collected collected;
    EXPECT_EQ(WalkTree(fileSystem, Serial(), "elsewhere", RecordSink{&collected, Collect}), NoFailure);
    EXPECT_EQ(WalkTree(fileSystem, Serial(), "", RecordSink{&collected, Collect}), NoFailure);
    EXPECT_TRUE(collected.events.empty());
}

// ---------------------------------------------------------------------------------------------------
// The overlapping walk

// A tree of about `folders` folders with random width and depth, links up the branch and across,
// vanished entries, unreadable and hidden procedure files.
std::vector<MemoryFolder> RandomTree(unsigned seed, int folders) {
    std::mt19937 random(seed);  // NOLINT(cert-msc32-c,cert-msc51-cpp): each seed gives one fixed tree
    const auto chance = [&random](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    std::vector<MemoryFolder> tree(static_cast<std::size_t>(folders));
    std::vector<int> parentOf(static_cast<std::size_t>(folders), 0);
    for (int folder = 1; folder < folders; ++folder) {
        // Mostly a recent folder, so that the tree gets deep as well as wide.
        const int parent = chance(60) ? std::max(0, folder - 1 - std::uniform_int_distribution<int>(0, 3)(random))
                                      : std::uniform_int_distribution<int>(0, folder - 1)(random);
        parentOf[static_cast<std::size_t>(folder)] = parent;
        MemoryEntry entry = Sub("f" + std::to_string(folder), folder);
        entry.vanished = folder > 20 && chance(3);  // not so near the top that most of the tree is cut off
        tree[static_cast<std::size_t>(parent)].entries.push_back(entry);
    }
    for (int folder = 0; folder < folders; ++folder) {
        std::vector<MemoryEntry>& entries = tree[static_cast<std::size_t>(folder)].entries;
        if (chance(85)) {
            const OpenResult open = chance(5) ? FileUnopenable : (chance(5) ? FileHiddenOrSystem : FileOpened);
            MemoryEntry file = Proc("p" + std::to_string(folder), open);
            file.vanished = chance(2);
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, entries.size())(random);
            entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), file);
        }
        if (chance(5)) {
            entries.push_back(Sub("up", parentOf[static_cast<std::size_t>(folder)]));  // a link up the branch
        }
        if (chance(5)) {
            entries.push_back(Sub("across", std::uniform_int_distribution<int>(0, folders - 1)(random)));
        }
        if (chance(20)) {
            entries.push_back(Other("scan.pdf"));
        }
    }
    return tree;
}

struct OverlapCase {
    std::string name;
    unsigned threads;
    std::size_t window;
    std::size_t openFolders;
    std::size_t stretch = 256;  // short stretches pause and restart the threads again and again
    std::size_t windowBytes = LookAheadSettings{}.windowBytes;
    bool threadsIdle = false;  // the window is always full: the walk fetches everything itself
};

void PrintTo(const OverlapCase& overlap, std::ostream* out) { *out << overlap.name; }

class OverlappingWalk : public testing::TestWithParam<OverlapCase> {};

TEST_P(OverlappingWalk, HandsOutExactlyWhatTheSerialWalkDoes) {
    const OverlapCase& overlap = GetParam();
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<MemoryFolder> tree = RandomTree(seed, 1500);
        MemoryFileSystem serialFileSystem(tree);
        const std::map<std::string, RecordResult> failures = {{"root", IndexUnwritable}};
        const WalkOutcome serial = Walk(serialFileSystem, Serial(), failures);
        ASSERT_GT(serial.events.size(), 500U);
        MemoryFileSystem slowFileSystem(tree, 50);
        LookAheadSettings settings = Overlapping(overlap.threads, overlap.window, overlap.openFolders, overlap.stretch);
        settings.windowBytes = overlap.windowBytes;
        const WalkOutcome overlapping = Walk(slowFileSystem, settings, failures);
        EXPECT_EQ(overlapping.result, serial.result);
        EXPECT_EQ(overlapping.events, serial.events);
        EXPECT_EQ(slowFileSystem.OpenFolders(), 0U) << "every folder kept open is closed again";
        EXPECT_LE(slowFileSystem.MostOpenFolders(), overlap.openFolders);
        EXPECT_EQ(slowFileSystem.MisusedHandles(), 0) << "no folder is used after it was closed";
        if (overlap.threadsIdle) {
            EXPECT_EQ(slowFileSystem.RequestsFromOtherThreads(), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Walk, OverlappingWalk,
                         testing::Values(OverlapCase{"ManyThreadsWideWindow", 32, 512, 64},
                                         OverlapCase{"WindowOfOne", 8, 1, 64},
                                         OverlapCase{"NoFolderKeptOpen", 8, 64, 0},
                                         OverlapCase{"OneThread", 1, 16, 4},
                                         OverlapCase{"PausedAndRestartedOften", 8, 32, 16, 4},
                                         // The patients folder's listing alone, which the walk holds
                                         // to its end, fills a budget of one byte.
                                         OverlapCase{"ByteBudgetOfOneByte", 8, 512, 64, 256, 1, true},
                                         OverlapCase{"ByteBudgetOfAFewListings", 8, 512, 64, 256, 3000}),
                         [](const testing::TestParamInfo<OverlapCase>& param) { return param.param.name; });

TEST(Walk, ThreadsStartOnlyWhenRequestsProveSlow) {
    const std::vector<MemoryFolder> tree = RandomTree(9, 300);
    MemoryFileSystem fast(tree);
    LookAheadSettings settings;
    settings.governor.slowRequest = std::chrono::milliseconds(50);
    {
        LookAhead ahead(fast, "root", settings);
        ahead.Await(ahead.Root(), "root");
        EXPECT_EQ(ahead.Threads(), 0U);
    }
    settings.governor.slowRequest = std::chrono::microseconds(-1);
    settings.governor.slowRequestsToStart = 1;
    LookAhead ahead(fast, "root", settings);
    ahead.Await(ahead.Root(), "root");
    EXPECT_EQ(ahead.Threads(), settings.threads);
    // Neither root is released: a folder goes only after all that its listing named, and the threads are
    // fetching that. The look-ahead's end stops them and frees every item.
}

// ---------------------------------------------------------------------------------------------------
// Threads that cannot be started

// Thread starts still to succeed before the next one fails, and the starts tried.
std::atomic<int> startsToSucceed{0};
std::atomic<int> startsTried{0};

int StartFailingAfterSome(const ThreadTask& task, ThreadHandle& thread) {
    ++startsTried;
    if (startsToSucceed.fetch_sub(1) <= 0) {
        return 1;
    }
    return StartHelperThread(task, thread);
}

class ThreadStartFailure : public testing::TestWithParam<int> {};

TEST_P(ThreadStartFailure, WalkGoesOnWithTheThreadsItHasAndHandsOutWhatTheSerialWalkDoes) {
    const int started = GetParam();
    const std::vector<MemoryFolder> tree = RandomTree(3, 1500);
    const std::map<std::string, RecordResult> failures = {{"root", IndexUnwritable}};
    MemoryFileSystem serialFileSystem(tree);
    const WalkOutcome serial = Walk(serialFileSystem, Serial(), failures);

    // Short stretches pause and restart the threads often: a failed start must not be tried again.
    LookAheadSettings settings = Overlapping(8, 64, 16, 8);
    settings.startThread = StartFailingAfterSome;
    startsToSucceed = started;
    startsTried = 0;
    MemoryFileSystem slowFileSystem(tree, 50);
    const WalkOutcome overlapping = Walk(slowFileSystem, settings, failures);

    EXPECT_EQ(overlapping.result, serial.result);
    EXPECT_EQ(overlapping.events, serial.events);
    EXPECT_EQ(startsTried.load(), started + 1);
    EXPECT_EQ(slowFileSystem.RequestsFromOtherThreads() > 0, started > 0);
    EXPECT_EQ(slowFileSystem.OpenFolders(), 0U);
    EXPECT_EQ(slowFileSystem.MisusedHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Walk, ThreadStartFailure, testing::Values(0, 1, 5),
                         [](const testing::TestParamInfo<int>& param) {
                             return "AfterThreads" + std::to_string(param.param);
                         });

#ifndef _WIN32
// The stop signals must reach the thread that writes the records, never a helper; the starter's own
// mask, whatever it was, is left as it was.
TEST(HelperThread, RunsWithTheStopSignalsBlockedAndLeavesTheStartersMaskAlone) {
    struct Seen {
        sigset_t mask;
    } seen{};
    const ThreadTask task{[](void* context) { pthread_sigmask(SIG_BLOCK, nullptr, &static_cast<Seen*>(context)->mask); },
                          &seen};
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &usr1, &before);  // a mask of the starter's own, to be kept
    ThreadHandle thread;
    ASSERT_EQ(StartHelperThread(task, thread), 0);
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    JoinHelperThread(thread);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EQ(sigismember(&seen.mask, signal), 1) << signal;
        EXPECT_EQ(sigismember(&after, signal), 0) << signal;
    }
    EXPECT_EQ(sigismember(&seen.mask, SIGUSR1), 1) << "the helper inherits the rest of the starter's mask";
    EXPECT_EQ(sigismember(&after, SIGUSR1), 1);
}
#endif

// ---------------------------------------------------------------------------------------------------
// The tool's own shortages

struct ShortageCase {
    std::string name;
    bool listing;       // the listing of the folder fails, else its procedure file's reading
    std::string path;
    Fault fault;
    std::vector<std::string> events;  // what the walk must hand out
};

void PrintTo(const ShortageCase& shortage, std::ostream* out) { *out << shortage.name; }

// a lies below the patients folder with a subfolder of its own; b beside it.
std::vector<MemoryFolder> ShortageTree() {
    return {
        {{Sub("a", 1), Proc("root"), Sub("b", 2)}},
        {{Sub("deep", 3), Proc("a")}},
        {{Proc("b")}},
        {{Proc("deep")}},
    };
}

const std::vector<std::string> WholeShortageTree = {"root\\a\\deep opened=0 name=deep", "root\\a opened=0 name=a",
                                                    "root opened=0 name=root", "root\\b opened=0 name=b"};

class ToolShortage : public testing::TestWithParam<ShortageCase> {};

// Whether the threads fetched the failing item or the walk did, the outcome is the serial one: a fetch
// that fails once succeeds when made again; one that keeps failing loses what it would have given, and
// says so in the walk's place of the folder.
TEST_P(ToolShortage, IsRetriedOnceThenLosesTheRecordsBelowIt) {
    const ShortageCase& shortage = GetParam();
    for (const bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "with threads" : "serial");
        MemoryFileSystem fileSystem(ShortageTree(), threads ? 50 : 0);
        if (shortage.listing) {
            fileSystem.FailListing(shortage.path, shortage.fault);
        } else {
            fileSystem.FailReading(shortage.path, shortage.fault);
        }
        const WalkOutcome outcome = Walk(fileSystem, threads ? Overlapping(4, 16, 4) : Serial());
        EXPECT_EQ(outcome.events, shortage.events);
        EXPECT_EQ(fileSystem.OpenFolders(), 0U);
        EXPECT_EQ(fileSystem.MisusedHandles(), 0);
    }
}

using FaultKind = Fault::Kind;
INSTANTIATE_TEST_SUITE_P(
    Walk, ToolShortage,
    testing::Values(
        ShortageCase{"ListingShortOnceOfDescriptors", true, "root\\a", {FaultKind::ShortOfDescriptors, 1},
                     WholeShortageTree},
        ShortageCase{"ListingThrowsOnce", true, "root\\a", {FaultKind::ThrowsBadAlloc, 1}, WholeShortageTree},
        ShortageCase{"ReadingShortOnceOfMemory", false, "root\\b", {FaultKind::ShortOfMemory, 1}, WholeShortageTree},
        ShortageCase{"ListingAlwaysShortOfDescriptors",
                     true,
                     "root\\a",
                     {FaultKind::ShortOfDescriptors, -1},
                     {"root\\a lost=1", "root opened=0 name=root", "root\\b opened=0 name=b"}},
        ShortageCase{"ListingAlwaysThrows",
                     true,
                     "root\\a",
                     {FaultKind::ThrowsBadAlloc, -1},
                     {"root\\a lost=2", "root opened=0 name=root", "root\\b opened=0 name=b"}},
        ShortageCase{"PatientsFolderAlwaysShortOfMemory", true, "root", {FaultKind::ShortOfMemory, -1},
                     {"root lost=2"}},
        ShortageCase{"ReadingAlwaysShortOfDescriptors",
                     false,
                     "root\\a",
                     {FaultKind::ShortOfDescriptors, -1},
                     {"root\\a\\deep opened=0 name=deep", "root\\a opened=3", "root opened=0 name=root",
                      "root\\b opened=0 name=b"}},
        ShortageCase{"ReadingAlwaysThrows",
                     false,
                     "root\\a\\deep",
                     {FaultKind::ThrowsBadAlloc, -1},
                     {"root\\a\\deep opened=4", "root\\a opened=0 name=a", "root opened=0 name=root",
                      "root\\b opened=0 name=b"}}),
    [](const testing::TestParamInfo<ShortageCase>& param) { return param.param.name; });

// Folders kept open take the descriptors the threads need: every request then fails for want of them.
// Once the kept folders are closed the walk has all it needs, and hands out the serial walk's records.
TEST(Walk, KeptFoldersThatTakeEveryDescriptorAreClosedAndTheWalkCompletes) {
    const std::vector<MemoryFolder> tree = RandomTree(11, 1500);
    MemoryFileSystem serialFileSystem(tree);
    const WalkOutcome serial = Walk(serialFileSystem, Serial());
    MemoryFileSystem shortFileSystem(tree, 50);
    shortFileSystem.LimitDescriptors(6);
    const WalkOutcome overlapping = Walk(shortFileSystem, Overlapping(8, 256, 64));
    EXPECT_GT(shortFileSystem.ShortagesMet(), 0) << "the kept folders did run the descriptors out";
    EXPECT_EQ(overlapping.events, serial.events);
    EXPECT_EQ(shortFileSystem.OpenFolders(), 0U);
    EXPECT_EQ(shortFileSystem.MisusedHandles(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Broken preconditions of the look-ahead fail at once

struct MisuseCase {
    std::string name;
    void (*misuse)(LookAhead& ahead);
    std::string failure;  // what the failed check says
};

void PrintTo(const MisuseCase& misuse, std::ostream* out) { *out << misuse.name; }

// a and b are empty folders around the patients folder's own procedure file.
std::vector<MemoryFolder> MisuseTree() { return {{{Sub("a", 1), Proc("root"), Sub("b", 2)}}, {}, {}}; }

// The patients folder awaited, and its first item, the empty folder a, awaited and released; returns a.
FetchItem* WithAReleased(LookAhead& ahead) {
    ahead.Await(ahead.Root(), "root");
    FetchItem* a = ahead.NextChild(ahead.Root());
    ahead.Await(*a, "root\\a");
    ahead.Release(*a);
    return a;
}

class LookAheadMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(LookAheadMisuse, FailsAtOnce) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are off in this build";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const MisuseCase& misuse = GetParam();
    EXPECT_DEATH(
        {
            MemoryFileSystem fileSystem(MisuseTree());
            LookAhead ahead(fileSystem, "root", Serial());
            misuse.misuse(ahead);
        },
        misuse.failure);
    // The same walk, used rightly, goes through: the death above is the misuse's alone.
    MemoryFileSystem fileSystem(MisuseTree());
    LookAhead ahead(fileSystem, "root", Serial());
    WithAReleased(ahead);
}

INSTANTIATE_TEST_SUITE_P(
    Walk, LookAheadMisuse,
    testing::Values(
        MisuseCase{"AwaitedTwice",
                   [](LookAhead& ahead) {
                       ahead.Await(ahead.Root(), "root");
                       ahead.Await(ahead.Root(), "root");
                   },
                   "awaited once"},
        MisuseCase{"AwaitedWithTheParentsPath",
                   [](LookAhead& ahead) {
                       ahead.Await(ahead.Root(), "root");
                       ahead.Await(*ahead.NextChild(ahead.Root()), "root");
                   },
                   "path of the item's folder"},
        MisuseCase{"AwaitedWithAnotherPath", [](LookAhead& ahead) { ahead.Await(ahead.Root(), "elsewhere"); },
                   "path of the item's folder"},
        MisuseCase{"AwaitedFromAnotherThread",
                   [](LookAhead& ahead) { std::thread([&ahead] { ahead.Await(ahead.Root(), "root"); }).join(); },
                   "walk's thread"},
        MisuseCase{"ReleasedBeforeItWasAwaited", [](LookAhead& ahead) { ahead.Release(ahead.Root()); },
                   "after it was awaited"},
        MisuseCase{"ReleasedTwice", [](LookAhead& ahead) { ahead.Release(*WithAReleased(ahead)); }, "released once"},
        MisuseCase{"FolderReleasedBeforeItsItem",
                   [](LookAhead& ahead) {
                       ahead.Await(ahead.Root(), "root");
                       ahead.Await(*ahead.NextChild(ahead.Root()), "root\\a");
                       ahead.Release(ahead.Root());
                   },
                   "every item of it was made and released"},
        MisuseCase{"FolderReleasedBeforeAllItsItemsWereMade",
                   [](LookAhead& ahead) {
                       WithAReleased(ahead);
                       ahead.Release(ahead.Root());
                   },
                   "every item of it was made and released"},
        MisuseCase{"ItemsOfAFolderNotAwaited", [](LookAhead& ahead) { ahead.NextChild(ahead.Root()); },
                   "listing the walk awaited"},
        MisuseCase{"ItemsOfAReleasedFolder", [](LookAhead& ahead) { ahead.NextChild(*WithAReleased(ahead)); },
                   "listing the walk awaited"},
        MisuseCase{"ItemsOfAProcedureFile",
                   [](LookAhead& ahead) {
                       WithAReleased(ahead);
                       FetchItem* file = ahead.NextChild(ahead.Root());
                       ahead.Await(*file, "root");
                       ahead.NextChild(*file);
                   },
                   "listing the walk awaited"}),
    [](const testing::TestParamInfo<MisuseCase>& param) { return param.param.name; });

}  // namespace
