// Runs that are interrupted, limited or overlapped from outside: stop signals, a file size limit, a
// standard output that cannot be written, and a second run over the same index. Whatever happens, the
// index holds only whole records, each exactly as a full run writes it.

#include <sys/file.h>
#include <sys/ioctl.h>

#include <atomic>
#include <iostream>
#include <random>
#include <thread>

#include "tree_case.h"

namespace tree_case {
namespace {

constexpr std::string_view LinuxSignals = "signals and resource limits are Linux's";
constexpr std::string_view WineFileSizeLimit = "a file size limit stops Wine itself before the tool";
constexpr std::string_view LostMessagesNotice =
    "rebuild_kzpatient_vxb: some messages could not be written to standard output\n";

template <typename Case>
std::string NameOfCase(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

TreeCase LinuxOnly(std::string_view why, TreeCase treeCase) {
    treeCase.name = "LinuxOnly" + treeCase.name;
    treeCase.linuxOnly = std::string(why);
    return treeCase;
}

// ---------------------------------------------------------------------------------------------------
// A file size limit at its default signal, as "ulimit -f" sets it in a shell: a failed write, not the
// end of the run

std::vector<TreeCase> FileSizeSignalCases() {
    Values longValues = Complete("long");
    longValues["PatientName"] = std::string(3000, 'p');
    const std::vector<TreeItem> shortLongShort = {Procedure("Patients/0001", "first"),
                                                  Procedure("Patients/PT1", longValues),
                                                  Procedure("Patients/PT2", "two")};
    const std::string first = Record("first", "\\0001");
    const std::string two = Record("two", "\\PT2");
    std::vector<TreeCase> cases;
    // The limit falls inside the long record: it is cut back and the walk goes on.
    TreeCase insideRecord{.name = "SizeLimitInsideARecordCutsItBack",
                          .tree = shortLongShort,
                          .args = PatientsToOut,
                          .status = 3,
                          .output = CannotWrite("out.vxb"),
                          .files = {{"out.vxb", first + two}}};
    insideRecord.options.fileSizeLimit = static_cast<rlim_t>(first.size() + 1000);
    insideRecord.options.fileSizeSignalAtDefault = true;
    cases.push_back(LinuxOnly(WineFileSizeLimit, insideRecord));
    // "ulimit -f 0": the old index is emptied, as at every run's first record, and nothing fits.
    TreeCase nothingFits{.name = "SizeLimitZeroNoRecordFits",
                         .tree = shortLongShort + File("out.vxb", "an^old^record\r\n"),
                         .args = PatientsToOut,
                         .status = 3,
                         .output = Times(3, CannotWrite("out.vxb")),
                         .files = {{"out.vxb", ""}}};
    nothingFits.options.fileSizeLimit = 0;
    nothingFits.options.fileSizeSignalAtDefault = true;
    cases.push_back(LinuxOnly(WineFileSizeLimit, nothingFits));
    return cases;
}

INSTANTIATE_TEST_SUITE_P(FileSizeSignal, TreeRun, testing::ValuesIn(FileSizeSignalCases()), CaseName);

// ---------------------------------------------------------------------------------------------------
// A standard output that cannot be written: the rebuild goes on, and one line on standard error says
// that messages were lost

struct OutputCase {
    std::string name;
    StandardOutput output = StandardOutput::Captured;
    std::vector<TreeItem> tree;
    std::vector<std::string> args;
    int status = 0;
    std::optional<std::string> index;  // the bytes of out.vxb afterwards; nothing: it must not exist
    bool lossNoticed = false;
};

void PrintTo(const OutputCase& outputCase, std::ostream* out) { *out << outputCase.name; }

class OutputRun : public CaseFolder, public testing::WithParamInterface<OutputCase> {};

TEST_P(OutputRun, RebuildsAndNoticesLostMessages) {
    const OutputCase& expected = GetParam();
    ASSERT_NO_FATAL_FAILURE(Build(expected.tree));
    RunOptions options;
    options.output = expected.output;
    options.captureErrors = true;
    const RunResult result = Run(expected.args, options);
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, expected.status);
    EXPECT_EQ(Contents("out.vxb"), expected.index);
    EXPECT_EQ(result.errors, expected.lossNoticed ? std::string(LostMessagesNotice) : std::string());
}

std::vector<OutputCase> OutputCases() {
    // Three folders, the middle one lacking a key, so that the run has a message to write.
    Values withoutPhone = Complete("two");
    withoutPhone.erase("PatientPhone");
    const std::vector<TreeItem> tree = {Procedure("Patients/PT1", "one"), Procedure("Patients/PT2", withoutPhone),
                                        Procedure("Patients/PT3", "three")};
    const std::string index = Record("one", "\\PT1") + RecordOf(withoutPhone, "\\PT2") + Record("three", "\\PT3");
    const std::vector<TreeItem> quietTree = {Procedure("Patients/PT1", "one"), Procedure("Patients/PT2", "two")};
    const std::string quietIndex = Record("one", "\\PT1") + Record("two", "\\PT2");
    return {
        // The messages arrive: nothing to notice.
        {"MessagesWritten", StandardOutput::Captured, tree, PatientsToOut, 0, index, false},
        // Piped into a reader that has gone (like "| head -c 0").
        {"ReaderGone", StandardOutput::ReaderGone, tree, PatientsToOut, 0, index, true},
        // A run with nothing to say has lost nothing.
        {"ReaderGoneQuietRun", StandardOutput::ReaderGone, quietTree, PatientsToOut, 0, quietIndex, false},
        {"ReaderGoneUsage", StandardOutput::ReaderGone, tree, {"-h"}, 99, std::nullopt, true},
        // A lost record still ends the run with status 3 when the messages are lost as well.
        {"ReaderGoneIndexIsAFolder", StandardOutput::ReaderGone, tree, {"Patients", "Patients"}, 3, std::nullopt, true},
        {"FullOutput", StandardOutput::Full, tree, PatientsToOut, 0, index, true},
        // With descriptor 1 closed, no file the tool opens may take its place and catch the messages.
        {"ClosedOutput", StandardOutput::Closed, tree, PatientsToOut, 0, index, true},
    };
}

INSTANTIATE_TEST_SUITE_P(StandardOutputTrouble, OutputRun, testing::ValuesIn(OutputCases()), NameOfCase<OutputCase>);

// ---------------------------------------------------------------------------------------------------
// Trees of long records, each longer than two pages, so that writing one takes several steps of the
// file system and a signal can come between them

struct LongRecordTree {
    std::vector<TreeItem> items;
    std::string index;                   // what a full run writes
    std::vector<std::size_t> lineEnds;  // the index's length after each record
};

// count folders P0000... with records of 8 to 13 KB: all thirteen values long, each short enough to be
// taken whole from its line, their lengths spread so that no two records are alike.
LongRecordTree MakeLongRecordTree(int count) {
    LongRecordTree tree;
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        const std::string name = "P" + std::string(4 - std::min<std::size_t>(4, number.size()), '0') + number;
        Values values;
        for (std::size_t key = 0; key < Keys.size(); ++key) {
            const std::size_t length = 620 + (static_cast<std::size_t>(i) * 131 + key * 97) % 330;
            values[std::string(Keys[key])] = std::string(length, static_cast<char>('a' + (i + static_cast<int>(key)) % 26));
        }
        tree.items.push_back(Procedure("Patients/" + name, values));
        tree.index += RecordOf(values, "\\" + name);
        tree.lineEnds.push_back(tree.index.size());
    }
    return tree;
}

// "" when index is the first n whole records of a full run for some n; otherwise where it goes wrong.
std::string WholeRecordsTrouble(const LongRecordTree& tree, const std::optional<std::string>& index) {
    const std::string written = index.value_or("");
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(written.begin(), written.end(), tree.index.begin(), tree.index.end()).first - written.begin());
    if (same < written.size()) {
        return "the index differs from a full run's at byte " + std::to_string(same) + " of " +
               std::to_string(written.size());
    }
    if (!written.empty() && std::find(tree.lineEnds.begin(), tree.lineEnds.end(), written.size()) == tree.lineEnds.end()) {
        return "the index ends inside a record, after " + std::to_string(written.size()) + " bytes";
    }
    return "";
}

// "" when index is exactly what a full run writes; otherwise how it differs, briefly: the records are
// too long for a readable diff.
std::string FullIndexTrouble(const LongRecordTree& tree, const std::optional<std::string>& index) {
    if (!index) {
        return "there is no index";
    }
    if (*index == tree.index) {
        return "";
    }
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(index->begin(), index->end(), tree.index.begin(), tree.index.end()).first - index->begin());
    const auto record = std::upper_bound(tree.lineEnds.begin(), tree.lineEnds.end(), same) - tree.lineEnds.begin();
    return "the index holds " + std::to_string(index->size()) + " bytes, a full run's " +
           std::to_string(tree.index.size()) + "; they part at byte " + std::to_string(same) + ", in record " +
           std::to_string(record + 1) + " of " + std::to_string(tree.lineEnds.size());
}

// ---------------------------------------------------------------------------------------------------
// A stop signal at a random moment: the run ends by that signal, and the index holds whole records

struct StopSignalCase {
    std::string name;
    int signal = 0;
    int runs = 0;
};

void PrintTo(const StopSignalCase& stopCase, std::ostream* out) { *out << stopCase.name; }

class StopSignalRun : public CaseFolder, public testing::WithParamInterface<StopSignalCase> {};

TEST_P(StopSignalRun, EndsBySignalWithWholeRecordsOnly) {
    const StopSignalCase& stop = GetParam();
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << LinuxSignals;
    }
    const LongRecordTree tree = MakeLongRecordTree(300);
    ASSERT_NO_FATAL_FAILURE(Build(tree.items));

    // Undisturbed runs give the index to compare with and how long a run takes here: the fastest of
    // three, so that the signals come while a run lasts even when the machine is busy.
    std::vector<std::chrono::steady_clock::duration> runTimes;
    for (int run = 0; run < 3; ++run) {
        const auto before = std::chrono::steady_clock::now();
        const RunResult full = Run(PatientsToOut);
        runTimes.push_back(std::chrono::steady_clock::now() - before);
        ASSERT_EQ(full.trouble, "");
        ASSERT_EQ(full.status, 0);
        ASSERT_EQ(FullIndexTrouble(tree, Contents("out.vxb")), "");
    }

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Up to 80% of a run: late enough to find the tool writing, early enough that few find it ending.
    std::uniform_int_distribution<long long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(*std::min_element(runTimes.begin(), runTimes.end()))
                   .count() * 8 / 10);
    int sent = 0;
    int endedBySignal = 0;
    int endedPartWritten = 0;  // runs ended with some records written, but not all
    int finishedAnyway = 0;    // runs that ran to their end though the signal came while they ran
    int cutRecords = 0;        // runs whose index is not whole records of a full run
    std::string firstCut;
    for (int run = 0; run < stop.runs; ++run) {
        std::filesystem::remove(At("out.vxb"));
        RunOptions options;
        options.signalLater = SignalLater{stop.signal, std::chrono::microseconds(moment(random))};
        const RunResult result = Run(PatientsToOut, options);
        ASSERT_EQ(result.trouble, "") << "run " << run;
        const std::optional<std::string> index = Contents("out.vxb");
        sent += result.signalSent ? 1 : 0;
        // Counted rather than stopped at, so that the count tells how often signals meet a write.
        if (const std::string trouble = WholeRecordsTrouble(tree, index); !trouble.empty()) {
            if (firstCut.empty()) {
                firstCut.append("run ").append(std::to_string(run)).append(": ").append(trouble);
            }
            ++cutRecords;
            continue;
        }
        if (result.signal == stop.signal) {
            ++endedBySignal;
            endedPartWritten += index && !index->empty() && *index != tree.index ? 1 : 0;
        } else {
            // Ended by itself: then it wrote every record.
            ASSERT_EQ(result.status, 0) << "run " << run;
            ASSERT_EQ(FullIndexTrouble(tree, index), "") << "run " << run;
            finishedAnyway += result.signalSent ? 1 : 0;
        }
    }
    std::cout << "[ signals  ] " << stop.name << ": " << stop.runs << " runs, " << sent << " signalled while running, "
              << endedBySignal << " ended by the signal, " << endedPartWritten << " of them part-way through the index, "
              << cutRecords << " left part of a record\n";
    EXPECT_EQ(cutRecords, 0) << firstCut;
    // The signal must end the run. The runner sends none to a process already ending, but the process
    // can begin to end between that look and the signal, so two may finish; a tool that kept a held
    // signal, or ignored it, lets far more through.
    EXPECT_GE(sent, stop.runs / 4) << "too few signals came while the tool ran to tell anything";
    EXPECT_LE(finishedAnyway, 2) << "runs went on to their end after the signal";
}

std::vector<StopSignalCase> StopSignalCases() {
    return {{"Terminate", SIGTERM, 100}, {"Interrupt", SIGINT, 50}, {"HangUp", SIGHUP, 50}};
}

INSTANTIATE_TEST_SUITE_P(StopSignals, StopSignalRun, testing::ValuesIn(StopSignalCases()), NameOfCase<StopSignalCase>);

// ---------------------------------------------------------------------------------------------------
// The tool started by hand, for the cases that must act on it while it runs: its standard output goes
// to a file, as a scheduled task's does

// Starts the tool in folder with args, standard output to the file outputPath, standard error to the
// test's own. Returns the process, or -1.
pid_t StartTool(const std::string& folder, const std::vector<std::string>& args, const std::string& outputPath) {
    std::vector<std::string> words = ToolCommand();
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(), [](std::string& word) { return word.data(); });
    const pid_t child = fork();
    if (child != 0) {
        return child;
    }
    // Only async-signal-safe calls between fork and exec; the stop signals at their defaults, as a
    // shell starts a program.
    for (const int reset : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        static_cast<void>(signal(reset, SIG_DFL));
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (input < 0 || output < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
        chdir(folder.c_str()) != 0) {
        _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(127);
}

// The wait status of process once it ends within limit; nothing (and the process killed) otherwise.
std::optional<int> AwaitEnd(pid_t process, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t waited = waitpid(process, &status, WNOHANG);
        if (waited == process) {
            return status;
        }
        if (waited < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(process, SIGKILL);
            while (waitpid(process, &status, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// True while process is inside a write system call, as /proc tells it.
bool InWrite(pid_t process) {
    std::ifstream current("/proc/" + std::to_string(process) + "/syscall");
    long number = -1;
    current >> number;
    return current && number == SYS_write;
}

// ---------------------------------------------------------------------------------------------------
// A second stop while the first waits for a record that cannot be written: the index is a pipe whose
// reader has stopped reading, so the record's write never ends

struct SecondStopCase {
    std::string name;
    int first = 0;
    int second = 0;  // ends the run, by this very signal
};

void PrintTo(const SecondStopCase& stopCase, std::ostream* out) { *out << stopCase.name; }

class SecondStop : public CaseFolder, public testing::WithParamInterface<SecondStopCase> {};

TEST_P(SecondStop, EndsTheRunAtOnceWhileARecordWaits) {
    const SecondStopCase& stop = GetParam();
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << LinuxSignals;
    }
    // Records of 8 KB and more: a few fill the pipe, and the write of the next one waits.
    ASSERT_NO_FATAL_FAILURE(Build(MakeLongRecordTree(40).items + Fifo("out.vxb")));
    const int reader = open(At("out.vxb").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    const pid_t tool = StartTool(At(""), PatientsToOut, At("log"));
    ASSERT_GT(tool, 0) << std::strerror(errno);

    // The tool asleep in a write while the pipe holds the same bytes as a moment before: it is inside a
    // record's write that cannot go on. (The pipe is as full as its writes make it, which may leave
    // its last bytes free.)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int held = 0;
    int heldBefore = -1;
    while (!(InWrite(tool) && held == heldBefore && held > 0) && std::chrono::steady_clock::now() < deadline) {
        heldBefore = held;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(ioctl(reader, FIONREAD, &held), 0) << std::strerror(errno);
    }
    ASSERT_TRUE(InWrite(tool) && held > 0) << "the tool did not come to wait in a write of the pipe";
    ASSERT_EQ(kill(tool, stop.first), 0);
    // The first stop waits for the record; the run must still be there for the second to mean anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(tool, &status, WNOHANG), 0) << "the first stop did not wait for the record";
    ASSERT_EQ(kill(tool, stop.second), 0);
    // Generous, so that a busy machine does not fail the case: without the second stop ending the run,
    // it would wait as long as the reader does.
    const std::optional<int> ended = AwaitEnd(tool, std::chrono::seconds(5));
    close(reader);
    ASSERT_TRUE(ended.has_value()) << "the run did not end after the second stop";
    EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == stop.second)
        << "wait status " << *ended << ", expected the end by signal " << stop.second;
}

std::vector<SecondStopCase> SecondStopCases() {
    return {{"TerminateTwice", SIGTERM, SIGTERM},
            {"TerminateThenInterrupt", SIGTERM, SIGINT},
            {"HangUpThenTerminate", SIGHUP, SIGTERM}};
}

INSTANTIATE_TEST_SUITE_P(SecondStopSignal, SecondStop, testing::ValuesIn(SecondStopCases()),
                         NameOfCase<SecondStopCase>);

// ---------------------------------------------------------------------------------------------------
// A run killed where no program can react (SIGKILL) with its output redirected: every record in the
// index has its messages in the log

using KilledRun = CaseFolder;

// The Windows build too: under Wine it is one Linux process, and SIGKILL ends it as TerminateProcess
// (a scheduled task's time limit) would, with nothing run on its way out.
TEST_F(KilledRun, LogCoversEveryRecordInTheIndex) {
    // Every third folder lacks a key: a record with messages, and two without, whose lines need no
    // message to be written out first.
    constexpr int Folders = 600;
    std::vector<TreeItem> tree;
    std::vector<std::string> lacking;  // by folder: the message its record needs in the log, or ""
    std::string fullIndex;
    for (int i = 0; i < Folders; ++i) {
        const std::string name = "P" + std::to_string(1000 + i);
        Values values = Complete(name);
        if (i % 3 == 0) {
            values.erase("PatientPhone");
        }
        tree.push_back(Procedure("Patients/" + name, values));
        fullIndex += RecordOf(values, "\\" + name);
        lacking.push_back(i % 3 == 0 ? NotFound("PatientPhone", "Patients\\" + name, 1) : std::string());
    }
    ASSERT_NO_FATAL_FAILURE(Build(tree));
    std::vector<std::chrono::steady_clock::duration> runTimes;
    for (int run = 0; run < 3; ++run) {
        const auto before = std::chrono::steady_clock::now();
        const RunResult full = Run(PatientsToOut);
        runTimes.push_back(std::chrono::steady_clock::now() - before);
        ASSERT_EQ(full.trouble, "");
        ASSERT_EQ(full.status, 0);
        ASSERT_EQ(Contents("out.vxb"), fullIndex);
    }

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(*std::min_element(runTimes.begin(), runTimes.end()))
               .count());
    // Fewer under Wine, whose every start takes a good part of a second.
    const int Runs = TestingWindowsBuild() ? 40 : 100;
    int killedPartWay = 0;  // runs killed with some records in the index, but not all
    int uncovered = 0;      // runs whose index holds a record whose messages are not in the log
    std::string firstUncovered;
    for (int run = 0; run < Runs; ++run) {
        std::filesystem::remove(At("out.vxb"));
        const pid_t tool = StartTool(At(""), PatientsToOut, At("log"));
        ASSERT_GT(tool, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(tool, SIGKILL);
        ASSERT_TRUE(AwaitEnd(tool, HangGuard).has_value());
        const std::string index = Contents("out.vxb").value_or("");
        const std::string log = Contents("log").value_or("");
        // Whole lines only: SIGKILL may cut the last one.
        const std::size_t records = static_cast<std::size_t>(std::count(index.begin(), index.end(), '\n'));
        killedPartWay += records > 0 && records < Folders ? 1 : 0;
        for (std::size_t record = 0; record < records; ++record) {
            if (!lacking[record].empty() && log.find(lacking[record]) == std::string::npos) {
                if (firstUncovered.empty()) {
                    firstUncovered = "run " + std::to_string(run) + ": the index holds " + std::to_string(records) +
                                     " records, the log lacks the message of record " + std::to_string(record + 1);
                }
                ++uncovered;
                break;
            }
        }
    }
    std::cout << "[ killed   ] " << Runs << " runs killed, " << killedPartWay << " part-way through the index, "
              << uncovered << " with a record whose messages are not in the log\n";
    EXPECT_EQ(uncovered, 0) << firstUncovered;
    EXPECT_GE(killedPartWay, Runs / 8) << "too few kills came while the tool wrote to tell anything";
}

// ---------------------------------------------------------------------------------------------------
// Two runs over the same index: the later waits for the earlier, so the index holds each record once

using OverlappingRuns = CaseFolder;

TEST_F(OverlappingRuns, TwoRunsStartedTogetherWriteEachRecordOnce) {
    const LongRecordTree tree = MakeLongRecordTree(150);
    ASSERT_NO_FATAL_FAILURE(Build(tree.items));
    // Several rounds, so that the two runs are sure to overlap in some.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RunResult results[2];
        std::thread other([&] { results[1] = Run(PatientsToOut); });
        results[0] = Run(PatientsToOut);
        other.join();
        for (const RunResult& result : results) {
            ASSERT_EQ(result.trouble, "");
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.output, "");
        }
        ASSERT_EQ(FullIndexTrouble(tree, Contents("out.vxb")), "");
    }
}

// A run that meets the lock of another waits for it, leaving the index alone, then rebuilds it.
struct HeldLockCase {
    std::string name;
    std::vector<std::string> args;
    std::string lockedFolder;  // the folder the other run holds the lock of
    std::string index;         // where the index lies
    bool waits = true;
    int status = 0;
};

void PrintTo(const HeldLockCase& lockCase, std::ostream* out) { *out << lockCase.name; }

class HeldLock : public CaseFolder, public testing::WithParamInterface<HeldLockCase> {};

TEST_P(HeldLock, RunWaitsForTheLockThenRebuilds) {
    const HeldLockCase& expected = GetParam();
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "the lock the test takes here is Linux's; the Windows build uses a named mutex";
    }
    const std::string oldIndex = "an^old^record^\"\\Gone\"\r\n";
    ASSERT_NO_FATAL_FAILURE(Build({Procedure("Patients/PT1", "one"), File(expected.index, oldIndex)}));
    const int lockedFolder = open(At(expected.lockedFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lockedFolder, 0) << std::strerror(errno);
    ASSERT_EQ(flock(lockedFolder, LOCK_EX), 0) << std::strerror(errno);

    RunResult result;
    std::atomic<bool> ended = false;
    std::thread run([&] {
        result = Run(expected.args);
        ended = true;
    });
    if (expected.waits) {
        // While the other run lasts, the tool waits and the index keeps its bytes.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(ended) << "the tool ran while another run held the lock";
        EXPECT_EQ(Contents(expected.index), oldIndex);
    } else {
        // A tool that waited here would be ended by the hang guard.
        run.join();
    }
    close(lockedFolder);
    if (run.joinable()) {
        run.join();
    }
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, expected.status);
    EXPECT_EQ(Contents(expected.index), expected.waits ? Record("one", "\\PT1") : oldIndex);
}

std::vector<HeldLockCase> HeldLockCases() {
    return {
        {"IndexInWorkingFolder", PatientsToOut, ".", "out.vxb"},
        // The folder is found in the letter case it has on disk, and so is its lock.
        {"IndexFolderNamedInOtherLetterCase", {"Patients", "INDEX\\out.vxb"}, "Index", "Index/out.vxb"},
        {"UsageTakesNoLock", {"-h", "out.vxb"}, ".", "out.vxb", false, 99},
    };
}

INSTANTIATE_TEST_SUITE_P(RunLock, HeldLock, testing::ValuesIn(HeldLockCases()), NameOfCase<HeldLockCase>);

}  // namespace
}  // namespace tree_case
