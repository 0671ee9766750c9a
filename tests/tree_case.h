// Support for the end-to-end cases: running the built tool as its own process, building small patient
// trees in a temporary folder, and the records and messages the tool's users see. Shared by every
// file of end-to-end cases, which all run in one test program.
#pragma once
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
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

#include <algorithm>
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
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tree_case {

// ---------------------------------------------------------------------------------------------------
// The program under test

// The words of --tool: the program and any leading arguments (e.g. "wine" and the .exe).
inline std::vector<std::string>& ToolCommand() {
    static std::vector<std::string> words;
    return words;
}

// The words of --windows-helper: how to run the small Windows program that holds files, tells short
// names and starts the tool with a command line of its own (e.g. "wine /x/windows_test_helper.exe").
inline std::vector<std::string>& HelperCommand() {
    static std::vector<std::string> words;
    return words;
}

// Set by --windows: the tool under test is the Windows build, whose console output is written in text
// mode, each LF as CR LF, as Windows programs do.
inline bool& TestingWindowsBuild() {
    static bool windows = false;
    return windows;
}

// The Windows build's output with each CR LF turned back into the LF the tool printed, so that every
// case states one expectation. A bare LF would be a fault of that build.
inline bool FromWindowsConsoleText(std::string& output) {
    std::string lines;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i] == '\n' && (i == 0 || output[i - 1] != '\r')) {
            return false;
        }
        if (output[i] != '\r' || i + 1 == output.size() || output[i + 1] != '\n') {
            lines += output[i];
        }
    }
    output = std::move(lines);
    return true;
}

// Set by --code-page=N: the ANSI code page the Windows build runs under. What that build writes of a
// path (the index's folder field, a message on redirected output) is in that code page, "?" for each
// character it lacks; 0 means the bytes are written as they are, as the Linux build does.
inline int& TestCodePage() {
    static int codePage = 0;
    return codePage;
}

// The number of bytes of the UTF-8 character that begins with lead; 1 for a byte that begins none.
inline std::size_t Utf8CharacterLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead <= 0xEF ? 3 : 1;
    }
    return lead >= 0xC2 ? 2 : 1;
}

// UTF-8 text as the Windows build under test writes it: converted character by character, "?" for a
// character the code page lacks. Unchanged when no code page is set.
inline std::string InCodePage(std::string_view utf8) {
    if (TestCodePage() == 0) {
        return std::string(utf8);
    }
    const std::string codePageName = "CP" + std::to_string(TestCodePage());
    const iconv_t converter = iconv_open(codePageName.c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr): iconv's failure value
        ADD_FAILURE() << "iconv has no " << codePageName;
        return std::string(utf8);
    }
    std::string converted;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t length =
            std::min(Utf8CharacterLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        std::string character(utf8.substr(i, length));
        char out[8];
        char* in = character.data();
        std::size_t inLeft = character.size();
        char* outNext = out;
        std::size_t outLeft = sizeof out;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        const bool done =
            iconv(converter, &in, &inLeft, &outNext, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
        converted += done ? std::string(out, static_cast<std::size_t>(outNext - out)) : std::string("?");
        i += length;
    }
    iconv_close(converter);
    return converted;
}

inline std::vector<std::string> SplitOnBlanks(std::string_view text) {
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
inline std::string AbsoluteIfRelativeFile(const std::string& word) {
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

// What the tool's standard output is.
enum class StandardOutput {
    Captured,    // a pipe the runner reads to its end
    ReaderGone,  // a pipe whose reader closed before the tool started
    Full,        // /dev/full: every write fails
    Closed,      // descriptor 1 not open at all
};

// A signal the runner sends the tool this long after starting it.
struct SignalLater {
    int signal = 0;
    std::chrono::microseconds after{0};
};

struct RunOptions {
    // Largest file the tool may write (RLIMIT_FSIZE), to make a write fail half-way like a full disk.
    std::optional<rlim_t> fileSizeLimit;
    // With the limit, SIGXFSZ stays at its default disposition (ending the process), as under a shell's
    // ulimit; otherwise the runner ignores it for the tool.
    bool fileSizeSignalAtDefault = false;
    // Most files the tool may hold open at once (RLIMIT_NOFILE).
    std::optional<rlim_t> openFilesLimit;
    // The tool's stack size (RLIMIT_STACK).
    std::optional<rlim_t> stackLimit;
    // NAME=VALUE settings added to the environment the tool starts with.
    std::vector<std::string> environment;
    // Where the tool's error stream goes, relative to the case folder; empty: the test's own.
    std::string errorFile;
    // Standard output is a terminal rather than a pipe: the tool writes to a console.
    bool onTerminal = false;
    StandardOutput output = StandardOutput::Captured;
    // Standard error goes to RunResult::errors; otherwise it is the test program's own.
    bool captureErrors = false;
    std::optional<SignalLater> signalLater;
};

// The test's environment with the settings of extra added, a later setting of a name replacing an
// earlier one.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> settings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        settings.emplace_back(*entry);
    }
    for (const std::string& setting : extra) {
        const std::string name = setting.substr(0, setting.find('=') + 1);
        std::erase_if(settings, [&name](const std::string& old) { return old.starts_with(name); });
        settings.push_back(setting);
    }
    return settings;
}

struct RunResult {
    int status = -1;      // the exit status, or -1 when the tool did not exit by itself
    int signal = 0;       // the signal that ended the tool, or 0
    std::string output;   // standard output, byte for byte
    std::string errors;   // standard error, when captured
    std::string trouble;  // why the run went wrong (killed by a signal not sent on purpose, hung); empty otherwise
    bool signalSent = false;  // options.signalLater's signal was sent while the tool had not ended
};

// True once the process has begun to end: it is tearing itself down, or has ended and waits to be
// reaped. A signal sent then can no longer change how it ends. False while it runs, or where /proc
// cannot tell.
inline bool IsEnding(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields follow the command name, which is in parentheses and may hold any character: the
    // state, four numbers, then the flags.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(text.substr(close + 1));
    char state = 0;
    long long skipped = 0;
    unsigned long flags = 0;
    fields >> state >> skipped >> skipped >> skipped >> skipped >> skipped >> flags;
    constexpr unsigned long Exiting = 0x4;  // the kernel's PF_EXITING
    return fields && (state == 'Z' || state == 'X' || (flags & Exiting) != 0);
}

inline void ReadAvailable(int descriptor, std::string& output, bool& ended) {
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno == EIO) {  // EIO: a terminal whose other side is closed
            ended = true;
            return;
        } else if (errno != EINTR) {
            return;  // EAGAIN: nothing more for now
        }
    }
}

// One end of a pipe from the tool, read as the tool writes.
struct ToolStream {
    int reader = -1;
    std::string* into = nullptr;
    bool ended = true;

    void Read() {
        if (!ended) {
            ReadAvailable(reader, *into, ended);
        }
    }
};

// Sets up the tool's standard output in the child: only async-signal-safe calls. Returns false on failure.
inline bool AttachStandardOutput(StandardOutput output, int pipeWriter) {
    switch (output) {
        case StandardOutput::Captured:
        case StandardOutput::ReaderGone:
            return dup2(pipeWriter, STDOUT_FILENO) >= 0;
        case StandardOutput::Full: {
            const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
            return full >= 0 && dup2(full, STDOUT_FILENO) >= 0;
        }
        case StandardOutput::Closed:
            return close(STDOUT_FILENO) == 0;
    }
    return false;
}

inline bool ApplyLimits(const RunOptions& options) {
    if (options.fileSizeLimit) {
        const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
        // Ignored, a file size signal turns into a failed write (EFBIG), which the tool must handle.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 ||
            signal(SIGXFSZ, options.fileSizeSignalAtDefault ? SIG_DFL : SIG_IGN) == SIG_ERR) {
            return false;
        }
    }
    if (options.openFilesLimit) {
        const rlimit limit{*options.openFilesLimit, *options.openFilesLimit};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return false;
        }
    }
    if (options.stackLimit) {
        const rlimit limit{*options.stackLimit, *options.stackLimit};
        if (setrlimit(RLIMIT_STACK, &limit) != 0) {
            return false;
        }
    }
    return true;
}

// Runs the tool with args in folder, standard input from /dev/null, standard output as options say. A
// tool that has not ended after HangGuard is killed, so a hang fails the case instead of blocking the run.
inline RunResult RunWordsOnce(const std::string& folder, std::vector<std::string> words,
                              const RunOptions& options) {
    RunResult result;
    std::vector<char*> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(), [](std::string& word) { return word.data(); });
    // Made before fork: the child may only make async-signal-safe calls.
    std::vector<std::string> settings = EnvironmentWith(options.environment);
    std::vector<char*> envp(settings.size() + 1, nullptr);
    std::transform(settings.begin(), settings.end(), envp.begin(), [](std::string& setting) { return setting.data(); });

    int outputEnds[2];
    int errorEnds[2] = {-1, -1};
    const bool opened = options.onTerminal ? openpty(&outputEnds[0], &outputEnds[1], nullptr, nullptr, nullptr) == 0
                                           : pipe2(outputEnds, O_CLOEXEC) == 0;
    if (!opened) {
        result.trouble = std::string(options.onTerminal ? "openpty: " : "pipe2: ") + std::strerror(errno);
        return result;
    }
    if (options.onTerminal) {
        fcntl(outputEnds[0], F_SETFD, FD_CLOEXEC);
        fcntl(outputEnds[1], F_SETFD, FD_CLOEXEC);
    }
    if (options.captureErrors && pipe2(errorEnds, O_CLOEXEC) != 0) {
        result.trouble = std::string("pipe2: ") + std::strerror(errno);
        close(outputEnds[0]);
        close(outputEnds[1]);
        return result;
    }
    if (options.output == StandardOutput::ReaderGone) {
        // Gone before the fork, not after it: a quick tool could otherwise write while this process still
        // held the reader, and never meet the closed pipe the case is about.
        close(outputEnds[0]);
        outputEnds[0] = -1;
    }
    const pid_t child = fork();
    if (child < 0) {
        result.trouble = std::string("fork: ") + std::strerror(errno);
        for (const int end : {outputEnds[0], outputEnds[1], errorEnds[0], errorEnds[1]}) {
            if (end >= 0) {
                close(end);
            }
        }
        return result;
    }
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        setpgid(0, 0);
        // As a shell starts a program in the foreground: the signals the tool handles at their defaults
        // and none blocked, whatever this test program inherited. A failure here shows in the cases
        // that send signals.
        for (const int reset : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
            static_cast<void>(signal(reset, SIG_DFL));
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int input = open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, STDIN_FILENO) < 0 || !AttachStandardOutput(options.output, outputEnds[1]) ||
            (options.captureErrors && dup2(errorEnds[1], STDERR_FILENO) < 0) || chdir(folder.c_str()) != 0 ||
            !ApplyLimits(options)) {
            _exit(126);
        }
        if (!options.errorFile.empty()) {
            const int errors = open(options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (errors < 0 || dup2(errors, STDERR_FILENO) < 0) {
                _exit(126);
            }
        }
        execvpe(argv[0], argv.data(), envp.data());
        static const char message[] = "end_to_end_tests: the tool could not be started\n";
        [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        _exit(127);
    }
    const auto started = std::chrono::steady_clock::now();
    setpgid(child, child);
    close(outputEnds[1]);
    if (errorEnds[1] >= 0) {
        close(errorEnds[1]);
    }
    ToolStream streams[2] = {{outputEnds[0], &result.output, options.output != StandardOutput::Captured},
                             {errorEnds[0], &result.errors, errorEnds[0] < 0}};
    for (ToolStream& stream : streams) {
        if (stream.ended && stream.reader >= 0) {
            close(stream.reader);  // the reader that is gone before the tool starts
            stream.reader = -1;
        } else if (!stream.ended) {
            fcntl(stream.reader, F_SETFL, fcntl(stream.reader, F_GETFL) | O_NONBLOCK);
        }
    }

    const auto deadline = started + HangGuard;
    bool signalDue = options.signalLater.has_value();
    const auto signalAt = signalDue ? started + options.signalLater->after : deadline;
    const int processWatch = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    bool hung = false;
    int waitStatus = 0;
    for (;;) {
        for (ToolStream& stream : streams) {
            stream.Read();
        }
        const pid_t waited = waitpid(child, &waitStatus, WNOHANG);
        if (waited == child) {
            // Whatever the tool wrote before it ended is in the pipes now.
            for (ToolStream& stream : streams) {
                stream.Read();
            }
            break;
        }
        auto now = std::chrono::steady_clock::now();
        if (signalDue && now >= signalAt) {
            // A tool that has ended already is left alone, so that signalSent tells a signal that came
            // while it ran.
            result.signalSent = !IsEnding(child) && kill(child, options.signalLater->signal) == 0;
            signalDue = false;
        }
        if (now >= deadline) {
            hung = true;
            break;
        }
        // Woken by output, by the tool's end (its pidfd turns readable) or when the signal is due;
        // without a pidfd, look again soon.
        const auto wake = signalDue ? std::min(signalAt, deadline) : deadline;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
        pollfd watch[3] = {{streams[0].ended ? -1 : streams[0].reader, POLLIN, 0},
                           {streams[1].ended ? -1 : streams[1].reader, POLLIN, 0},
                           {processWatch, POLLIN, 0}};
        poll(watch, 3, processWatch >= 0 ? static_cast<int>(left.count()) : std::min(20, static_cast<int>(left.count())));
    }
    for (const ToolStream& stream : streams) {
        if (stream.reader >= 0) {
            close(stream.reader);
        }
    }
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
        result.signal = WTERMSIG(waitStatus);
        if (!options.signalLater || options.signalLater->signal != result.signal) {
            result.trouble = "the tool was ended by signal " + std::to_string(result.signal);
        }
    }
    if (TestingWindowsBuild() && !options.onTerminal && !FromWindowsConsoleText(result.output)) {
        result.trouble = "the Windows build wrote a bare LF to its console output";
    }
    if (TestingWindowsBuild() && !FromWindowsConsoleText(result.errors)) {
        result.trouble = "the Windows build wrote a bare LF to its error output";
    }
    return result;
}

// Runs the tool with args in folder, as RunWordsOnce does.
inline RunResult RunToolOnce(const std::string& folder, const std::vector<std::string>& args,
                             const RunOptions& options) {
    std::vector<std::string> words = ToolCommand();
    words.insert(words.end(), args.begin(), args.end());
    return RunWordsOnce(folder, std::move(words), options);
}

// The tool never ends with status 1, but Wine does when, now and then, it fails to start a program:
// such a start is tried again, up to twice, before its status counts.
inline RunResult RunTool(const std::string& folder, const std::vector<std::string>& args, const RunOptions& options = {}) {
    constexpr int WineStartFailed = 1;
    RunResult result = RunToolOnce(folder, args, options);
    for (int retry = 0; retry < 2 && TestingWindowsBuild() && result.status == WineStartFailed && result.output.empty();
         ++retry) {
        result = RunToolOnce(folder, args, options);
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

inline const std::string UsageText =
    "\n rebuild_kzpatient_vxb [patients_path] [vxb_path_and_file_name] \n"
    " default to rebuild_kzpatient_vxb c:\\kz\\Patients c:\\kz\\patients\\KZPatient.vxb \n";

// The [Procedure] lines of a file, by key; a key that is absent here is absent from the file.
using Values = std::map<std::string, std::string, std::less<>>;

// A procedure file holding every key, its patient name being tag, so that records can be told apart.
inline Values Complete(const std::string& tag) {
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

inline std::string ProcedureText(const Values& values, std::string_view lineEnd = CrLf) {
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
// The values stand as the procedure file holds them; only the folder field is a path, in the code page.
inline std::string IndexLine(const std::array<std::string, 13>& fields, std::string_view folderField) {
    std::string line;
    for (const std::string& field : fields) {
        line += field + "^";
    }
    return line + "\"" + InCodePage(folderField) + "\"" + std::string(CrLf);
}

inline std::string RecordOf(const Values& values, std::string_view folderField) {
    std::array<std::string, 13> fields;
    for (std::size_t key = 0; key < Keys.size(); ++key) {
        const auto found = values.find(Keys[key]);
        fields[key] = found != values.end() ? found->second : std::string(NotFoundMark);
    }
    return IndexLine(fields, folderField);
}

inline std::string Record(const std::string& tag, std::string_view folderField) {
    return RecordOf(Complete(tag), folderField);
}

inline std::string NotFound(std::string_view key, std::string_view folderPath, int code) {
    return "\n could not find " + std::string(key) + " in " + InCodePage(folderPath) + " returned " +
           std::to_string(code) + " ";
}

// The messages for every key of Keys that values lacks, in key order.
inline std::string NotFoundMessages(const Values& values, std::string_view folderPath, int code) {
    std::string messages;
    for (std::string_view key : Keys) {
        if (values.find(key) == values.end()) {
            messages += NotFound(key, folderPath, code);
        }
    }
    return messages;
}

inline std::string CannotOpenProcedure(std::string_view folderPath) {
    return "\n can not open " + InCodePage(folderPath) + " for input ";
}

inline std::string CannotOpenIndex(std::string_view indexPath) {
    return "\n could not open " + InCodePage(indexPath) + " for output ";
}

inline std::string CannotWrite(std::string_view indexPath) {
    return "\n could not write " + InCodePage(indexPath) + " ";
}

inline std::string Times(int count, const std::string& text) {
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

inline TreeItem File(std::string path, std::string bytes) { return {TreeItem::Kind::File, std::move(path), std::move(bytes)}; }
inline TreeItem Folder(std::string path) { return {TreeItem::Kind::Folder, std::move(path), {}}; }
inline TreeItem Link(std::string path, std::string target) {
    return {TreeItem::Kind::Link, std::move(path), std::move(target)};
}
inline TreeItem Fifo(std::string path) { return {TreeItem::Kind::Fifo, std::move(path), {}}; }
inline TreeItem Socket(std::string path) { return {TreeItem::Kind::Socket, std::move(path), {}}; }
// Hidden is "0x2", system "0x4", as Samba and Wine keep DOS attributes.
inline TreeItem Dos(std::string path, std::string value) {
    return {TreeItem::Kind::DosAttributes, std::move(path), std::move(value)};
}
inline TreeItem Procedure(const std::string& folder, const Values& values, std::string_view lineEnd = CrLf) {
    return File(folder + "/ActiveProcedure.vxp", ProcedureText(values, lineEnd));
}
inline TreeItem Procedure(const std::string& folder, const std::string& tag) { return Procedure(folder, Complete(tag)); }

inline std::vector<TreeItem> operator+(std::vector<TreeItem> tree, TreeItem item) {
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
    // Why the case cannot mean the same for the Windows build; empty when it can.
    std::string linuxOnly{};
    // Why the case cannot mean the same for the Linux build; empty when it can.
    std::string windowsOnly{};
};

// What a case that only Linux can stage says when the Windows build is under test.
constexpr std::string_view WineListsNoDanglingLink =
    "Wine does not list a link that leads nowhere (Windows lists it and cannot open it, as Linux does)";
constexpr std::string_view NoTwoNamesDifferingInCase = "a Windows folder cannot hold two names that differ only in letter case";

inline void PrintTo(const TreeCase& treeCase, std::ostream* out) { *out << treeCase.name; }

inline const std::vector<std::string> PatientsToOut = {"Patients", "out.vxb"};

class TreeRun : public CaseFolder, public testing::WithParamInterface<TreeCase> {};

inline std::string CaseName(const testing::TestParamInfo<TreeCase>& info) { return info.param.name; }

}  // namespace tree_case
