// Every folder of a tree is reached, whatever its name and however deep, and none twice: names inside
// and outside the Windows code page, look-alike names, paths past the classic Windows limit of 260
// characters, files that another program holds for a moment, and index paths that reach a procedure
// file under another name. The Windows build writes each path in its code page, "?" for a character the
// code page lacks (the expectations convert themselves: see InCodePage), and the Linux build the bytes.

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "tree_case.h"

namespace tree_case {
namespace {

// "e" and a combining acute accent: é as a Mac writes it.
const std::string DecomposedE = "e\xcc\x81";

constexpr std::string_view LinuxKeepsTrailingDotsAndBlanks =
    "a Linux name keeps its trailing dots and blanks, so there the path names another file";

std::string ToolPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// One procedure folder per name below Patients ("/" nests them), each folder's patient named as the
// folder, so that a record written from the wrong folder shows; the names in listing order, the order
// their records must come in.
TreeCase OneRecordPerFolder(std::string name, const std::vector<std::string>& folders) {
    TreeCase treeCase{.name = std::move(name),
                      .tree = {},
                      .args = PatientsToOut,
                      .status = 0,
                      .output = "",
                      .files = {}};
    std::string index;
    for (const std::string& folder : folders) {
        treeCase.tree.push_back(Procedure("Patients/" + folder, folder));
        index += Record(folder, "\\" + ToolPath(folder));
    }
    treeCase.files = {{"out.vxb", index}};
    return treeCase;
}

std::vector<TreeCase> NameCases() {
    std::vector<TreeCase> cases;
    // Western, Central European and Cyrillic letters, a euro sign, CJK, an emoji and a decomposed
    // accent: each code page holds some and lacks others. The values (here the same names) stay the
    // procedure files' bytes.
    cases.push_back(OneRecordPerFolder("NamesInsideAndOutsideTheCodePage",
                                       {"Café", "Müller", "Rene" + DecomposedE + "e", "Smile😀", "Straße", "Łukasz",
                                        "Дмитрий", "Дмитрий/Визит", "€uro", "東京"}));
    // A best-fit name would lead to the plain folder beside each: its record twice, the other's never.
    cases.push_back(OneRecordPerFolder("LookAlikeNamesEachGiveTheirOwnRecord",
                                       {"Cafe", "Café", "Lukasz", "Muller", "Müller", "Łukasz"}));
    // Windows drops a typed name's trailing dots and blanks; a listed name keeps them, or the record of
    // the plain name beside it would be written twice.
    cases.push_back(OneRecordPerFolder("NamesEndingInDotsOrBlanksAreReachedAsListed",
                                       {"Blank", "Blank ", "Dot", "Dot.", "Dot./Visit.", "Dot. ."}));
    // The command line's paths arrive whole, whatever the code page holds of them.
    const Values topOnly = {{"PatientName", "top"}};
    cases.push_back({.name = "PatientsAndIndexPathsOutsideTheCodePage",
                     .tree = {Procedure("Пациенты", topOnly), Procedure("Пациенты/Café", "cafe")},
                     .args = {"Пациенты", "Индекс 東.vxb"},
                     .status = 0,
                     .output = NotFoundMessages(topOnly, "Пациенты", 1),
                     .files = {{"Индекс 東.vxb", RecordOf(topOnly, "") + Record("cafe", "\\Café")}}});
    cases.push_back({.name = "UnopenableIndexPathOutsideTheCodePage",
                     .tree = {Procedure("Patients/PT1", "one")},
                     .args = {"Patients", "Нет\\東.vxb"},
                     .status = 3,
                     .output = CannotOpenIndex("Нет\\東.vxb"),
                     .files = {{"Нет", std::nullopt}}});
    return cases;
}

std::vector<TreeCase> EmptyPatientsPathCases() {
    // A procedure file in the working folder and one at its side: "" must reach neither, nor the root of
    // the drive (an unset variable in a batch file).
    const std::vector<TreeItem> around = {Procedure("Patients/PT1", "one"),
                                          File("ActiveProcedure.vxp", ProcedureText(Complete("working-folder"))),
                                          Procedure("PT2", "two")};
    std::vector<TreeCase> cases;
    cases.push_back({.name = "EmptyPatientsPathNamesNoFolder",
                     .tree = around,
                     .args = {"", "out.vxb"},
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", std::nullopt}}});
    cases.push_back({.name = "EmptyPatientsPathWithDefaultIndex",
                     .tree = around,
                     .args = {""},
                     .status = 0,
                     .output = "",
                     .files = {{"c:", std::nullopt}}});
    return cases;
}

std::vector<TreeCase> IndexReachingProcedureFileCases() {
    const std::vector<TreeItem> tree = {Procedure("Patients", "top"), Procedure("Patients/PT1", "one"),
                                        Folder("Patients/PT2")};
    const std::vector<std::pair<std::string, std::optional<std::string>>> procedureFilesUntouched = {
        {"Patients/ActiveProcedure.vxp", ProcedureText(Complete("top"))},
        {"Patients/PT1/ActiveProcedure.vxp", ProcedureText(Complete("one"))}};
    std::vector<TreeCase> cases;
    // Windows drops a last name's trailing dots and blanks, so these paths open PT1's procedure file.
    for (const auto& [label, indexPath] : std::vector<std::pair<std::string, std::string>>{
             {"TrailingDot", "Patients\\PT1\\ActiveProcedure.vxp."},
             {"TrailingBlanks", "Patients\\PT1\\ActiveProcedure.vxp  "},
             {"TrailingDotAndBlankInOtherCase", "Patients\\PT1\\activeprocedure.VXP. "}}) {
        cases.push_back({.name = label + "IndexPathReachingAProcedureFileIsRefused",
                         .tree = tree,
                         .args = {"Patients", indexPath},
                         .status = 3,
                         .output = Times(2, CannotOpenIndex(indexPath)),
                         .files = procedureFilesUntouched,
                         .runs = 1,
                         .options = {},
                         .linuxOnly = {},
                         .windowsOnly = std::string(LinuxKeepsTrailingDotsAndBlanks)});
    }
    // Where no procedure file stands yet, the one the open created is removed again.
    const std::string created = "Patients\\PT2\\ActiveProcedure.vxp.";
    cases.push_back({.name = "TrailingDotIndexPathLeavesNoProcedureFileBehind",
                     .tree = tree,
                     .args = {"Patients", created},
                     .status = 3,
                     .output = Times(2, CannotOpenIndex(created)),
                     .files = {{"Patients/PT2/ActiveProcedure.vxp", std::nullopt}},
                     .runs = 1,
                     .options = {},
                     .linuxOnly = {},
                     .windowsOnly = std::string(LinuxKeepsTrailingDotsAndBlanks)});
    // Any other file is written as the system names it.
    cases.push_back({.name = "TrailingDotOnAnyOtherIndexPathIsDropped",
                     .tree = tree,
                     .args = {"Patients", "out.vxb."},
                     .status = 0,
                     .output = "",
                     .files = {{"out.vxb", Record("top", "") + Record("one", "\\PT1")}, {"out.vxb.", std::nullopt}},
                     .runs = 1,
                     .options = {},
                     .linuxOnly = {},
                     .windowsOnly = std::string(LinuxKeepsTrailingDotsAndBlanks)});
    cases.push_back({.name = "IndexPathLinkingToAProcedureFileIsRefused",
                     .tree = tree + Link("out.vxb", "Patients/PT1/ActiveProcedure.vxp"),
                     .args = PatientsToOut,
                     .status = 3,
                     .output = Times(2, CannotOpenIndex("out.vxb")),
                     .files = procedureFilesUntouched});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Names, TreeRun, testing::ValuesIn(NameCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(EmptyPatientsPath, TreeRun, testing::ValuesIn(EmptyPatientsPathCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(IndexReachingProcedureFile, TreeRun, testing::ValuesIn(IndexReachingProcedureFileCases()),
                         CaseName);

// ---------------------------------------------------------------------------------------------------
// Messages on a console

// What a terminal shows of the output: Wine's console draws it with escape sequences (a line's
// closing blank becomes "erase the rest, move right"), so those, CRs and the blanks that end a line
// are taken out on both sides.
std::string AsShown(std::string_view output) {
    std::string shown;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
            i += 2;
            while (i < output.size() && (output[i] < 0x40 || output[i] > 0x7e)) {
                ++i;
            }
        } else if (output[i] == '\n') {
            while (!shown.empty() && shown.back() == ' ') {
                shown.pop_back();
            }
            shown += '\n';
        } else if (output[i] != '\r') {
            shown += output[i];
        }
    }
    while (!shown.empty() && shown.back() == ' ') {
        shown.pop_back();
    }
    return shown;
}

// Every name shows as it is, whatever the code page holds of it. Not an emoji: Wine's console writes
// the two halves of its UTF-16 pair to the terminal one by one, each as a replacement character.
using Console = CaseFolder;

TEST_F(Console, MessagesShowEveryNameAsItIs) {
    const Values nameOnly = {{"PatientName", "console"}};
    std::string messages;
    const std::vector<std::string> names = {"Café", "Rene" + DecomposedE + "e", "Łukasz", "Дмитрий", "東京"};
    for (const std::string& name : names) {
        ASSERT_NO_FATAL_FAILURE(Build(Procedure("Patients/" + name, nameOnly)));
        for (std::string_view key : Keys) {
            if (key != "PatientName") {
                messages += "\n could not find " + std::string(key) + " in Patients\\" + name + " returned 1 ";
            }
        }
    }
    RunOptions console;
    console.onTerminal = true;
    const RunResult result = Run(PatientsToOut, console);
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(AsShown(result.output), AsShown(messages));
}

// ---------------------------------------------------------------------------------------------------
// Paths past the classic limit

class LongPaths : public CaseFolder {
protected:
    // The length of the full path Windows gives a path of the case folder: Wine shows "/" as drive Z:.
    std::size_t WindowsLength(const std::string& relative) const {
        return std::string_view("Z:").size() + At(relative).size();
    }

    // A folder below Patients whose full Windows path is exactly length characters long, its first
    // name beginning with the length so that the folders sort by it. Returned with "/".
    std::string FolderOfLength(std::size_t length) {
        const std::string digits = std::to_string(length);
        const std::string start = "L" + std::string(4 - digits.size(), '0') + digits + "_";
        const std::size_t base = WindowsLength("Patients");
        EXPECT_GT(length, base + 1 + start.size() + 8) << "the case folder's path is too long for length " << length;
        // Names of at most 200 characters, each after a separator.
        const std::size_t rest = length - base;
        const std::size_t names = (rest + 200) / 201;
        std::string folder = "Patients";
        for (std::size_t i = 0; i < names; ++i) {
            const std::size_t part = rest / names + (i < rest % names ? 1 : 0);
            folder += "/" + (i == 0 ? start + std::string(part - 1 - start.size(), 'x') : std::string(part - 1, 'y'));
        }
        EXPECT_EQ(WindowsLength(folder), length);
        return folder;
    }
};

// The classic limit counts the closing NUL: a listing pattern ("\*.*", 4 more) fits up to a folder of
// 255 characters, a procedure file ("\ActiveProcedure.vxp", 20 more) up to one of 239.
TEST_F(LongPaths, EveryFolderIsReachedOnBothSidesOfTheClassicLimit) {
    const std::vector<std::size_t> lengths = {239, 240, 250, 255, 256, 259, 260, 261, 300, 1000};
    const Values nameOnly = {{"PatientName", "long"}};
    std::string index;
    std::string messages;
    std::string deepest;
    for (const std::size_t length : lengths) {
        const std::string folder = FolderOfLength(length);
        const std::string tag = "length-" + std::to_string(length);
        const std::string field = ToolPath(folder.substr(std::string_view("Patients").size()));
        if (length == lengths.back()) {
            ASSERT_NO_FATAL_FAILURE(Build(Procedure(folder, nameOnly)));
            index += RecordOf(nameOnly, field);
            messages += NotFoundMessages(nameOnly, ToolPath(folder), 1);
            deepest = folder;
        } else {
            ASSERT_NO_FATAL_FAILURE(Build(Procedure(folder, tag)));
            index += Record(tag, field);
        }
    }
    RunResult result = Run(PatientsToOut);
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, messages);
    EXPECT_EQ(Contents("out.vxb"), index);

    // Typed paths past the limit: the deepest folder as the patients path, an index beside a folder of 300.
    const std::string indexPath = FolderOfLength(300) + "/index.vxb";
    result = Run({ToolPath(deepest), ToolPath(indexPath)});
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, NotFoundMessages(nameOnly, ToolPath(deepest), 1));
    EXPECT_EQ(Contents(indexPath), RecordOf(nameOnly, ""));
}

// A chain of single-letter folders, far past the classic limit: each level is listed and read through
// a path of its own. Wine turns each path into a Linux path of at most 4095 bytes (about 2,000 such
// levels) and looks up every folder on the way, so a run's time grows faster than the square of the
// depth (250 levels: about 1 s, 500: 6 s, 1,000: 30 s, 2,000: 6 min); 400 levels keep the case short
// and its paths three times the limit.
TEST_F(LongPaths, ChainOfFourHundredLevels) {
    constexpr int Levels = 400;
    const std::vector<int> withProcedure = {0, 1, 200, Levels};
    std::string folder = "Patients";
    std::string index;
    for (int depth = 0; depth <= Levels; ++depth) {
        if (std::find(withProcedure.begin(), withProcedure.end(), depth) != withProcedure.end()) {
            ASSERT_NO_FATAL_FAILURE(Build(Procedure(folder, "depth-" + std::to_string(depth))));
            // "a" sorts before "ActiveProcedure.vxp": the deeper record comes first.
            index.insert(0, Record("depth-" + std::to_string(depth), ToolPath(folder.substr(8))));
        }
        folder += "/a";
    }
    ASSERT_GT(WindowsLength(folder), 3U * 260U);
    const RunResult result = Run(PatientsToOut);
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(Contents("out.vxb"), index);
}

// Wine takes a path of any length in the classic form, where Windows does not: what the Windows build
// hands the system is read from Wine's trace of its calls. Every path whose full form passes the limit,
// and every path holding a listed name ending in a dot or a blank (which the classic form would drop),
// must be in the long form.
TEST_F(LongPaths, WindowsBuildHandsTheSystemLongPathsInTheLongForm) {
    if (!TestingWindowsBuild()) {
        GTEST_SKIP() << "the long form is Windows's own";
    }
    const std::string longFolder = FolderOfLength(300);
    ASSERT_NO_FATAL_FAILURE(Build(std::vector<TreeItem>{
        Procedure(FolderOfLength(250), "250"), Procedure(longFolder, "300"), Procedure("Patients/Dot.", "dot"),
        Procedure("Patients/Dot", "plain"), Procedure("Patients/Blank ", "blank")}));
    RunOptions traced;
    traced.environment = {"WINEDEBUG=trace+relay"};
    traced.errorFile = "relay.log";
    const RunResult result = Run(PatientsToOut, traced);
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Contents("out.vxb"), Record("blank", "\\Blank ") + Record("plain", "\\Dot") + Record("dot", "\\Dot.") +
                                       Record("250", ToolPath(FolderOfLength(250).substr(8))) +
                                       Record("300", ToolPath(longFolder.substr(8))));

    const std::optional<std::string> trace = Contents("relay.log");
    ASSERT_TRUE(trace.has_value());
    // e.g. Call KERNEL32.CreateFileW(0012fe40 L"Patients\\Dot\\",...
    const std::regex call(R"(Call KERNEL32\.(FindFirstFileExW|CreateFileW|GetFileAttributesW))"
                          R"(\(\w+ L"((?:[^"\\]|\\.)*)\")");
    const std::string windowsCaseFolder = ToolPath("Z:" + At(""));
    int calls = 0;
    int longForms = 0;
    for (auto found = std::sregex_iterator(trace->begin(), trace->end(), call); found != std::sregex_iterator();
         ++found) {
        std::string path;
        const std::string quoted = (*found)[2];
        for (std::size_t i = 0; i < quoted.size(); ++i) {
            path += quoted[i] == '\\' && i + 1 < quoted.size() ? quoted[++i] : quoted[i];
        }
        ++calls;
        if (path.starts_with("\\\\?\\")) {
            ++longForms;
            continue;
        }
        const std::size_t fullLength = path.starts_with("Z:") ? path.size() : windowsCaseFolder.size() + path.size();
        EXPECT_LT(fullLength, 260U) << (*found)[1] << " in the classic form: " << path;
        EXPECT_EQ(path.find(".\\"), std::string::npos) << (*found)[1] << " would drop a listed name's dot: " << path;
        EXPECT_EQ(path.find(" \\"), std::string::npos) << (*found)[1] << " would drop a listed name's blank: " << path;
    }
    // The folders of 250 and 300 characters, the two odd names and their procedure files need it.
    EXPECT_GE(longForms, 6) << "of " << calls << " calls traced";
    EXPECT_GT(calls, longForms);
}

// ---------------------------------------------------------------------------------------------------
// What only a Windows program can do to a file: the helper program runs under Wine beside the tool

// A program started in the case folder whose standard output is read line by line while it runs.
class Companion {
public:
    Companion(const std::string& folder, std::vector<std::string> words) {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<char*> argv(words.size() + 1, nullptr);
        std::transform(words.begin(), words.end(), argv.begin(), [](std::string& word) { return word.data(); });
        process_ = fork();
        if (process_ == 0) {
            if (dup2(pipeEnds[1], STDOUT_FILENO) < 0 || chdir(folder.c_str()) != 0) {
                _exit(126);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(pipeEnds[1]);
        output_ = pipeEnds[0];
    }
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;
    ~Companion() {
        if (process_ > 0) {
            kill(process_, SIGKILL);
            Wait();
        }
        if (output_ >= 0) {
            close(output_);
        }
    }

    // Whether the program wrote a line beginning with text within the time given.
    bool WaitForLine(std::string_view text, std::chrono::milliseconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        std::string seen;
        while (output_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd watch{output_, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (poll(&watch, 1, static_cast<int>(left.count()) + 1) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t count = read(output_, buffer, sizeof buffer);
            if (count <= 0) {
                return false;
            }
            seen.append(buffer, static_cast<std::size_t>(count));
            if (seen.starts_with(text)) {
                return true;
            }
        }
        return false;
    }

    // The exit status, or -1 when the program did not exit by itself.
    int Wait() {
        int status = 0;
        while (waitpid(process_, &status, 0) < 0 && errno == EINTR) {
        }
        process_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t process_ = -1;
    int output_ = -1;
};

std::vector<std::string> Helper(std::vector<std::string> args) {
    std::vector<std::string> words = HelperCommand();
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

class WindowsOnly : public CaseFolder {
protected:
    void SetUp() override {
        if (!TestingWindowsBuild() || HelperCommand().empty()) {
            GTEST_SKIP() << "needs the Windows build and its helper program (--windows-helper)";
        }
        CaseFolder::SetUp();
    }
};

template <typename Case>
std::string NameOfCase(const testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

// A file held by another program sharing nothing, as a search indexer, a backup or a scanner does.
struct HeldFileCase {
    std::string name;
    std::string heldFile;  // relative, with "\"
    int milliseconds = 0;
    int status = 0;
    std::string output;
    std::string index;
};

void PrintTo(const HeldFileCase& held, std::ostream* out) { *out << held.name; }

class HeldFile : public WindowsOnly, public testing::WithParamInterface<HeldFileCase> {};

std::vector<HeldFileCase> HeldFileCases() {
    const std::string all = Record("top", "") + Record("one", "\\PT1") + Record("two", "\\PT2");
    return {
        {"ProcedureFileHeldForHalfASecondIsWaitedFor", "Patients\\PT1\\ActiveProcedure.vxp", 500, 0, "", all},
        {"IndexHeldForHalfASecondIsWaitedFor", "out.vxb", 500, 0, "", all},
        // Held for longer than the tool waits: reported as any procedure file that cannot be opened.
        {"ProcedureFileHeldTooLongIsReported", "Patients\\ActiveProcedure.vxp", 5000, 2,
         CannotOpenProcedure("Patients"), Record("one", "\\PT1") + Record("two", "\\PT2")},
    };
}

TEST_P(HeldFile, IsWaitedForAWhile) {
    const HeldFileCase& held = GetParam();
    ASSERT_NO_FATAL_FAILURE(Build(std::vector<TreeItem>{Procedure("Patients", "top"), Procedure("Patients/PT1", "one"),
                                                        Procedure("Patients/PT2", "two"), File("out.vxb", "old\r\n")}));
    Companion holder(At(""), Helper({"hold", held.heldFile, std::to_string(held.milliseconds)}));
    ASSERT_TRUE(holder.WaitForLine("held", std::chrono::seconds(20))) << "the helper could not hold " << held.heldFile;
    const RunResult result = Run(PatientsToOut);
    EXPECT_EQ(holder.Wait(), 0);
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, held.status);
    EXPECT_EQ(result.output, held.output);
    EXPECT_EQ(Contents("out.vxb"), held.index);
}

INSTANTIATE_TEST_SUITE_P(Sharing, HeldFile, testing::ValuesIn(HeldFileCases()), NameOfCase<HeldFileCase>);

// What the helper program prints, its CR LF line ends undone.
RunResult RunHelper(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> words = HelperCommand();
    words.insert(words.end(), args.begin(), args.end());
    return RunWordsOnce(folder, std::move(words), {});
}

using WindowsNames = WindowsOnly;

// The 8.3 name of a procedure file is one more path to it. Wine makes up short names of its own
// ("ACTI~JCG.VXP" where Windows has "ACTIVE~1.VXP"), so the helper asks for it.
TEST_F(WindowsNames, ShortNameOfAProcedureFileIsRefusedAsIndex) {
    ASSERT_NO_FATAL_FAILURE(
        Build(std::vector<TreeItem>{Procedure("Patients", "top"), Procedure("Patients/PT1", "one")}));
    const RunResult shortName = RunHelper(At(""), {"short", "Patients\\PT1\\ActiveProcedure.vxp"});
    ASSERT_EQ(shortName.status, 0) << shortName.output;
    ASSERT_TRUE(shortName.output.ends_with("\n"));
    const std::string indexPath = shortName.output.substr(0, shortName.output.size() - 1);
    ASSERT_TRUE(indexPath.starts_with("Patients\\PT1\\")) << indexPath;
    ASSERT_NE(indexPath, "Patients\\PT1\\ActiveProcedure.vxp") << "the system gives the file no short name";

    const RunResult result = Run({"Patients", indexPath});
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.output, Times(2, CannotOpenIndex(indexPath)));
    EXPECT_EQ(Contents("Patients/ActiveProcedure.vxp"), ProcedureText(Complete("top")));
    EXPECT_EQ(Contents("Patients/PT1/ActiveProcedure.vxp"), ProcedureText(Complete("one")));
}

// A bare drive letter names the current folder of that drive, but "Y:\*.*" lists the drive's root: the
// walk must take the root's identity for its cycle check, or from a current folder inside the tree
// that folder would pass for a link back up the branch and its records would be lost. Wine makes a
// drive of any folder through a link in its prefix, and starts the tool in a folder of that drive.
TEST_F(WindowsNames, BareDriveLetterWalksTheDrivesRoot) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') {
        GTEST_SKIP() << "needs WINEPREFIX, where the drive's link is made";
    }
    ASSERT_NO_FATAL_FAILURE(Build(std::vector<TreeItem>{
        Procedure("Drive/PT1", "one"), Procedure("Drive/PT1/Visit", "visit"), Procedure("Drive/PT2", "two")}));
    // Both code pages' legs share the prefix and may run at once: each takes the first letter still free.
    std::string drive;
    char letter = 'y';
    for (; letter >= 'm'; --letter) {
        drive = std::string(prefix) + "/dosdevices/" + letter + ":";
        if (symlink(At("Drive").c_str(), drive.c_str()) == 0) {
            break;
        }
        ASSERT_EQ(errno, EEXIST) << "link " << drive << ": " << std::strerror(errno);
    }
    ASSERT_GE(letter, 'm') << "no free drive letter in " << prefix;
    const std::string bareDrive = {static_cast<char>(letter - 'a' + 'A'), ':'};
    const RunResult result = RunTool(At("Drive/PT1"), {bareDrive, ToolPath("Z:" + At("out.vxb"))});
    unlink(drive.c_str());
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(Contents("out.vxb"),
              Record("one", "\\PT1") + Record("visit", "\\PT1\\Visit") + Record("two", "\\PT2"));
}

// The command line as Windows hands it over, split by the C runtime: blanks and tabs separate,
// double quotes group, a backslash before a double quote makes it literal, and wildcards stay as
// written. Wine builds the command line from a Linux argument list, quoting every argument, so the
// helper starts the tool with a command line written out in full.
struct CommandLineCase {
    std::string name;
    std::string arguments;  // the command line after the program
    std::vector<std::pair<std::string, std::optional<std::string>>> files;
};

void PrintTo(const CommandLineCase& line, std::ostream* out) { *out << line.name; }

class RawCommandLine : public WindowsOnly, public testing::WithParamInterface<CommandLineCase> {};

std::vector<CommandLineCase> CommandLineCases() {
    const std::string patients = Record("top", "") + Record("one", "\\PT1");
    const std::string blanks = Record("blank", "");
    return {
        {"QuotesGroupBlanks", "\"Pat ients\"  \"o u t.vxb\"", {{"o u t.vxb", blanks}, {"out.vxb", std::nullopt}}},
        {"TabsSeparate", "Patients\tout.vxb", {{"out.vxb", patients}}},
        {"QuotesInsideAnArgumentAreDropped", "Pat\"ien\"ts ou\"t.v\"xb", {{"out.vxb", patients}}},
        // Argument 1 becomes Patients" out.vxb: no such folder, so nothing is written.
        {"BackslashBeforeClosingQuoteKeepsTheQuote", "\"Patients\\\" out.vxb",
         {{"out.vxb", std::nullopt}, {"Patients/KZPatients.vxb", std::nullopt}}},
        {"WildcardsAreNotExpanded", "* out.vxb", {{"out.vxb", std::nullopt}}},
    };
}

TEST_P(RawCommandLine, IsSplitAsTheCRuntimeDoes) {
    const CommandLineCase& line = GetParam();
    ASSERT_NO_FATAL_FAILURE(Build(std::vector<TreeItem>{Procedure("Patients", "top"), Procedure("Patients/PT1", "one"),
                                                        Procedure("Pat ients", "blank")}));
    const std::string program = ToolPath("Z:" + ToolCommand().back());
    const RunResult result = RunHelper(At(""), {"run", "\"" + program + "\" " + line.arguments});
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    for (const auto& [path, contents] : line.files) {
        EXPECT_EQ(Contents(path), contents) << "file " << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, RawCommandLine, testing::ValuesIn(CommandLineCases()),
                         NameOfCase<CommandLineCase>);

}  // namespace
}  // namespace tree_case
