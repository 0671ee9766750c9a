// A real Samba server: a client marks procedure files and a folder hidden, system, archive or read-only
// through SMB, and the Linux build, run over the shared folder on disk, must pass over exactly the
// files Samba shows as hidden or system. The case starts a private smbd on 127.0.0.1 with its
// configuration and all its state under the case's temporary folder, and stops it by its PID; no
// system service is started or touched. Where Samba is not installed the case is skipped.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>

#include <iostream>
#include <sstream>
#include <thread>

#include "tree_case.h"

namespace tree_case {
namespace {

constexpr std::chrono::seconds StartGuard{30};
constexpr std::chrono::seconds ClientGuard{30};
constexpr std::chrono::seconds StopGuard{10};
constexpr std::chrono::milliseconds PollInterval{20};
constexpr int StartAttempts = 3;
constexpr std::uint32_t HiddenOrSystem = 0x2 | 0x4;

// Samba's programs, in PATH or in the sbin folders that a user's PATH often lacks.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin:/usr/local/sbin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder;
        candidate.append("/").append(name);
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port the kernel hands out as free; smbd binds it a moment later, and a start that loses the port
// to another program in between is tried again on a new one.
int FreeLoopbackPort() {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return -1;
    }
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    const bool bound = bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(sock);
    return bound ? ntohs(address.sin_port) : -1;
}

bool AcceptsConnections(int port) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return false;
    }
    const sockaddr_in address = Loopback(port);
    const bool connected = connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(sock);
    return connected;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Starts a program in a process group of its own, its output going to logPath. It is killed should
// this test program die first, so that no server outlives a crashed run.
pid_t StartProgram(const std::vector<std::string>& words, const std::string& logPath) {
    std::vector<std::string> copies = words;
    std::vector<char*> argv(copies.size() + 1, nullptr);
    std::transform(copies.begin(), copies.end(), argv.begin(), [](std::string& word) { return word.data(); });
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        setpgid(0, 0);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(126);
        }
        const int input = open("/dev/null", O_RDONLY);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (input < 0 || log < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(log, STDOUT_FILENO) < 0 ||
            dup2(log, STDERR_FILENO) < 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (child > 0) {
        setpgid(child, child);
    }
    return child;
}

// Whether the program has ended, without reaping it, so that its process group stays its own.
bool HasEnded(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool WaitUntilEnded(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    while (!HasEnded(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(PollInterval);
    }
    return true;
}

// Ends a program this test started and whatever it started in its process group: asked first, then
// killed. The program is reaped only then, so its group id cannot have been handed on; its own
// children, handed to this program as their subreaper, are reaped with it.
void StopProgram(pid_t pid, int politeSignal) {
    if (!HasEnded(pid)) {
        kill(-pid, politeSignal);
        WaitUntilEnded(pid, std::chrono::steady_clock::now() + StopGuard);
    }
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(-pid, &status, 0) > 0 || errno == EINTR) {
    }
}

struct ClientRun {
    int status = -1;
    std::string output;
};

// Runs smbclient to its end, killed if it hangs.
ClientRun RunClient(const std::vector<std::string>& words, const std::string& logPath) {
    ClientRun run;
    const pid_t pid = StartProgram(words, logPath);
    if (pid < 0) {
        run.output = std::string("fork: ") + std::strerror(errno);
        return run;
    }
    const bool ended = WaitUntilEnded(pid, std::chrono::steady_clock::now() + ClientGuard);
    if (!ended) {
        StopProgram(pid, SIGKILL);
        run.output = ReadWhole(logPath) + "\n(smbclient did not end within its guard and was killed)";
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = ReadWhole(logPath);
    return run;
}

// Where smbd would otherwise keep its databases, sockets and PID file under /var and /run.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> StateFolders = {{
    {"lock directory", "lock"},
    {"state directory", "state"},
    {"cache directory", "cache"},
    {"private dir", "private"},
    {"pid directory", "pid"},
    {"ncalrpc dir", "ncalrpc"},
    {"binddns dir", "bind-dns"},
}};

// The configuration of a standalone server that keeps every file it writes under state, shares
// folder as "patients" to guests acting as user, and stores DOS attributes in user.DOSATTRIB.
std::string SmbConf(const std::string& state, const std::string& folder, const std::string& user, int port) {
    std::string conf = "[global]\n";
    const auto set = [&conf](const std::string& name, const std::string& value) {
        conf += "  " + name + " = " + value + "\n";
    };
    set("server role", "standalone server");
    set("interfaces", "127.0.0.1");
    set("bind interfaces only", "yes");
    set("smb ports", std::to_string(port));
    set("disable netbios", "yes");
    for (const auto& [option, name] : StateFolders) {
        set(std::string(option), state + "/" + std::string(name));
    }
    set("log file", state + "/log.%m");
    set("passdb backend", "tdbsam:" + state + "/passdb.tdb");
    set("map to guest", "Bad User");
    set("load printers", "no");
    set("printcap name", "/dev/null");
    set("disable spoolss", "yes");
    set("usershare max shares", "0");
    set("registry shares", "no");
    conf += "[patients]\n";
    set("path", folder);
    set("read only", "no");
    set("guest ok", "yes");
    set("guest only", "yes");
    set("force user", user);
    set("ea support", "yes");
    set("store dos attributes", "yes");
    return conf;
}

// An entry of the share, the setmode changes a client makes to it in turn, and whether Samba then
// shows it hidden or system.
struct MarkedEntry {
    std::string path;
    std::vector<std::string> changes;
    bool hiddenOrSystem;
};

// The DOS attribute bits of each "attributes: HA (22)" line of smbclient's allinfo, in order.
std::vector<std::uint32_t> AllinfoAttributes(const std::string& output) {
    std::vector<std::uint32_t> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t open = line.rfind('(');
        if (line.starts_with("attributes:") && open != std::string::npos) {
            found.push_back(static_cast<std::uint32_t>(std::strtoul(line.c_str() + open + 1, nullptr, 16)));
        }
    }
    return found;
}

class SambaShare : public CaseFolder {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CaseFolder::SetUp());
        smbd_ = FindProgram("smbd");
        smbclient_ = FindProgram("smbclient");
        if (smbd_.empty() || smbclient_.empty()) {
            GTEST_SKIP() << "Samba is not installed: this case needs smbd and smbclient (Debian: samba smbclient)";
        }
    }

    void TearDown() override {
        if (server_ > 0) {
            StopProgram(server_, SIGTERM);
            server_ = -1;
        }
        CaseFolder::TearDown();
    }

    // Starts the private server over the folder Patients; a start that fails is tried again on
    // another port, as the port may have been taken in between.
    void StartServer() {
        const passwd* account = getpwuid(geteuid());
        ASSERT_NE(account, nullptr) << "no user name for user id " << geteuid();
        std::string why;
        for (int attempt = 1; attempt <= StartAttempts; ++attempt) {
            port_ = FreeLoopbackPort();
            ASSERT_GT(port_, 0) << "no free port on 127.0.0.1: " << std::strerror(errno);
            const std::string stateFolder = "samba-" + std::to_string(attempt);
            const std::string state = At(stateFolder);
            for (const auto& [option, name] : StateFolders) {
                ASSERT_NO_FATAL_FAILURE(Build(Folder(stateFolder + "/" + std::string(name))));
            }
            conf_ = state + "/smb.conf";
            std::ofstream conf(conf_);
            conf << SmbConf(state, At("Patients"), account->pw_name, port_);
            conf.close();
            ASSERT_TRUE(conf.good()) << "write " << conf_;
            const std::string log = state + "/smbd.log";
            server_ = StartProgram({smbd_, "--foreground", "--no-process-group", "--debug-stdout", "--debuglevel=1",
                                    "--configfile=" + conf_},
                                   log);
            ASSERT_GT(server_, 0) << "fork: " << std::strerror(errno);
            const auto deadline = std::chrono::steady_clock::now() + StartGuard;
            while (!HasEnded(server_) && !AcceptsConnections(port_) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(PollInterval);
            }
            const bool ended = HasEnded(server_);
            if (!ended && AcceptsConnections(port_)) {
                return;
            }
            StopProgram(server_, SIGTERM);
            server_ = -1;
            why += "attempt " + std::to_string(attempt) + " on port " + std::to_string(port_) +
                   (ended ? ": smbd ended" : ": no connection within the start guard") + "\n" + ReadWhole(log);
        }
        FAIL() << "smbd did not start:\n" << why;
    }

    // Runs smbclient's commands on the share as a guest.
    ClientRun Client(const std::string& commands, const std::string& logName) {
        return RunClient({smbclient_, "//127.0.0.1/patients", "--port=" + std::to_string(port_), "--no-pass",
                          "--configfile=" + conf_, "--command=" + commands},
                         At(logName));
    }

    std::string smbd_;
    std::string smbclient_;
    std::string conf_;
    int port_ = 0;
    pid_t server_ = -1;
};

TEST_F(SambaShare, LinuxBuildPassesOverWhatSambaShowsHiddenOrSystem) {
    const std::vector<MarkedEntry> marked = {
        {"PT1/ActiveProcedure.vxp", {"+h"}, true},  {"PT2/ActiveProcedure.vxp", {"+s"}, true},
        {"PT3/ActiveProcedure.vxp", {"+ha"}, true}, {"PT4/ActiveProcedure.vxp", {"+r"}, false},
        {"PT5", {"+h"}, true},                      {"PT6/ActiveProcedure.vxp", {"+hs"}, true},
        {"PT7/ActiveProcedure.vxp", {"+a"}, false}, {"PT8/ActiveProcedure.vxp", {"+h", "-h"}, false},
    };
    ASSERT_NO_FATAL_FAILURE(Build(std::vector<TreeItem>{
        Procedure("Patients/PT1", "hidden"), Procedure("Patients/PT2", "system"),
        Procedure("Patients/PT3", "hidden-archive"), Procedure("Patients/PT4", "read-only"),
        Procedure("Patients/PT5", "in-hidden-folder"), Procedure("Patients/PT5/Visit", "visit"),
        Procedure("Patients/PT6", "hidden-system"), Procedure("Patients/PT7", "archive"),
        Procedure("Patients/PT8", "hidden-then-shown"), Procedure("Patients/PT9", "untouched")}));
    ASSERT_NO_FATAL_FAILURE(StartServer());

    std::string changes;
    std::string queries;
    for (const MarkedEntry& entry : marked) {
        for (const std::string& change : entry.changes) {
            changes += "setmode " + entry.path + " " + change + ";";
        }
        queries += "allinfo " + entry.path + ";";
    }
    const ClientRun marking = Client(changes, "setmode.log");
    ASSERT_EQ(marking.status, 0) << marking.output;
    // smbclient ends with 0 even when a command failed: what Samba shows now is asked back.
    const ClientRun asking = Client(queries, "allinfo.log");
    ASSERT_EQ(asking.status, 0) << asking.output;
    const std::vector<std::uint32_t> shown = AllinfoAttributes(asking.output);
    ASSERT_EQ(shown.size(), marked.size()) << asking.output;
    for (std::size_t i = 0; i < marked.size(); ++i) {
        EXPECT_EQ((shown[i] & HiddenOrSystem) != 0, marked[i].hiddenOrSystem)
            << marked[i].path << " shows attributes 0x" << std::hex << shown[i] << "\n" << asking.output;
        // What the tool reads: Samba 4 keeps every change as a binary record, which begins with a NUL.
        std::array<char, 256> value{};
        const ssize_t length =
            getxattr(At("Patients/" + marked[i].path).c_str(), "user.DOSATTRIB", value.data(), value.size());
        EXPECT_TRUE(length > 0 && value[0] == '\0')
            << marked[i].path << ": Samba stored no binary record (length " << length << ")";
    }

    const RunResult result = Run(PatientsToOut);
    ASSERT_EQ(result.trouble, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(Contents("out.vxb"), Record("read-only", "\\PT4") + Record("in-hidden-folder", "\\PT5") +
                                       Record("visit", "\\PT5\\Visit") + Record("archive", "\\PT7") +
                                       Record("hidden-then-shown", "\\PT8") + Record("untouched", "\\PT9"));
}

}  // namespace
}  // namespace tree_case

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::string_view prefix = "--tool=";
    if (argc != 2 || !std::string_view(argv[1]).starts_with(prefix)) {
        std::cerr << "samba_tests: give the Linux build of the tool as --tool=PATH\n";
        return 2;
    }
    const std::string tool = tree_case::AbsoluteIfRelativeFile(std::string(argv[1] + prefix.size()));
    if (access(tool.c_str(), X_OK) != 0) {
        std::cerr << "samba_tests: " << tool << " cannot be run: " << std::strerror(errno) << "\n";
        return 2;
    }
    tree_case::ToolCommand() = {tool};
    // The server's helpers outlive it for a moment; as their subreaper this program reaps them.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::cerr << "samba_tests: cannot become a subreaper: " << std::strerror(errno) << "\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}
