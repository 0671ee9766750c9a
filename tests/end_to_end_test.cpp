// End-to-end cases: each one builds a small patient tree in a fresh temporary folder, runs the built
// tool there as a separate process (as a user would), and compares its exit status, its whole standard
// output and the bytes of the files it may have written.
//
// The tool is always given relative paths written with "\" and runs with the tree as its working
// folder, so the very same cases can run a Windows build of the tool: pass --tool="wine /x/tool.exe".

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------------
// The program under test

// The words of --tool: the program and any leading arguments (e.g. "wine" and the .exe).
std::vector<std::string>& ToolCommand() {
    static std::vector<std::string> words;
    return words;
}

std::vector<std::string> SplitOnBlanks(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

// The tool runs inside each case's own folder, so a relative path to it (or to the .exe that wine is
// given) is made absolute first.
std::string AbsoluteIfRelativeFile(const std::string& word) {
    if (word.find('/') == std::string::npos || word.front() == '/') {
        return word;
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(word, error);
    return error || !std::filesystem::exists(absolute, error) ? word : absolute.string();
}

// ---------------------------------------------------------------------------------------------------
// Running the tool

constexpr std::chrono::seconds HangGuard{20};

struct RunOptions {
    // Largest file the tool may write (RLIMIT_FSIZE), to make a write fail half-way like a full disk.
    std::optional<rlim_t> fileSizeLimit;
    // Most files the tool may hold open at once (RLIMIT_NOFILE).
    std::optional<rlim_t> openFilesLimit;
};

struct RunResult {
    int status = -1;      // the exit status, or -1 when the tool did not exit by itself
    std::string output;   // standard output, byte for byte
    std::string trouble;  // why the run went wrong (killed by a signal, hung); empty otherwise
};

void ReadAvailable(int descriptor, std::string& output, bool& ended) {
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            ended = true;
            return;
        } else if (errno != EINTR) {
            return;  // EAGAIN: nothing more for now
        }
    }
}

// Runs the tool with args in folder, standard input from /dev/null, standard output captured. A tool
// that has not ended after HangGuard is killed, so a hang fails the case instead of blocking the run.
RunResult RunTool(const std::string& folder, const std::vector<std::string>& args, const RunOptions& options = {}) {
    RunResult result;
    std::vector<std::string> words = ToolCommand();
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        result.trouble = std::string("pipe2: ") + std::strerror(errno);
        return result;
    }
    const pid_t child = fork();
    if (child < 0) {
        result.trouble = std::string("fork: ") + std::strerror(errno);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return result;
    }
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        setpgid(0, 0);
        const int input = open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(pipeEnds[1], STDOUT_FILENO) < 0 ||
            chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        if (options.fileSizeLimit) {
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            // Ignored, a file size signal turns into a failed write (EFBIG), which the tool must handle.
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
                _exit(126);
            }
        }
        if (options.openFilesLimit) {
            const rlimit limit{*options.openFilesLimit, *options.openFilesLimit};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                _exit(126);
            }
        }
        execvp(argv[0], argv.data());
        static const char message[] = "end_to_end_tests: the tool could not be started\n";
        [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        _exit(127);
    }
    setpgid(child, child);
    close(pipeEnds[1]);
    const int reader = pipeEnds[0];
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) | O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + HangGuard;
    const int processWatch = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    bool ended = false;
    bool exited = false;
    bool hung = false;
    int waitStatus = 0;
    while (!exited) {
        if (!ended) {
            ReadAvailable(reader, result.output, ended);
        }
        const pid_t waited = waitpid(child, &waitStatus, WNOHANG);
        if (waited == child) {
            exited = true;
            // Whatever the tool wrote before it ended is in the pipe now.
            if (!ended) {
                ReadAvailable(reader, result.output, ended);
            }
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            hung = true;
            break;
        }
        // Woken by output or by the tool's end (its pidfd turns readable); without a pidfd, look again soon.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch[2] = {{ended ? -1 : reader, POLLIN, 0}, {processWatch, POLLIN, 0}};
        poll(watch, 2, processWatch >= 0 ? static_cast<int>(left.count()) + 1 : 20);
    }
    close(reader);
    if (processWatch >= 0) {
        close(processWatch);
    }
    if (hung) {
        kill(-child, SIGKILL);
        kill(child, SIGKILL);
        while (waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
        }
        result.trouble = "the tool did not end within the hang guard and was killed";
        return result;
    }
    if (WIFEXITED(waitStatus)) {
        result.status = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        result.trouble = "the tool was ended by signal " + std::to_string(WTERMSIG(waitStatus));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Procedure files, records and messages as the tool's users know them

constexpr std::array<std::string_view, 13> Keys = {
    "PatientName",     "RecorderID",         "PatientDOB", "PatientPhone", "PhysicianID", "PhysicianName",
    "PatientEnrolled", "EndOfProcedureDate", "Edited",     "Reported",     "Verified",    "CurrentRecorderSerialNo",
    "PatientID",
};

constexpr std::string_view NotFoundMark = "\"\"";
constexpr std::string_view CrLf = "\r\n";

const std::string UsageText =
    "\n rebuild_kzpatient_vxb [patients_path] [vxb_path_and_file_name] \n"
    " default to rebuild_kzpatient_vxb c:\\kz\\Patients c:\\kz\\patients\\KZPatient.vxb \n";

// The [Procedure] lines of a file, by key; a key that is absent here is absent from the file.
using Values = std::map<std::string, std::string, std::less<>>;

// A procedure file holding every key, its patient name being tag, so that records can be told apart.
Values Complete(const std::string& tag) {
    return {
        {"PatientName", tag},
        {"RecorderID", "7"},
        {"PatientDOB", "1961-04-12"},
        {"PatientPhone", "555-0100"},
        {"PhysicianID", "D17"},
        {"PhysicianName", "Dr Adams"},
        {"PatientEnrolled", "2024-03-01 09:30"},
        {"EndOfProcedureDate", "2024-03-02"},
        {"Edited", "1"},
        {"Reported", "0"},
        {"Verified", "0"},
        {"CurrentRecorderSerialNo", "SN-4411"},
        {"PatientID", "ID-" + tag},
    };
}

std::string ProcedureText(const Values& values, std::string_view lineEnd = CrLf) {
    std::string text = "[Recorder]" + std::string(lineEnd) + "Model=H3" + std::string(lineEnd);
    text += "[Procedure]" + std::string(lineEnd);
    for (std::string_view key : Keys) {
        const auto found = values.find(key);
        if (found != values.end()) {
            text += std::string(key) + "=" + found->second + std::string(lineEnd);
        }
    }
    return text;
}

// One index line: the thirteen fields as they stand in the file, then the folder field.
std::string IndexLine(const std::array<std::string, 13>& fields, std::string_view folderField) {
    std::string line;
    for (const std::string& field : fields) {
        line += field + "^";
    }
    return line + "\"" + std::string(folderField) + "\"" + std::string(CrLf);
}

std::string RecordOf(const Values& values, std::string_view folderField) {
    std::array<std::string, 13> fields;
    for (std::size_t key = 0; key < Keys.size(); ++key) {
        const auto found = values.find(Keys[key]);
        fields[key] = found != values.end() ? found->second : std::string(NotFoundMark);
    }
    return IndexLine(fields, folderField);
}

std::string Record(const std::string& tag, std::string_view folderField) {
    return RecordOf(Complete(tag), folderField);
}

std::string NotFound(std::string_view key, std::string_view folderPath, int code) {
    return "\n could not find " + std::string(key) + " in " + std::string(folderPath) + " returned " +
           std::to_string(code) + " ";
}

// The messages for every key of Keys that values lacks, in key order.
std::string NotFoundMessages(const Values& values, std::string_view folderPath, int code) {
    std::string messages;
    for (std::string_view key : Keys) {
        if (values.find(key) == values.end()) {
            messages += NotFound(key, folderPath, code);
        }
    }
    return messages;
}

std::string CannotOpenProcedure(std::string_view folderPath) {
    return "\n can not open " + std::string(folderPath) + " for input ";
}

std::string CannotOpenIndex(std::string_view indexPath) {
    return "\n could not open " + std::string(indexPath) + " for output ";
}

std::string CannotWrite(std::string_view indexPath) { return "\n could not write " + std::string(indexPath) + " "; }

std::string Times(int count, const std::string& text) {
    std::string repeated;
    for (int i = 0; i < count; ++i) {
        repeated += text;
    }
    return repeated;
}

// ---------------------------------------------------------------------------------------------------
// Building trees

struct TreeItem {
    enum class Kind { File, Folder, Link, Fifo, Socket, DosAttributes };
    Kind kind = Kind::File;
    std::string path;  // relative to the case's folder, written with "/"
    std::string data;  // the file's bytes, the link's target or the attribute's value
};

TreeItem File(std::string path, std::string bytes) { return {TreeItem::Kind::File, std::move(path), std::move(bytes)}; }
TreeItem Folder(std::string path) { return {TreeItem::Kind::Folder, std::move(path), {}}; }
TreeItem Link(std::string path, std::string target) {
    return {TreeItem::Kind::Link, std::move(path), std::move(target)};
}
TreeItem Fifo(std::string path) { return {TreeItem::Kind::Fifo, std::move(path), {}}; }
TreeItem Socket(std::string path) { return {TreeItem::Kind::Socket, std::move(path), {}}; }
// Hidden is "0x2", system "0x4", as Samba and Wine keep DOS attributes.
TreeItem Dos(std::string path, std::string value) {
    return {TreeItem::Kind::DosAttributes, std::move(path), std::move(value)};
}
TreeItem Procedure(const std::string& folder, const Values& values, std::string_view lineEnd = CrLf) {
    return File(folder + "/ActiveProcedure.vxp", ProcedureText(values, lineEnd));
}
TreeItem Procedure(const std::string& folder, const std::string& tag) { return Procedure(folder, Complete(tag)); }

std::vector<TreeItem> operator+(std::vector<TreeItem> tree, TreeItem item) {
    tree.push_back(std::move(item));
    return tree;
}

// What Contents gives for a folder, which holds no bytes to compare.
constexpr std::string_view FolderMark = "<folder>";

class CaseFolder : public testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/end_to_end.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "mkdtemp " << pattern << ": " << std::strerror(errno);
        root_ = pattern;
    }

    void TearDown() override {
        if (!root_.empty()) {
            std::error_code error;
            std::filesystem::remove_all(root_, error);
            EXPECT_FALSE(error) << "could not remove " << root_ << ": " << error.message();
        }
    }

    std::string At(const std::string& relative) const { return root_ + "/" + relative; }

    void MakeParent(const std::string& relative) {
        const std::filesystem::path parent = std::filesystem::path(At(relative)).parent_path();
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        ASSERT_FALSE(error) << "create " << parent << ": " << error.message();
    }

    void Build(const TreeItem& item) {
        ASSERT_NO_FATAL_FAILURE(MakeParent(item.path));
        const std::string path = At(item.path);
        switch (item.kind) {
            case TreeItem::Kind::File: {
                std::ofstream file(path, std::ios::binary | std::ios::trunc);
                file.write(item.data.data(), static_cast<std::streamsize>(item.data.size()));
                file.close();
                ASSERT_TRUE(file.good()) << "write " << path;
                break;
            }
            case TreeItem::Kind::Folder: {
                std::error_code error;
                std::filesystem::create_directories(path, error);
                ASSERT_FALSE(error) << "mkdir " << path << ": " << error.message();
                break;
            }
            case TreeItem::Kind::Link:
                ASSERT_EQ(symlink(item.data.c_str(), path.c_str()), 0)
                    << "symlink " << path << ": " << std::strerror(errno);
                break;
            case TreeItem::Kind::Fifo:
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << "mkfifo " << path << ": " << std::strerror(errno);
                break;
            case TreeItem::Kind::Socket: {
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                ASSERT_LT(path.size(), sizeof address.sun_path) << "socket path too long: " << path;
                std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
                const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
                ASSERT_GE(sock, 0) << "socket: " << std::strerror(errno);
                const int bound = bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address);
                const int bindError = errno;
                close(sock);
                ASSERT_EQ(bound, 0) << "bind " << path << ": " << std::strerror(bindError);
                break;
            }
            case TreeItem::Kind::DosAttributes:
                ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", item.data.data(), item.data.size(), 0), 0)
                    << "setxattr " << path << ": " << std::strerror(errno);
                break;
        }
    }

    void Build(const std::vector<TreeItem>& tree) {
        for (const TreeItem& item : tree) {
            ASSERT_NO_FATAL_FAILURE(Build(item)) << "building " << item.path;
        }
    }

    // The bytes of a file, FolderMark for a folder, or nothing when no entry of that name exists.
    std::optional<std::string> Contents(const std::string& relative) const {
        struct stat status {};
        if (lstat(At(relative).c_str(), &status) != 0) {
            return std::nullopt;
        }
        if (S_ISDIR(status.st_mode)) {
            return std::string(FolderMark);
        }
        std::ifstream file(At(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
        return RunTool(root_, args, options);
    }

private:
    std::string root_;
};

// ---------------------------------------------------------------------------------------------------
// The cases, as tables: a tree, the arguments, and what the run must give

struct TreeCase {
    std::string name;
    std::vector<TreeItem> tree;
    std::vector<std::string> args;
    int status = 0;
    std::string output;
    // Every file named here must afterwards hold exactly these bytes; nothing means it must not exist.
    std::vector<std::pair<std::string, std::optional<std::string>>> files;
    // Each run over the unchanged tree must give the same status, output and files.
    int runs = 1;
    RunOptions options{};
};

void PrintTo(const TreeCase& treeCase, std::ostream* out) { *out << treeCase.name; }

const std::vector<std::string> PatientsToOut = {"Patients", "out.vxb"};

std::vector<TreeCase> CommandLineCases() {
    const Values sample = {{"PatientName", "Sample"}, {"RecorderID", "7"}};
    const std::vector<TreeItem> defaultTree = {Procedure("c:/kz/Patients/PT017", sample),
                                               Procedure("Patients/PT1", "one")};
    std::vector<TreeCase> cases;
    // The index path is written in other letter case than the patients folder, so it lands inside it,
    // and a second run passes over it and empties it again.
    cases.push_back({"NoArgumentsUseTheDefaultFolders",
                     defaultTree,
                     {},
                     0,
                     NotFoundMessages(sample, "c:\\kz\\Patients\\PT017", 1),
                     {{"c:/kz/Patients/KZPatients.vxb", RecordOf(sample, "\\PT017")},
                      {"c:/kz/patients", std::nullopt},
                      {"out.vxb", std::nullopt}},
                     2});
    const std::vector<std::pair<std::string, std::optional<std::string>>> nothingWritten = {
        {"c:/kz/Patients/KZPatients.vxb", std::nullopt}, {"out.vxb", std::nullopt}, {"-h", std::nullopt}};
    cases.push_back({"UsageAlone", defaultTree, {"-h"}, 99, UsageText, nothingWritten});
    cases.push_back({"UsageBeforeAnIndexPath", defaultTree, {"-h", "out.vxb"}, 99, UsageText, nothingWritten});
    cases.push_back(
        {"UsageBeforeTwoMoreArguments", defaultTree, {"-h", "Patients", "out.vxb"}, 99, UsageText, nothingWritten});
    cases.push_back({"UsageFlagAsIndexPathNamesAFile",
                     defaultTree,
                     {"Patients", "-h"},
                     0,
                     "",
                     {{"-h", Record("one", "\\PT1")}, {"c:/kz/Patients/KZPatients.vxb", std::nullopt}}});
    cases.push_back({"ThirdArgumentIgnored",
                     defaultTree,
                     {"Patients", "out.vxb", "-h"},
                     0,
                     "",
                     {{"out.vxb", Record("one", "\\PT1")}, {"-h", std::nullopt}}});

    // A patients path that cannot be listed: silent, status 0, and an earlier index keeps its bytes.
    const std::string oldIndex = "old^record^of^an^earlier^run\r\n";
    const std::vector<TreeItem> oldTree = {Procedure("Patients/PT1", "one"), File("out.vxb", oldIndex),
                                           File("c:/kz/Patients/KZPatients.vxb", oldIndex)};
    const std::vector<std::pair<std::string, std::optional<std::string>>> untouched = {
        {"out.vxb", oldIndex}, {"c:/kz/Patients/KZPatients.vxb", oldIndex}};
    cases.push_back({"MissingPatientsFolder", oldTree, {"Missing", "out.vxb"}, 0, "", untouched});
    cases.push_back(
        {"MissingPatientsFolderCreatesNoIndex", oldTree, {"Missing", "new.vxb"}, 0, "", {{"new.vxb", std::nullopt}}});
    cases.push_back({"MissingPatientsFolderDefaultIndex", oldTree, {"Missing"}, 0, "", untouched});
    cases.push_back({"UsageFlagInOtherCaseIsAPatientsPath", oldTree, {"-H", "out.vxb"}, 0, "", untouched});
    cases.push_back({"QuestionFlagIsAPatientsPath", oldTree, {"/?", "out.vxb"}, 0, "", untouched});
    cases.push_back(
        {"PatientsPathNamesAFile", oldTree, {"Patients\\PT1\\ActiveProcedure.vxp", "out.vxb"}, 0, "", untouched});
    return cases;
}

std::vector<TreeCase> WalkCases() {
    std::vector<TreeCase> cases;
    // Entries are taken in the order of their upper-cased names, ties by the names as they are, and
    // each subfolder is walked where it comes up: a folder's own record stands among its subfolders'.
    cases.push_back(
        {"DepthFirstInSortedOrder",
         {Procedure("Patients", "top"), Procedure("Patients/a2", "a2"), Procedure("Patients/b", "b-lower"),
          Procedure("Patients/B", "b-upper"), Procedure("Patients/_u", "underscore"), Folder("Patients/Empty"),
          Procedure("Patients/PT017", "pt"), Procedure("Patients/PT017/Visit", "visit"),
          Procedure("Patients/PT017/Visit/Deeper", "deeper"), Procedure("Patients/PT017/2019", "year")},
         PatientsToOut,
         0,
         "",
         {{"out.vxb", Record("a2", "\\a2") + Record("top", "") + Record("b-upper", "\\B") + Record("b-lower", "\\b") +
                          Record("year", "\\PT017\\2019") + Record("pt", "\\PT017") +
                          Record("visit", "\\PT017\\Visit") + Record("deeper", "\\PT017\\Visit\\Deeper") +
                          Record("underscore", "\\_u")}}});
    const Values topOnly = {{"PatientName", "top"}};
    const Values visitOnly = {{"PatientName", "visit"}};
    cases.push_back(
        {"TrailingBackslashOnPatientsPath",
         {Procedure("Patients", topOnly), Procedure("Patients/PT017/Visit", visitOnly)},
         {"Patients\\", "out.vxb"},
         0,
         NotFoundMessages(topOnly, "Patients\\", 1) + NotFoundMessages(visitOnly, "Patients\\\\PT017\\Visit", 1),
         {{"out.vxb", RecordOf(topOnly, "") + RecordOf(visitOnly, "\\PT017\\Visit")}}});
    cases.push_back({"ProcedureFileNameInOtherCase",
                     {File("Patients/PT1/activeprocedure.vxp", ProcedureText(Complete("lower"))),
                      File("Patients/PT2/ActiveProcedure.VXP", ProcedureText(Complete("upper-ext"))),
                      Procedure("Patients/PT3", "three")},
                     PatientsToOut,
                     0,
                     "",
                     {{"out.vxb", Record("three", "\\PT3")}}});
    cases.push_back({"FolderNamedLikeProcedureFile",
                     {Procedure("Patients/PT1/ActiveProcedure.vxp", "inner")},
                     PatientsToOut,
                     0,
                     "",
                     {{"out.vxb", Record("inner", "\\PT1\\ActiveProcedure.vxp")}}});
    for (const auto& [label, value] : std::vector<std::pair<std::string, std::string>>{
             {"Hidden", "0x2"}, {"System", "0x4"}, {"HiddenArchive", "0x22"}}) {
        cases.push_back({label + "ProcedureFileYieldsNoRecordButSubfoldersAreWalked",
                         {Procedure("Patients/PT1", "one"), Dos("Patients/PT1/ActiveProcedure.vxp", value),
                          Procedure("Patients/PT1/Visit", "visit"), Procedure("Patients/PT2", "two")},
                         PatientsToOut,
                         0,
                         "",
                         {{"out.vxb", Record("visit", "\\PT1\\Visit") + Record("two", "\\PT2")}}});
    }
    cases.push_back(
        {"HiddenProcedureFileInPatientsFolderIsNoFailure",
         {Procedure("Patients", "top"), Dos("Patients/ActiveProcedure.vxp", "0x2"), Procedure("Patients/PT1", "one")},
         PatientsToOut,
         0,
         "",
         {{"out.vxb", Record("one", "\\PT1")}}});
    cases.push_back({"ArchiveBitAloneKeepsProcedureFileVisible",
                     {Procedure("Patients/PT1", "one"), Dos("Patients/PT1/ActiveProcedure.vxp", "0x20")},
                     PatientsToOut,
                     0,
                     "",
                     {{"out.vxb", Record("one", "\\PT1")}}});
    cases.push_back({"HiddenAndSystemFoldersAreWalked",
                     {Procedure("Patients/PT1", "one"), Dos("Patients/PT1", "0x2"), Procedure("Patients/PT2", "two"),
                      Dos("Patients/PT2", "0x6")},
                     PatientsToOut,
                     0,
                     "",
                     {{"out.vxb", Record("one", "\\PT1") + Record("two", "\\PT2")}}});
    cases.push_back({"LinksToFoldersAreWalked",
                     {Procedure("Patients/PT1", "one"), Link("Patients/PT2", "PT1"), Procedure("Elsewhere", "far"),
                      Link("Patients/PT3", "../Elsewhere")},
                     PatientsToOut,
                     0,
                     "",
                     {{"out.vxb", Record("one", "\\PT1") + Record("one", "\\PT2") + Record("far", "\\PT3")}}});
    cases.push_back({"ProcedureFileThroughLinkIsRead",
                     {File("Shared.vxp", ProcedureText(Complete("shared"))),
                      Link("Patients/PT1/ActiveProcedure.vxp", "../../Shared.vxp")},
                     PatientsToOut,
                     0,
                     "",
                     {{"out.vxb", Record("shared", "\\PT1")}}});
    cases.push_back({"LinkCycleVisitsEachFolderOnce",
                     {Procedure("Patients", "top"), Procedure("Patients/PT1", "one"), Link("Patients/PT1/Up", ".."),
                      Link("Patients/PT1/Self", "."), Link("Patients/PT1/Visit/Root", "../../../Patients"),
                      Procedure("Patients/PT1/Visit", "visit")},
                     PatientsToOut,
                     0,
                     "",
                     {{"out.vxb", Record("top", "") + Record("one", "\\PT1") + Record("visit", "\\PT1\\Visit")}}});
    cases.push_back({"LinksLeadingToEachOtherArePassedOver",
                     {Link("Patients/x", "y"), Link("Patients/y", "x"), Procedure("Patients/PT1", "one")},
                     PatientsToOut,
                     0,
                     "",
                     {{"out.vxb", Record("one", "\\PT1")}}});
    // Folder names go into the messages as they are, never as a format.
    const Values percentValues = {{"PatientName", "%s%d"}};
    cases.push_back({"PercentSignsInNamesAndValues",
                     {Procedure("Patients/PT%s%n%d", percentValues)},
                     PatientsToOut,
                     0,
                     NotFoundMessages(percentValues, "Patients\\PT%s%n%d", 1),
                     {{"out.vxb", RecordOf(percentValues, "\\PT%s%n%d")}}});
    // "Sub\Dir" would read as the path Sub, Dir: walking it would give that folder's record twice.
    cases.push_back({"NameHoldingBackslashIsPassedOver",
                     {Procedure("Patients/Sub\\Dir", "backslash"), Procedure("Patients/Sub/Dir", "nested")},
                     PatientsToOut,
                     0,
                     "",
                     {{"out.vxb", Record("nested", "\\Sub\\Dir")}}});
    // Names longer than 98 characters and a record longer than 1023 are neither refused nor cut; the
    // paths stay below 255 characters so that every platform can address them.
    const std::string longName(120, 'n');
    Values longValues = Complete("long");
    longValues["PatientName"] = std::string(1000, 'p');
    longValues["PhysicianName"] = std::string(1000, 'd');
    cases.push_back({"LongNamesAndRecordsAreNotCut",
                     {Procedure("Patients/" + longName + "/Visit", longValues)},
                     PatientsToOut,
                     0,
                     "",
                     {{"out.vxb", RecordOf(longValues, "\\" + longName + "\\Visit")}}});
    // More entries than one read of the folder returns: every one of them is listed and sorted.
    std::vector<TreeItem> wideTree;
    std::string wideIndex;
    for (int patient = 299; patient >= 0; --patient) {
        const std::string name = "Patient" + std::string(100, '_') + std::to_string(1000 + patient);
        wideTree.push_back(Procedure("Patients/" + name, "p" + std::to_string(patient)));
    }
    for (int patient = 0; patient < 300; ++patient) {
        const std::string name = "Patient" + std::string(100, '_') + std::to_string(1000 + patient);
        wideIndex += Record("p" + std::to_string(patient), "\\" + name);
    }
    cases.push_back({"WideFolderIsListedWhole", wideTree, PatientsToOut, 0, "", {{"out.vxb", wideIndex}}});
    // A tree deeper than the number of files the tool may hold open: no folder stays open while the
    // walk descends, so none is lost.
    std::string deepFolder = "Patients";
    std::string deepField;
    for (int level = 0; level < 48; ++level) {
        deepFolder += "/d";
        deepField += "\\d";
    }
    TreeCase deep{"TreeDeeperThanOpenFilesLimit",
                  {Procedure("Patients", "top"), Procedure(deepFolder, "deepest")},
                  PatientsToOut,
                  0,
                  "",
                  {{"out.vxb", Record("top", "") + Record("deepest", deepField)}}};
    deep.options.openFilesLimit = 32;
    cases.push_back(deep);
    return cases;
}

std::vector<TreeCase> ProcedureFileFailureCases() {
    struct Unopenable {
        std::string label;
        TreeItem (*make)(const std::string& path);
    };
    const std::vector<Unopenable> kinds = {
        {"DanglingLink", [](const std::string& path) { return Link(path, "Nowhere.vxp"); }},
        {"LinkLoop", [](const std::string& path) { return Link(path, "ActiveProcedure.vxp"); }},
        {"Fifo", [](const std::string& path) { return Fifo(path); }},
        {"Socket", [](const std::string& path) { return Socket(path); }},
        {"LinkToDevice", [](const std::string& path) { return Link(path, "/dev/zero"); }},
    };
    std::vector<TreeCase> cases;
    for (const Unopenable& kind : kinds) {
        // In a subfolder: reported, status 0, and the rest of that folder and its siblings still walked.
        cases.push_back({kind.label + "InSubfolder",
                         {kind.make("Patients/PT1/ActiveProcedure.vxp"), Procedure("Patients/PT1/Visit", "visit"),
                          Procedure("Patients/PT2", "two")},
                         PatientsToOut,
                         0,
                         CannotOpenProcedure("Patients\\PT1"),
                         {{"out.vxb", Record("visit", "\\PT1\\Visit") + Record("two", "\\PT2")}}});
        // In the patients folder: the status tells it, and its subfolders are walked all the same.
        cases.push_back({kind.label + "InPatientsFolder",
                         {kind.make("Patients/ActiveProcedure.vxp"), Procedure("Patients/0001", "before"),
                          Procedure("Patients/PT1", "after")},
                         PatientsToOut,
                         2,
                         CannotOpenProcedure("Patients"),
                         {{"out.vxb", Record("before", "\\0001") + Record("after", "\\PT1")}}});
    }
    return cases;
}

std::vector<TreeCase> IndexFailureCases() {
    const Values topOnly = {{"PatientName", "top"}};
    const std::vector<TreeItem> withTop = {Procedure("Patients", topOnly), Procedure("Patients/PT1", "one")};
    const std::vector<TreeItem> withoutTop = {Procedure("Patients/PT1", "one"), Procedure("Patients/PT2", "two")};
    std::vector<TreeCase> cases;
    // The missing keys are reported before the record is found to have nowhere to go.
    cases.push_back({"IndexPathIsAFolderWithTopLevelProcedure",
                     withTop + Folder("out"),
                     {"Patients", "out"},
                     3,
                     NotFoundMessages(topOnly, "Patients", 1) + CannotOpenIndex("out") + CannotOpenIndex("out"),
                     {{"out", std::string(FolderMark)}}});
    cases.push_back({"IndexPathIsAFolderOnlySubfolders",
                     withoutTop + Folder("out"),
                     {"Patients", "out"},
                     0,
                     Times(2, CannotOpenIndex("out")),
                     {{"out", std::string(FolderMark)}}});
    cases.push_back({"IndexFolderMissing",
                     withTop,
                     {"Patients", "Missing\\out.vxb"},
                     3,
                     NotFoundMessages(topOnly, "Patients", 1) + Times(2, CannotOpenIndex("Missing\\out.vxb")),
                     {{"Missing", std::nullopt}}});
    // The tool never writes a procedure file, whatever the letter case of the index path.
    const std::string procedureBytes = ProcedureText(Complete("one"));
    cases.push_back(
        {"IndexPathNamesAProcedureFile",
         withTop,
         {"Patients", "Patients\\PT1\\ActiveProcedure.vxp"},
         3,
         NotFoundMessages(topOnly, "Patients", 1) + Times(2, CannotOpenIndex("Patients\\PT1\\ActiveProcedure.vxp")),
         {{"Patients/PT1/ActiveProcedure.vxp", procedureBytes}}});
    cases.push_back(
        {"IndexPathNamesAProcedureFileInOtherCase",
         withTop,
         {"Patients", "patients\\PT1\\activeprocedure.VXP"},
         3,
         NotFoundMessages(topOnly, "Patients", 1) + Times(2, CannotOpenIndex("patients\\PT1\\activeprocedure.VXP")),
         {{"Patients/PT1/ActiveProcedure.vxp", procedureBytes}, {"Patients/PT1/activeprocedure.VXP", std::nullopt}}});
    cases.push_back({"IndexPathNamedLikeProcedureFileIsNotCreated",
                     withoutTop,
                     {"Patients", "ACTIVEPROCEDURE.VXP"},
                     0,
                     Times(2, CannotOpenIndex("ACTIVEPROCEDURE.VXP")),
                     {{"ACTIVEPROCEDURE.VXP", std::nullopt}}});
    // A device that takes no data: every record is reported as not written.
    cases.push_back({"IndexOnFullDeviceWithTopLevelProcedure",
                     withTop + Link("full.vxb", "/dev/full"),
                     {"Patients", "full.vxb"},
                     3,
                     NotFoundMessages(topOnly, "Patients", 1) + Times(2, CannotWrite("full.vxb")),
                     {}});
    cases.push_back({"IndexOnFullDeviceOnlySubfolders",
                     withoutTop + Link("full.vxb", "/dev/full"),
                     {"Patients", "full.vxb"},
                     0,
                     Times(2, CannotWrite("full.vxb")),
                     {}});
    return cases;
}

std::vector<TreeCase> IndexReplacementCases() {
    const std::string oldIndex = "an^old^record^that^is^longer^than^any^new^one^of^this^run^\"\\Gone\"\r\n";
    std::vector<TreeCase> cases;
    // The old content goes at the first record actually written, even when the first procedure file
    // met cannot be read.
    cases.push_back({"FirstProcedureFileUnreadable",
                     {File("out.vxb", oldIndex), Link("Patients/0001/ActiveProcedure.vxp", "Nowhere.vxp"),
                      Procedure("Patients/PT1", "one"), Procedure("Patients/PT2", "two")},
                     PatientsToOut,
                     0,
                     CannotOpenProcedure("Patients\\0001"),
                     {{"out.vxb", Record("one", "\\PT1") + Record("two", "\\PT2")}}});
    cases.push_back({"NoRecordWrittenKeepsOldIndex",
                     {File("out.vxb", oldIndex), Link("Patients/0001/ActiveProcedure.vxp", "Nowhere.vxp")},
                     PatientsToOut,
                     0,
                     CannotOpenProcedure("Patients\\0001"),
                     {{"out.vxb", oldIndex}}});
    cases.push_back({"NoProcedureFileKeepsOldIndex",
                     {File("out.vxb", oldIndex), Folder("Patients/PT1"), File("Patients/PT1/Notes.txt", "x\r\n")},
                     PatientsToOut,
                     0,
                     "",
                     {{"out.vxb", oldIndex}}});
    cases.push_back({"EveryRunWritesOneCopyOfEachRecord",
                     {File("out.vxb", oldIndex), Procedure("Patients", "top"), Procedure("Patients/PT1", "one")},
                     PatientsToOut,
                     0,
                     "",
                     {{"out.vxb", Record("top", "") + Record("one", "\\PT1")}},
                     3});
    return cases;
}

std::vector<TreeCase> LookupThroughToolCases() {
    std::vector<TreeCase> cases;
    const Values sample = {{"PatientName", "Sample"}, {"RecorderID", "7"}};
    cases.push_back({"CrLfAndLfLineEndsGiveTheSameRecord",
                     {Procedure("Patients/PT1", sample, "\r\n"), Procedure("Patients/PT2", sample, "\n")},
                     PatientsToOut,
                     0,
                     NotFoundMessages(sample, "Patients\\PT1", 1) + NotFoundMessages(sample, "Patients\\PT2", 1),
                     {{"out.vxb", RecordOf(sample, "\\PT1") + RecordOf(sample, "\\PT2")}}});
    cases.push_back(
        {"CaretQuoteAndBlanksWrittenUnchanged",
         {File("Patients/PT1/ActiveProcedure.vxp",
               "[Procedure]\r\nPatientName=Doe^John\r\nPhysicianName=Dr \"Q\" Smith \r\nPatientID=\r\n")},
         PatientsToOut,
         0,
         NotFoundMessages({{"PatientName", ""}, {"PhysicianName", ""}, {"PatientID", ""}}, "Patients\\PT1", 1),
         {{"out.vxb", "Doe^John^\"\"^\"\"^\"\"^\"\"^Dr \"Q\" Smith ^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^^\"\\PT1\"\r\n"}}});
    cases.push_back({"NoProcedureSection",
                     {File("Patients/PT1/ActiveProcedure.vxp", "[Recorder]\r\nPatientName=Elsewhere\r\n")},
                     PatientsToOut,
                     0,
                     NotFoundMessages({}, "Patients\\PT1", -1),
                     {{"out.vxb", Times(13, "\"\"^") + "\"\\PT1\"\r\n"}}});
    cases.push_back({"KeysMissingBeforeAnotherSection",
                     {File("Patients/PT1/ActiveProcedure.vxp",
                           "[Procedure]\r\nPatientName=Sample\r\n[Recorder]\r\nRecorderID=7\r\n")},
                     PatientsToOut,
                     0,
                     NotFoundMessages({{"PatientName", ""}}, "Patients\\PT1", 2),
                     {{"out.vxb", "Sample^" + Times(12, "\"\"^") + "\"\\PT1\"\r\n"}}});
    // Read through more than one block of the file; a CR inside a line is dropped, and 0x1A ends the file.
    const std::string filler = Times(700, "; remark line to fill the file\r\n");
    cases.push_back({"LargeFileCrInsideLineAndEndOfFileMark",
                     {File("Patients/PT1/ActiveProcedure.vxp", "[Procedure]\r\n" + filler + "PatientName=Sam\rple\r\n" +
                                                                   filler + "RecorderID=7\r\n\x1a" + filler +
                                                                   "PatientID=after-the-mark\r\n")},
                     PatientsToOut,
                     0,
                     NotFoundMessages(sample, "Patients\\PT1", 1),
                     {{"out.vxb", RecordOf(sample, "\\PT1")}}});
    return cases;
}

std::vector<TreeCase> LetterCaseCases() {
    std::vector<TreeCase> cases;
    const std::vector<TreeItem> tree = {Procedure("Patients/PT1", "one")};
    cases.push_back({"IndexFolderInOtherCase",
                     tree,
                     {"Patients", "patients\\KZPatients.vxb"},
                     0,
                     "",
                     {{"Patients/KZPatients.vxb", Record("one", "\\PT1")}, {"patients", std::nullopt}}});
    cases.push_back({"ExistingIndexInOtherCaseIsReused",
                     tree + File("Patients/kzpatients.vxb", "old\r\n"),
                     {"Patients", "patients\\KZPatients.vxb"},
                     0,
                     "",
                     {{"Patients/kzpatients.vxb", Record("one", "\\PT1")},
                      {"Patients/KZPatients.vxb", std::nullopt},
                      {"patients", std::nullopt}}});
    // Of two names that differ only in letter case, the first in listing order is taken.
    cases.push_back({"FirstOfTwoNamesInOtherCaseIsReused",
                     tree + File("Patients/kzpatients.vxb", "lower\r\n") + File("Patients/KZPATIENTS.VXB", "upper\r\n"),
                     {"Patients", "Patients\\KZPatients.vxb"},
                     0,
                     "",
                     {{"Patients/KZPATIENTS.VXB", Record("one", "\\PT1")},
                      {"Patients/kzpatients.vxb", "lower\r\n"},
                      {"Patients/KZPatients.vxb", std::nullopt}}});
    cases.push_back({"ExactNameWins",
                     tree + File("Patients/KZPATIENTS.VXB", "upper\r\n") + File("Patients/KZPatients.vxb", "exact\r\n"),
                     {"Patients", "Patients\\KZPatients.vxb"},
                     0,
                     "",
                     {{"Patients/KZPatients.vxb", Record("one", "\\PT1")}, {"Patients/KZPATIENTS.VXB", "upper\r\n"}}});
    // The paths keep the letter case they were given in; the hidden procedure file is still seen as hidden.
    const Values nameOnly = {{"PatientName", "one"}};
    cases.push_back({"PatientsFolderInOtherCase",
                     {Procedure("Patients/PT1", nameOnly), Procedure("Patients/PT2", "hidden"),
                      Dos("Patients/PT2/ActiveProcedure.vxp", "0x2"), Procedure("Patients/PT2/Visit", "visit")},
                     {"PATIENTS", "out.vxb"},
                     0,
                     NotFoundMessages(nameOnly, "PATIENTS\\PT1", 1),
                     {{"out.vxb", RecordOf(nameOnly, "\\PT1") + Record("visit", "\\PT2\\Visit")}}});
    return cases;
}

class TreeRun : public CaseFolder, public testing::WithParamInterface<TreeCase> {};

TEST_P(TreeRun, GivesStatusOutputAndFiles) {
    const TreeCase& expected = GetParam();
    ASSERT_NO_FATAL_FAILURE(Build(expected.tree));
    for (int run = 1; run <= expected.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " of " + std::to_string(expected.runs));
        const RunResult result = Run(expected.args, expected.options);
        ASSERT_EQ(result.trouble, "");
        EXPECT_EQ(result.status, expected.status);
        EXPECT_EQ(result.output, expected.output);
        for (const auto& [path, contents] : expected.files) {
            EXPECT_EQ(Contents(path), contents) << "file " << path;
        }
    }
}

std::string CaseName(const testing::TestParamInfo<TreeCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(CommandLine, TreeRun, testing::ValuesIn(CommandLineCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Walk, TreeRun, testing::ValuesIn(WalkCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(ProcedureFileFailure, TreeRun, testing::ValuesIn(ProcedureFileFailureCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(IndexFailure, TreeRun, testing::ValuesIn(IndexFailureCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(IndexReplacement, TreeRun, testing::ValuesIn(IndexReplacementCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(LookupThroughTool, TreeRun, testing::ValuesIn(LookupThroughToolCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(LetterCase, TreeRun, testing::ValuesIn(LetterCaseCases()), CaseName);

// ---------------------------------------------------------------------------------------------------
// Cases that need more than a table row

using EndToEnd = CaseFolder;

// The record and the messages written out in full once, as a user reads them.
TEST_F(EndToEnd, SampleRecordAndMessagesByteForByte) {
    ASSERT_NO_FATAL_FAILURE(
        Build(File("Patients/PT017/ActiveProcedure.vxp", "[Procedure]\r\nPatientName=Sample\r\nRecorderID=7\r\n")));
    const RunResult result = Run({"Patients", "out.vxb"});
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 0);
    std::string messages;
    for (const char* key :
         {"PatientDOB", "PatientPhone", "PhysicianID", "PhysicianName", "PatientEnrolled", "EndOfProcedureDate",
          "Edited", "Reported", "Verified", "CurrentRecorderSerialNo", "PatientID"}) {
        messages += std::string("\n could not find ") + key + " in Patients\\PT017 returned 1 ";
    }
    EXPECT_EQ(result.output, messages);
    EXPECT_EQ(Contents("out.vxb"), "Sample^7^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\"^\"\\PT017\"\r\n");
}

// A write that fails half-way (the file size limit stands in for a full disk) is reported, and the
// index is cut back so that it never holds part of a line.
TEST_F(EndToEnd, FailedWriteLeavesNoPartialLine) {
    ASSERT_NO_FATAL_FAILURE(Build(std::vector<TreeItem>{
        Procedure("Patients/0001", "first"), Procedure("Patients", "top"), Procedure("Patients/PT1", "later")}));
    const std::string first = Record("first", "\\0001");
    const std::string top = Record("top", "");
    RunOptions options;
    options.fileSizeLimit = static_cast<rlim_t>(first.size() + top.size() / 2);
    const RunResult result = Run({"Patients", "out.vxb"}, options);
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.output, Times(2, CannotWrite("out.vxb")));
    EXPECT_EQ(Contents("out.vxb"), first);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::string tool;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--tool=")) {
            tool = arg.substr(std::string_view("--tool=").size());
        } else {
            std::fprintf(stderr, "end_to_end_tests: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    std::vector<std::string> words = SplitOnBlanks(tool);
    if (words.empty()) {
        std::fprintf(stderr,
                     "end_to_end_tests: give the program to test as --tool=PATH (several words allowed, "
                     "e.g. --tool=\"wine /x/rebuild_kzpatient_vxb.exe\")\n");
        return 2;
    }
    for (std::string& word : words) {
        word = AbsoluteIfRelativeFile(word);
    }
    if (words.front().find('/') != std::string::npos && access(words.front().c_str(), X_OK) != 0) {
        std::fprintf(stderr, "end_to_end_tests: %s cannot be run: %s\n", words.front().c_str(), std::strerror(errno));
        return 2;
    }
    ToolCommand() = std::move(words);
    return RUN_ALL_TESTS();
}
