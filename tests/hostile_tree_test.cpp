// Hostile trees end to end: the trees and files that years of use on many machines leave behind, some
// damaged, some merely strange. Whatever the tool meets it must end, say what it could not do and write
// an index of whole, correct lines, so every case states the exact index, output and exit status.
//
// Cases named LinuxOnly need what only Linux has (FIFOs, sockets, devices, resource limits, Linux's
// longest path, names that are no valid file names on Windows); runs of the Windows build skip them
// and say why.

#include <dirent.h>

#include <algorithm>
#include <climits>

#include "tree_case.h"

namespace tree_case {
namespace {

// Marks a case that only Linux can stage, with the reason a Windows-build run gives for skipping it.
TreeCase LinuxOnly(std::string_view why, TreeCase treeCase) {
    treeCase.name = "LinuxOnly" + treeCase.name;
    treeCase.linuxOnly = std::string(why);
    return treeCase;
}

constexpr std::string_view LinuxFileKinds = "FIFOs, sockets and devices are Linux's own kinds of file";
constexpr std::string_view WineFileSizeLimit = "a file size limit stops Wine itself before the tool";
constexpr std::string_view WindowsPathLimit = "the paths pass the 260-character path limit of Windows";

// ---------------------------------------------------------------------------------------------------
// Folder links

std::vector<TreeCase> LinkCases() {
    std::vector<TreeCase> cases;
    // Up leads above the patients folder: that folder is not on the branch, so it is walked, and the
    // cycle is cut one level further in, where Up\Patients is the patients folder again.
    cases.push_back(
        {"LinkAbovePatientsFolderIsCutWhereTheCycleCloses",
         {Procedure("Patients/PT1", "one"), Link("Patients/PT1/Up", "../.."), Procedure("Elsewhere", "far")},
         PatientsToOut,
         0,
         "",
         {{"out.vxb", Record("one", "\\PT1") + Record("far", "\\PT1\\Up\\Elsewhere")}}});
    // Each of two sibling folders links to the other: each is walked once more below its sibling,
    // and cut there, since it is on that branch already.
    cases.push_back(
        {"SiblingFoldersLinkingToEachOtherAreEachWalkedOncePerBranch",
         {Procedure("Patients/A", "a"), Link("Patients/A/ToB", "../B"), Procedure("Patients/B", "b"),
          Link("Patients/B/ToA", "../A")},
         PatientsToOut,
         0,
         "",
         {{"out.vxb", Record("a", "\\A") + Record("b", "\\A\\ToB") + Record("b", "\\B") + Record("a", "\\B\\ToA")}}});
    // A link named like the procedure file that leads to its own folder is a folder already on the
    // branch: no record, no message, and the folder's other entries still count.
    cases.push_back({.name = "ProcedureFileNameLinkingToItsOwnFolder",
                     .tree = {Link("Patients/ActiveProcedure.vxp", "."), Link("Patients/PT1/ActiveProcedure.vxp", "."),
                      Procedure("Patients/PT1/Visit", "visit"), Procedure("Patients/PT2", "two")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("visit", "\\PT1\\Visit") + Record("two", "\\PT2")}}});
    // Links that lead only to each other are passed over, and the entries listed after them are still
    // walked.
    cases.push_back({.name = "LinksLeadingToEachOtherAmongFolders",
                     .tree = {Link("Patients/PT1/a", "b"), Link("Patients/PT1/b", "a"), Procedure("Patients/PT1", "one"),
                      Procedure("Patients/PT1/c", "c"), Procedure("Patients/PT2", "two")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("one", "\\PT1") + Record("c", "\\PT1\\c") + Record("two", "\\PT2")}}});
    // Named like the procedure file, such a pair cannot be opened; the folder's subfolders still count.
    cases.push_back(LinuxOnly(
        WineListsNoDanglingLink,
        {.name = "ProcedureFileLinksLeadingToEachOther",
         .tree = {Link("Patients/PT1/ActiveProcedure.vxp", "Other.vxp"), Link("Patients/PT1/Other.vxp", "ActiveProcedure.vxp"),
          Procedure("Patients/PT1/Visit", "visit"), Procedure("Patients/PT2", "two")},
         .args = PatientsToOut,
         .status = 0,
         .output = CannotOpenProcedure("Patients\\PT1"),
         .files = {{"out.vxb", Record("visit", "\\PT1\\Visit") + Record("two", "\\PT2")}}}));
    return cases;
}

// ---------------------------------------------------------------------------------------------------
// Procedure files that are no regular files

std::vector<TreeCase> NonRegularFileCases() {
    std::vector<TreeCase> cases;
    // Every kind side by side in one walk: each is reported, none holds the walk up, and neither the
    // empty device nor the endless ones yield a record.
    cases.push_back(LinuxOnly(
        LinuxFileKinds,
        {.name = "UnreadableKindsSideBySide",
         .tree = {Fifo("Patients/A/ActiveProcedure.vxp"), Procedure("Patients/A/Visit", "visit"),
          Socket("Patients/B/ActiveProcedure.vxp"), Link("Patients/C/ActiveProcedure.vxp", "/dev/zero"),
          Link("Patients/D/ActiveProcedure.vxp", "/dev/null"), Link("Patients/E/ActiveProcedure.vxp", "/dev/urandom"),
          Fifo("pipe"), Link("Patients/F/ActiveProcedure.vxp", "../../pipe"), Procedure("Patients/G", "g")},
         .args = PatientsToOut,
         .status = 0,
         .output = CannotOpenProcedure("Patients\\A") + CannotOpenProcedure("Patients\\B") + CannotOpenProcedure("Patients\\C") +
             CannotOpenProcedure("Patients\\D") + CannotOpenProcedure("Patients\\E") +
             CannotOpenProcedure("Patients\\F"),
         .files = {{"out.vxb", Record("visit", "\\A\\Visit") + Record("g", "\\G")}}}));
    // The patients folder's own file among failing subfolders: its failure alone sets the status.
    cases.push_back(LinuxOnly(
        LinuxFileKinds,
        {.name = "UnreadableKindsInPatientsFolderAndBelow",
         .tree = {Fifo("Patients/ActiveProcedure.vxp"), Socket("Patients/0001/ActiveProcedure.vxp"),
          Link("Patients/PT1/ActiveProcedure.vxp", "/dev/zero"), Procedure("Patients/PT2", "two")},
         .args = PatientsToOut,
         .status = 2,
         .output = CannotOpenProcedure("Patients\\0001") + CannotOpenProcedure("Patients") + CannotOpenProcedure("Patients\\PT1"),
         .files = {{"out.vxb", Record("two", "\\PT2")}}}));
    return cases;
}

// ---------------------------------------------------------------------------------------------------
// Strange names: they go into the folder field and the messages as they are, and sort as stated

std::vector<TreeCase> NameCases() {
    std::vector<TreeCase> cases;
    // The longest names a folder can hold, two deep.
    const std::string longA = std::string(254, 'n') + "A";
    const std::string longB = std::string(254, 'n') + "b";
    const std::string longInner = std::string(255, 'v');
    cases.push_back(
        LinuxOnly(WindowsPathLimit,
                  {.name = "NamesOf255Bytes",
                   .tree = {Procedure("Patients/" + longB, "long-b"), Procedure("Patients/" + longB + "/" + longInner, "inner"),
                    File("Patients/" + longB + "/" + std::string(255, 'f'), "not a procedure file\r\n"),
                    Procedure("Patients/" + longA, "long-a")},
                   .args = PatientsToOut,
                   .status = 0,
                   .output = "",
                   .files = {{"out.vxb", Record("long-a", "\\" + longA) + Record("long-b", "\\" + longB) +
                                    Record("inner", "\\" + longB + "\\" + longInner)}}}));
    // "^" sorts after the capital letters; no name is escaped, so a record may hold more carets than
    // fields.
    const Values nameOnly = {{"PatientName", "caret"}};
    cases.push_back({.name = "CaretsInNamesWrittenUnchanged",
                     .tree = {Procedure("Patients/^", "lone"), Procedure("Patients/Doe^John", nameOnly),
                      Procedure("Patients/a^^b", "double"), Procedure("Patients/PT^", "trailing")},
                     .args = PatientsToOut,
                     .status = 0,
                     .output = NotFoundMessages(nameOnly, "Patients\\Doe^John", 1),
                     .files = {{"out.vxb", Record("double", "\\a^^b") + RecordOf(nameOnly, "\\Doe^John") +
                                      Record("trailing", "\\PT^") + Record("lone", "\\^")}}});
    const Values quoteOnly = {{"PatientName", "quote"}};
    cases.push_back(
        LinuxOnly("a Windows file name cannot hold a double quote",
                  {.name = "DoubleQuotesInNamesWrittenUnchanged",
                   .tree = {Procedure("Patients/Say \"Hi\"", quoteOnly), Procedure("Patients/\"", "lone"),
                    Procedure("Patients/\"\"", "pair"), Procedure("Patients/x^\"y\"^", "mixed")},
                   .args = PatientsToOut,
                   .status = 0,
                   .output = NotFoundMessages(quoteOnly, "Patients\\Say \"Hi\"", 1),
                   .files = {{"out.vxb", Record("lone", "\\\"") + Record("pair", "\\\"\"") +
                                    RecordOf(quoteOnly, "\\Say \"Hi\"") + Record("mixed", "\\x^\"y\"^")}}}));
    // Bytes 0x80-0xFF: UTF-8 and Latin-1 names side by side; only ASCII letters are upper-cased, so
    // these bytes sort after every ASCII character, by their value.
    const Values highOnly = {{"PatientName", "latin-1"}};
    cases.push_back(
        LinuxOnly("Windows names are Unicode: no Windows folder holds these bytes, and Wine shows them as U+FFFD",
                  {"BytesAbove0x7FInNames",
                   {Procedure("Patients/\xff", "ff"), Procedure("Patients/\xe9t\xe9", highOnly),
                    Procedure("Patients/caf\xc3\xa9", "utf8-lower"), Procedure("Patients/CAF\xc3\x89", "utf8-upper"),
                    Procedure("Patients/\x80", "80"), Procedure("Patients/Zed", "zed")},
                   PatientsToOut,
                   0,
                   NotFoundMessages(highOnly, "Patients\\\xe9t\xe9", 1),
                   {{"out.vxb", Record("utf8-upper", "\\CAF\xc3\x89") + Record("utf8-lower", "\\caf\xc3\xa9") +
                                    Record("zed", "\\Zed") + Record("80", "\\\x80") +
                                    RecordOf(highOnly, "\\\xe9t\xe9") + Record("ff", "\\\xff")}}}));
    // A name holding a line end would split its record into two index lines: such a folder, and the
    // whole tree below it, is passed over, as a name Windows could never hold.
    cases.push_back(LinuxOnly("a Windows name cannot hold CR or LF",
                              {.name = "NamesHoldingLineEndsArePassedOver",
                               .tree = {Procedure("Patients/PT\n1", "lf"), Procedure("Patients/PT\r\n2", "crlf"),
                                Procedure("Patients/PT\r3", "cr"), Procedure("Patients/PT\n1/Visit", "below-lf"),
                                Procedure("Patients/\n", "lone-lf"), Procedure("Patients/PT4", "four")},
                               .args = PatientsToOut,
                               .status = 0,
                               .output = "",
                               .files = {{"out.vxb", Record("four", "\\PT4")}}}));
    return cases;
}

// ---------------------------------------------------------------------------------------------------
// An index that cannot take a record, or not all of it

std::vector<TreeCase> IndexTroubleCases() {
    const std::string oldIndex = "an^old^record^of^an^earlier^run^\"\\Gone\"\r\n";
    std::vector<TreeCase> cases;
    // The patients folder's own record fails between two others: the status is 3 all the same, and
    // the walk goes on after it.
    cases.push_back(LinuxOnly(LinuxFileKinds, {.name = "FullDeviceWithPatientsRecordBetweenOthers",
                                               .tree = {Procedure("Patients/0001", "first"), Procedure("Patients", "top"),
                                                Procedure("Patients/PT1", "later"), Link("full.vxb", "/dev/full")},
                                               .args = {"Patients", "full.vxb"},
                                               .status = 3,
                                               .output = Times(3, CannotWrite("full.vxb")),
                                               .files = {}}));
    // Named in other letter case, the link is still found, and no second index is created beside it.
    cases.push_back(LinuxOnly(LinuxFileKinds, {.name = "FullDeviceNamedInOtherLetterCase",
                                               .tree = {Procedure("Patients", "top"), Link("full.vxb", "/dev/full")},
                                               .args = {"Patients", "FULL.VXB"},
                                               .status = 3,
                                               .output = CannotWrite("FULL.VXB"),
                                               .files = {{"FULL.VXB", std::nullopt}}}));
    // Opening a pipe that nobody reads must fail rather than wait for a reader.
    cases.push_back(
        LinuxOnly(LinuxFileKinds, {.name = "IndexIsPipeWithoutReader",
                                   .tree = {Procedure("Patients", "top"), Procedure("Patients/PT1", "one"), Fifo("pipe.vxb")},
                                   .args = {"Patients", "pipe.vxb"},
                                   .status = 3,
                                   .output = Times(2, CannotOpenIndex("pipe.vxb")),
                                   .files = {}}));

    // A file size limit makes a write stop part-way, as a full disk does: the failed record is cut
    // off again, and the records after it are appended to whole lines.
    Values longValues = Complete("long");
    longValues["PatientName"] = std::string(3000, 'p');
    const std::vector<TreeItem> shortLongShort = {Procedure("Patients", "top"), Procedure("Patients/PT1", longValues),
                                                  Procedure("Patients/PT2", "two")};
    const std::string top = Record("top", "");
    const std::string two = Record("two", "\\PT2");
    TreeCase exactFit{.name = "OverlongRecordCutLaterRecordFillsSizeLimitExactly",
                      .tree = shortLongShort,
                      .args = PatientsToOut,
                      .status = 3,
                      .output = CannotWrite("out.vxb"),
                      .files = {{"out.vxb", top + two}}};
    exactFit.options.fileSizeLimit = static_cast<rlim_t>(top.size() + two.size());
    cases.push_back(LinuxOnly(WineFileSizeLimit, exactFit));
    // Only the last byte (the LF) is missing: the whole record goes.
    TreeCase oneByteOver{.name = "RecordOneByteOverSizeLimitIsCut",
                         .tree = shortLongShort,
                         .args = PatientsToOut,
                         .status = 3,
                         .output = Times(2, CannotWrite("out.vxb")),
                         .files = {{"out.vxb", top}}};
    oneByteOver.options.fileSizeLimit = static_cast<rlim_t>(top.size() + two.size() - 1);
    cases.push_back(LinuxOnly(WineFileSizeLimit, oneByteOver));
    // The first successful open of the index empties it, even when no record then fits.
    TreeCase nothingFits{.name = "NoRecordFitsSizeLimitOldIndexEmptied",
                         .tree = shortLongShort + File("out.vxb", oldIndex),
                         .args = PatientsToOut,
                         .status = 3,
                         .output = Times(3, CannotWrite("out.vxb")),
                         .files = {{"out.vxb", ""}}};
    nothingFits.options.fileSizeLimit = 16;
    cases.push_back(LinuxOnly(WineFileSizeLimit, nothingFits));
    return cases;
}

INSTANTIATE_TEST_SUITE_P(HostileLinks, TreeRun, testing::ValuesIn(LinkCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(HostileNonRegularFiles, TreeRun, testing::ValuesIn(NonRegularFileCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(HostileNames, TreeRun, testing::ValuesIn(NameCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(HostileIndex, TreeRun, testing::ValuesIn(IndexTroubleCases()), CaseName);

// ---------------------------------------------------------------------------------------------------
// Trees too big or too deep to build through paths: built and removed one level at a time, with
// descriptors, so no path the test names grows past one entry

class OpenFolder {
public:
    explicit OpenFolder(int descriptor) : descriptor_(descriptor) {}
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    OpenFolder(OpenFolder&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    OpenFolder& operator=(OpenFolder&& other) noexcept {
        Reset(std::exchange(other.descriptor_, -1));
        return *this;
    }
    ~OpenFolder() { Reset(-1); }
    int Get() const { return descriptor_; }
    bool IsOpen() const { return descriptor_ >= 0; }
    void Reset(int descriptor) {
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
        descriptor_ = descriptor;
    }

private:
    int descriptor_;
};

// Links are never followed, so that removing a tree cannot reach out of it.
OpenFolder OpenSubfolder(int folder, const std::string& name) {
    return OpenFolder(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteAll(int file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = write(file, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// Creates the file name in an open folder with bytes as its content; returns what went wrong, or "".
std::string WriteFileAt(int folder, const std::string& name, std::string_view bytes) {
    const int file = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        return Failed("create " + name);
    }
    const bool written = WriteAll(file, bytes);
    const std::string trouble = written ? "" : Failed("write " + name);
    return close(file) == 0 || !written ? trouble : Failed("close " + name);
}

struct ChildEntry {
    std::string name;
    bool isFolder = false;
};

// The entries of an open folder but "." and ".."; a link is not a folder here.
std::string ListChildren(int folder, std::vector<ChildEntry>& children) {
    children.clear();
    const int own = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = own < 0 ? nullptr : fdopendir(own);
    if (listing == nullptr) {
        std::string trouble = Failed("list a folder");
        if (own >= 0) {
            close(own);
        }
        return trouble;
    }
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            isFolder = fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
        }
        children.push_back({std::string(name), isFolder});
    }
    closedir(listing);
    return "";
}

// Removes the folder name of parent with everything below it; returns what went wrong, or "". It goes
// down and back up one level at a time, so it works below the longest path the system takes whatever
// the standard library's remove_all does there, and holds at most two folders open at any depth.
std::string RemoveTreeAt(int parent, const std::string& name) {
    OpenFolder current = OpenSubfolder(parent, name);
    if (!current.IsOpen()) {
        return errno == ENOENT ? "" : Failed("open " + name);
    }
    std::vector<std::string> branch = {name};
    std::vector<ChildEntry> children;
    for (;;) {
        if (std::string trouble = ListChildren(current.Get(), children); !trouble.empty()) {
            return trouble + " at depth " + std::to_string(branch.size());
        }
        const ChildEntry* subfolder = nullptr;
        for (const ChildEntry& child : children) {
            if (child.isFolder) {
                subfolder = subfolder != nullptr ? subfolder : &child;
            } else if (unlinkat(current.Get(), child.name.c_str(), 0) != 0) {
                return Failed("remove " + child.name + " at depth " + std::to_string(branch.size()));
            }
        }
        if (subfolder != nullptr) {
            OpenFolder below = OpenSubfolder(current.Get(), subfolder->name);
            if (!below.IsOpen()) {
                return Failed("open " + subfolder->name + " at depth " + std::to_string(branch.size()));
            }
            branch.push_back(subfolder->name);
            current = std::move(below);
            continue;
        }
        // This folder is empty now: step up and remove it.
        const std::string emptied = branch.back();
        branch.pop_back();
        if (branch.empty()) {
            current.Reset(-1);
            return unlinkat(parent, emptied.c_str(), AT_REMOVEDIR) == 0 ? "" : Failed("remove " + emptied);
        }
        OpenFolder above(openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!above.IsOpen()) {
            return Failed("go up from depth " + std::to_string(branch.size() + 1));
        }
        current = std::move(above);
        if (unlinkat(current.Get(), emptied.c_str(), AT_REMOVEDIR) != 0) {
            return Failed("remove a folder at depth " + std::to_string(branch.size() + 1));
        }
    }
}

// A case folder whose patients tree is built and removed through descriptors.
class HostileTree : public CaseFolder {
protected:
    void SetUp() override {
        CaseFolder::SetUp();
        caseFolderMade_ = !HasFatalFailure();
    }

    void TearDown() override {
        if (caseFolderMade_) {
            const OpenFolder caseFolder(open(At(".").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            EXPECT_TRUE(caseFolder.IsOpen()) << Failed("open the case folder");
            if (caseFolder.IsOpen()) {
                EXPECT_EQ(RemoveTreeAt(caseFolder.Get(), "Patients"), "");
            }
        }
        CaseFolder::TearDown();
    }

    // Makes the patients folder and gives it open.
    OpenFolder MakePatientsFolder() {
        const OpenFolder caseFolder(open(At(".").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(caseFolder.IsOpen()) << Failed("open the case folder");
        if (!caseFolder.IsOpen()) {
            return OpenFolder(-1);
        }
        EXPECT_EQ(mkdirat(caseFolder.Get(), "Patients", 0755), 0) << Failed("mkdir Patients");
        OpenFolder patients = OpenSubfolder(caseFolder.Get(), "Patients");
        EXPECT_TRUE(patients.IsOpen()) << Failed("open Patients");
        return patients;
    }

    // Makes the folder name in folder, holding a procedure file with every key, its patient name tag.
    static std::string MakeProcedureFolder(int folder, const std::string& name, const std::string& tag) {
        if (mkdirat(folder, name.c_str(), 0755) != 0) {
            return Failed("mkdir " + name);
        }
        const OpenFolder made = OpenSubfolder(folder, name);
        return made.IsOpen() ? WriteFileAt(made.Get(), "ActiveProcedure.vxp", ProcedureText(Complete(tag)))
                             : Failed("open " + name);
    }

private:
    bool caseFolderMade_ = false;
};

// ---------------------------------------------------------------------------------------------------
// Chains of nested folders, down to and past the longest path Linux opens

constexpr std::string_view ChainLevel = "ab";

// The tool's path of the folder depth levels down the chain, and its folder field.
std::string ChainField(int depth) { return Times(depth, "\\" + std::string(ChainLevel)); }
std::string ChainTag(int depth) { return "depth-" + std::to_string(depth); }

// Linux opens a path of at most PATH_MAX - 1 bytes in one call (the limit counts the closing NUL); the
// tool runs in the case folder, so its paths start at Patients. The tool opens longer paths folder by
// folder, so the folders around and past that limit must be reached like any other.
constexpr int LongestPath = PATH_MAX - 1;
constexpr int LevelBytes = static_cast<int>(ChainLevel.size()) + 1;
constexpr int PatientsBytes = static_cast<int>(std::string_view("Patients").size());
constexpr int ProcedureFileBytes = static_cast<int>(std::string_view("/ActiveProcedure.vxp").size());
// The deepest folder whose path fits in one call, and the deepest whose procedure file's path does.
constexpr int DeepestListed = (LongestPath - PatientsBytes) / LevelBytes;
constexpr int DeepestReadable = (LongestPath - PatientsBytes - ProcedureFileBytes) / LevelBytes;
static_assert(PatientsBytes + 1000 * LevelBytes + ProcedureFileBytes < LongestPath,
              "the thousand-level chain must stay within the longest path");
static_assert(DeepestReadable < DeepestListed, "some folders' paths fit whose procedure file's path does not");

struct ChainCase {
    std::string name;
    int levels = 0;                    // folders below the patients folder
    std::vector<int> procedureDepths;  // where procedure files lie; 0 is the patients folder
    std::vector<int> recordDepths;     // whose records the index holds, in their order
    std::optional<rlim_t> openFilesLimit{};
    std::optional<rlim_t> stackLimit{};
};

void PrintTo(const ChainCase& chain, std::ostream* out) { *out << chain.name; }

std::string ChainCaseName(const testing::TestParamInfo<ChainCase>& info) { return info.param.name; }

std::vector<ChainCase> ChainCases() {
    // "ab" sorts before "ActiveProcedure.vxp", so each level's subfolder is walked before its own
    // procedure file is read: the deepest record comes first.
    return {
        // No more folders stay open than the open-files limit allows, so 64 are plenty for 1,000 levels.
        {.name = "LinuxOnlyThousandLevelsWithSixtyFourOpenFiles",
         .levels = 1000,
         .procedureDepths = {1000},
         .recordDepths = {1000},
         .openFilesLimit = 64},
        // Around and past the longest path one call takes, every folder is listed and every procedure
        // file read.
        {.name = "LinuxOnlyChainPastLongestPath",
         .levels = DeepestListed + 100,
         .procedureDepths = {0, 1, 500, DeepestReadable, DeepestReadable + 1, DeepestListed, DeepestListed + 1,
                             DeepestListed + 100},
         .recordDepths = {DeepestListed + 100, DeepestListed + 1, DeepestListed, DeepestReadable + 1, DeepestReadable,
                          500, 1, 0},
         .openFilesLimit = 64},
        // Ten thousand levels on a 256 KiB stack: the walk's depth costs no stack.
        {.name = "LinuxOnlyTenThousandLevelsOnSmallStack",
         .levels = 10000,
         .procedureDepths = {0, 5000, 10000},
         .recordDepths = {10000, 5000, 0},
         .openFilesLimit = 64,
         .stackLimit = 256 * 1024},
    };
}

class DeepChain : public HostileTree, public testing::WithParamInterface<ChainCase> {
protected:
    void BuildChain(const ChainCase& chain) {
        OpenFolder level = MakePatientsFolder();
        ASSERT_TRUE(level.IsOpen());
        const std::string levelName(ChainLevel);
        for (int depth = 0;; ++depth) {
            if (std::find(chain.procedureDepths.begin(), chain.procedureDepths.end(), depth) !=
                chain.procedureDepths.end()) {
                ASSERT_EQ(WriteFileAt(level.Get(), "ActiveProcedure.vxp", ProcedureText(Complete(ChainTag(depth)))),
                          "");
            }
            if (depth == chain.levels) {
                return;
            }
            ASSERT_EQ(mkdirat(level.Get(), levelName.c_str(), 0755), 0)
                << Failed("mkdir at depth " + std::to_string(depth));
            level = OpenSubfolder(level.Get(), levelName);
            ASSERT_TRUE(level.IsOpen()) << Failed("open depth " + std::to_string(depth + 1));
        }
    }
};

TEST_P(DeepChain, WritesEveryRecord) {
    if (TestingWindowsBuild()) {
        GTEST_SKIP() << "Linux's longest path and open-files limit; Wine itself needs more open files than 64";
    }
    const ChainCase& chain = GetParam();
    ASSERT_NO_FATAL_FAILURE(BuildChain(chain));
    RunOptions options;
    options.openFilesLimit = chain.openFilesLimit;
    options.stackLimit = chain.stackLimit;
    const RunResult result = Run(PatientsToOut, options);
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    std::string index;
    for (int depth : chain.recordDepths) {
        index += Record(ChainTag(depth), ChainField(depth));
    }
    EXPECT_EQ(Contents("out.vxb"), index);
}

INSTANTIATE_TEST_SUITE_P(HostileDepth, DeepChain, testing::ValuesIn(ChainCases()), ChainCaseName);

// ---------------------------------------------------------------------------------------------------
// Sheer size

// A procedure file of 100 MiB: 99 MiB of long lines before the section, then a section whose keys
// come last, after more long lines. Text that would match if the 1023-byte pieces of a long line were
// cut one byte early or late lies one byte off a piece boundary, so only exact pieces give the record.
TEST_F(HostileTree, ProcedureFileOfOneHundredMebibytes) {
    constexpr std::size_t Piece = 1023;
    // No multiple of a piece or of a read block, so where lines, pieces and blocks meet keeps moving.
    constexpr std::size_t LineBytes = 65521;
    constexpr std::size_t FillerBytes = 99U << 20;
    const auto longLine = [](std::string start, const std::vector<std::pair<std::size_t, std::string_view>>& decoys) {
        start.resize(LineBytes - 2, 'x');
        for (const auto& [offset, text] : decoys) {
            start.replace(offset, text.size(), text);
        }
        return start + "\r\n";
    };
    // Before the section only a header would count.
    const std::string early = longLine("[Notes] PatientName=before-the-section ", {{Piece - 1, "[Procedure]"}});
    const std::string late = longLine("[Notes] PatientName=before-the-section ", {{Piece + 1, "[Procedure]"}});
    // In the section a line beginning with "[" would end it, and a key line would give a wrong value.
    const std::string inSection = longLine("Remark=", {{Piece - 1, "[Notes]"},
                                                       {2 * Piece + 1, "[Notes]"},
                                                       {3 * Piece - 1, "PatientName=wrong"},
                                                       {4 * Piece + 1, "PatientName=wrong"},
                                                       {5 * Piece + 1, "PatientID=wrong"}});
    // Whole lines only, so that the header begins a line of its own.
    std::string block;
    while (block.size() < (4U << 20)) {
        block += early;
        block += late;
    }

    OpenFolder patients = MakePatientsFolder();
    ASSERT_TRUE(patients.IsOpen());
    ASSERT_EQ(mkdirat(patients.Get(), "PT1", 0755), 0) << Failed("mkdir PT1");
    const OpenFolder folder = OpenSubfolder(patients.Get(), "PT1");
    ASSERT_TRUE(folder.IsOpen()) << Failed("open PT1");
    const int file = openat(folder.Get(), "ActiveProcedure.vxp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0) << Failed("create the procedure file");
    bool written = true;
    std::size_t filled = 0;
    for (; written && filled + block.size() <= FillerBytes; filled += block.size()) {
        written = WriteAll(file, block);
    }
    for (; written && filled + LineBytes <= FillerBytes; filled += LineBytes) {
        written = WriteAll(file, early);
    }
    std::string section = "[Procedure]\r\n" + Times(16, inSection);
    const std::string keys = ProcedureText(Complete("large"));
    section += keys.substr(keys.find("[Procedure]") + std::string_view("[Procedure]\r\n").size());
    written = written && WriteAll(file, section);
    const bool closed = close(file) == 0;
    ASSERT_TRUE(written && closed) << Failed("write the procedure file");

    const RunResult result = Run(PatientsToOut);
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(Contents("out.vxb"), Record("large", "\\PT1"));
}

// A patients folder of 50,000 entries, far more than one read of a folder returns: the procedure
// folders among the files all come out, in the order of their upper-cased names, ties by the names.
TEST_F(HostileTree, FolderOfFiftyThousandEntries) {
    OpenFolder patients = MakePatientsFolder();
    ASSERT_TRUE(patients.IsOpen());
    constexpr int Files = 50000;
    for (int number = 0; number < Files; ++number) {
        const std::string digits = std::to_string(number);
        const std::string name = "F" + std::string(5 - digits.size(), '0') + digits;
        const int file = openat(patients.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0) << Failed("create " + name);
        close(file);
    }
    const std::vector<std::string> folders = {"_last", "f12345x", "dup", "Dup", "DUP", "c", "B", "a", "0000"};
    for (const std::string& name : folders) {
        ASSERT_EQ(MakeProcedureFolder(patients.Get(), name, name), "");
    }
    ASSERT_EQ(WriteFileAt(patients.Get(), "ActiveProcedure.vxp", ProcedureText(Complete("top"))), "");

    const RunResult result = Run(PatientsToOut);
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    std::string index;
    for (const char* name : {"0000", "a"}) {
        index += Record(name, "\\" + std::string(name));
    }
    index += Record("top", "");
    for (const char* name : {"B", "c", "DUP", "Dup", "dup", "f12345x", "_last"}) {
        index += Record(name, "\\" + std::string(name));
    }
    EXPECT_EQ(Contents("out.vxb"), index);
}

}  // namespace
}  // namespace tree_case
