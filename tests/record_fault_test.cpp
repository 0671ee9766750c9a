// Faults inside the tool's own writing of the index, made to happen on every run by a preloaded hook:
// a write that stops half-way followed by cut-backs that fail, and memory that runs out at any
// allocation. Whatever happens, no line of the index is glued to part of another, and the run ends
// with status 3 rather than an abort.

#include "tree_case.h"

namespace tree_case {
namespace {

constexpr std::string_view HooksAreLinuxs = "the preloaded fault acts on Linux's system calls and C++ runtime";
constexpr std::string_view MemoryLine = "rebuild_kzpatient_vxb: out of memory; records are missing from the index\n";

template <typename Case>
std::string NameOfCase(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// ---------------------------------------------------------------------------------------------------
// A record written part-way, its cut-back failing: no later record is appended until the cut-back
// succeeds

struct CutBackCase {
    std::string name;
    std::string faultOn;     // KZ_FAULT_ON: "write:N" or "close:N", N counting the index's writes or closes
    int failedCutBacks = 0;  // how many cut-backs fail after the fault
    std::vector<int> kept;   // the records (1 to 4) the index holds afterwards, in order
    bool halfOfSecondLeft = false;  // the first half of record 2 stays at the end: every cut-back failed
    int notWritten = 0;             // how many "could not write" messages
    std::string oldIndex{};         // the index before the run; empty: none
};

void PrintTo(const CutBackCase& cutCase, std::ostream* out) { *out << cutCase.name; }

class FailedCutBack : public CaseFolder, public testing::WithParamInterface<CutBackCase> {};

TEST_P(FailedCutBack, NoRecordIsGluedToPartOfAnother) {
    const CutBackCase& expected = GetParam();
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << HooksAreLinuxs;
    }
    const std::array<std::string, 4> tags = {"one", "two", "three", "four"};
    std::vector<TreeItem> tree;
    std::array<std::string, 4> records;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const std::string folder = "PT" + std::to_string(i + 1);
        tree.push_back(Procedure("Patients/" + folder, tags[i]));
        records[i] = Record(tags[i], "\\" + folder);
    }
    if (!expected.oldIndex.empty()) {
        tree.push_back(File("out.vxb", expected.oldIndex));
    }
    ASSERT_NO_FATAL_FAILURE(Build(tree));
    RunOptions options;
    options.environment = {std::string("LD_PRELOAD=") + KZ_WRITE_FAULT_HOOK, "KZ_FAULT_FILE=out.vxb",
                           "KZ_FAULT_ON=" + expected.faultOn,
                           "KZ_FAULT_CUTBACKS=" + std::to_string(expected.failedCutBacks),
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    const RunResult result = Run(PatientsToOut, options);
    ASSERT_EQ(result.trouble, "");
    std::string index;
    for (const int kept : expected.kept) {
        index += records[static_cast<std::size_t>(kept - 1)];
    }
    if (expected.halfOfSecondLeft) {
        index += records[1].substr(0, records[1].size() / 2);
    }
    EXPECT_EQ(Contents("out.vxb"), index);
    EXPECT_EQ(result.output, Times(expected.notWritten, CannotWrite("out.vxb")));
    EXPECT_EQ(result.status, 3);
}

std::vector<CutBackCase> CutBackCases() {
    return {
        // The next record cuts the half line off before it is appended.
        {"WriteCutBackFailsOnceThenSucceeds", "write:2", 1, {1, 3, 4}, false, 1},
        // Each record that finds the half line still there is lost, until a cut-back succeeds.
        {"WriteCutBackFailsTwiceThenSucceeds", "write:2", 2, {1, 4}, false, 2},
        // The half line stays, but nothing is ever written after it.
        {"WriteCutBackKeepsFailing", "write:2", 100, {1}, true, 3},
        // The first record of the run: the index is cut back to empty, not to the old index's length.
        {"FirstRecordCutBackFailsOnce", "write:1", 1, {2, 3, 4}, false, 1, "an^old^record\r\n"},
        // A close that fails after the line went out: the cut-back by path fails, the next record's
        // succeeds, and the line that may be incomplete is gone.
        {"CloseFailsCutBackFailsOnce", "close:2", 1, {1, 3, 4}, false, 1},
    };
}

INSTANTIATE_TEST_SUITE_P(IndexWriteFault, FailedCutBack, testing::ValuesIn(CutBackCases()), NameOfCase<CutBackCase>);

// ---------------------------------------------------------------------------------------------------
// Memory that runs out at each allocation of a run in turn: the run ends with status 3 and the memory
// line, never an abort, and the index holds whole records of a full run only

struct AllocationCase {
    std::string name;
    bool everyLaterFails = false;  // once one allocation fails, all later ones do too
};

void PrintTo(const AllocationCase& allocationCase, std::ostream* out) { *out << allocationCase.name; }

class AllocationFailure : public CaseFolder, public testing::WithParamInterface<AllocationCase> {};

// The lines of text, each with its CR LF; a last piece without one is a line of its own.
std::vector<std::string> IndexLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find(CrLf, start);
        const std::size_t next = end == std::string::npos ? text.size() : end + CrLf.size();
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

// "" when every line of index is a line of the full run's index, in the same order.
std::string NotWholeRecordsOf(const std::string& full, const std::string& index) {
    const std::vector<std::string> fullLines = IndexLines(full);
    auto next = fullLines.begin();
    for (const std::string& line : IndexLines(index)) {
        next = std::find(next, fullLines.end(), line);
        if (next == fullLines.end()) {
            return "the index holds a line no full run writes there: " + line;
        }
        ++next;
    }
    return "";
}

TEST_P(AllocationFailure, EndsWithStatusThreeAndWholeRecords) {
    const AllocationCase& allocation = GetParam();
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << HooksAreLinuxs;
    }
    // Records, messages, a nested folder and a folder without a procedure file: the run allocates for
    // each of them.
    Values withoutPhone = Complete("two");
    withoutPhone.erase("PatientPhone");
    ASSERT_NO_FATAL_FAILURE(Build({Procedure("Patients/PT1", "one"), Procedure("Patients/PT2", withoutPhone),
                                   Procedure("Patients/PT2/Visit", "visit"), Folder("Patients/Empty"),
                                   Procedure("Patients/PT3", "three")}));
    const RunResult full = Run(PatientsToOut);
    ASSERT_EQ(full.trouble, "");
    ASSERT_EQ(full.status, 0);
    const std::string fullIndex = Contents("out.vxb").value_or("");
    ASSERT_EQ(IndexLines(fullIndex).size(), 4U);

    // Every allocation of the run in turn, until one beyond the run's last lets it finish.
    constexpr int MostAllocations = 20000;
    int endedShort = 0;
    int failAt = 1;
    for (; failAt <= MostAllocations; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
        std::filesystem::remove(At("out.vxb"));
        RunOptions options;
        options.captureErrors = true;
        options.environment = {std::string("LD_PRELOAD=") + KZ_ALLOCATION_FAULT_HOOK,
                               "KZ_FAIL_ALLOCATION=" + std::to_string(failAt),
                               std::string("KZ_FAIL_ALLOCATIONS_AFTER=") + (allocation.everyLaterFails ? "1" : "0"),
                               "ASAN_OPTIONS=verify_asan_link_order=0"};
        const RunResult result = Run(PatientsToOut, options);
        ASSERT_EQ(result.trouble, "");
        const std::string index = Contents("out.vxb").value_or("");
        if (result.status == 0) {
            ASSERT_EQ(index, fullIndex);
            ASSERT_EQ(result.errors, "");
            break;
        }
        ++endedShort;
        ASSERT_EQ(result.status, 3);
        ASSERT_EQ(result.errors, MemoryLine);
        ASSERT_EQ(NotWholeRecordsOf(fullIndex, index), "");
    }
    std::cout << "[ memory   ] " << allocation.name << ": " << endedShort << " runs ended short of memory, "
              << "the run's allocations " << failAt - 1 << "\n";
    EXPECT_LE(failAt, MostAllocations) << "no run got past its allocations";
    EXPECT_GT(endedShort, 0);
}

std::vector<AllocationCase> AllocationCases() { return {{"OneAllocationFails", false}, {"EveryLaterFails", true}}; }

INSTANTIATE_TEST_SUITE_P(OutOfMemory, AllocationFailure, testing::ValuesIn(AllocationCases()),
                         NameOfCase<AllocationCase>);

}  // namespace
}  // namespace tree_case
