/*
 * Runs external programs for the tests and runs a private tgtd. Spawn starts a program with stdin
 * from /dev/null and stdout and stderr sent to files. Child stamps the start time, and Wait polls
 * the program until it exits or its deadline passes, then reads and deletes both files; Run chains
 * the two. TgtTarget picks a free loopback iSCSI port and an unused control port and starts tgtd
 * in the foreground. It polls the daemon through Admin until tgtadm answers, then creates target 1
 * with a "cd" LUN 1 over a truncated file. RequireChap is meant for after Start, and Stop kills
 * the daemon and deletes its socket files.
 */
#include "tgt_target.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

// Passed to posix_spawnp so children inherit the variables the tests set, such as XDG_CONFIG_HOME
// and VORLANE_ISCSI_TARGETS.
extern char** environ;

namespace vorlane::iscsitest {

namespace {

// Monotonic time, so changes to the wall clock do not shift the timeouts.
double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A loopback TCP port that is free right now.
int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // Binding to port 0 lets the kernel choose a port, and getsockname reads it back. The socket
    // is closed before return, so the port is only free at that moment; 0 comes back on any
    // failure.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// posix_spawnp searches PATH for argv[0]. Output files are created or truncated with mode 0644,
// and a failed spawn returns -1.
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Looks only in these fixed directories, not in PATH.
bool OnPath(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin"})
        if (::access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

}  // namespace

bool TgtAvailable(std::string* why) {
    if (!OnPath("tgtd") || !OnPath("tgtadm")) {
        *why = "tgtd/tgtadm not installed";
        return false;
    }
    if (::geteuid() != 0) {
        *why = "tgtd needs root";
        return false;
    }
    return true;
}

// The pid plus a per-process counter give each child its own output file names, even across
// parallel test processes sharing the folder.
Child::Child(const std::vector<std::string>& argv, const fs::path& folder) {
    static int serial = 0;
    std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++serial);
    out_ = folder / ("out-" + tag);
    err_ = folder / ("err-" + tag);
    started_ = Now();
    pid_ = Spawn(argv, out_, err_);
}

// Kills only a child that Wait has not already reaped.
Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Polls every 20 ms. The limit counts from construction, not from this call. On timeout the child
// is killed and then reaped with a blocking wait, so a killed child reports exitCode -1 while
// exit(2) reports 2.
Outcome Child::Wait(double limitSeconds) {
    Outcome o;
    if (pid_ <= 0) {
        o.err = "cannot start program";
        return o;
    }
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (Now() - started_ > limitSeconds) {
            o.timedOut = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Cleared so the destructor never signals a reaped pid that may have been reused.
    pid_ = -1;
    o.seconds = Now() - started_;
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = Slurp(out_);
    o.err = Slurp(err_);
    std::error_code ec;
    fs::remove(out_, ec);
    fs::remove(err_, ec);
    return o;
}

// Wait reaps the temporary, so its destructor does nothing.
Outcome Run(const std::vector<std::string>& argv, const fs::path& folder, double limitSeconds) {
    return Child(argv, folder).Wait(limitSeconds);
}

// /proc/self/exe resolves to the test binary, and the tool is expected in the same directory.
std::string CliPath() {
    return (fs::read_symlink("/proc/self/exe").parent_path() / "vorlane-cli").string();
}

std::string PluginPath() {
    return (fs::read_symlink("/proc/self/exe").parent_path() / "libvorlane-iscsi.so").string();
}

TgtTarget::TgtTarget(fs::path folder)
    : folder_(std::move(folder)), backing_(folder_ / "disc.img") {}

TgtTarget::~TgtTarget() {
    Stop();
}

// port_ stays 0 until Start has run.
std::string TgtTarget::Url() const {
    return "iscsi://127.0.0.1:" + std::to_string(port_) + "/iqn.2026-01.org.vorlane.test:writer/1";
}

// Admin prefixes the five fixed words for this daemon's control port. On failure the message lists
// only the caller's arguments (index 5 onward) and tgtadm's output.
bool TgtTarget::Admin(const std::vector<std::string>& args, std::string* why) {
    std::vector<std::string> argv = {"tgtadm", "-C", std::to_string(controlPort_), "--lld",
                                     "iscsi"};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome o = Run(argv, folder_, 20);
    if (o.exitCode != 0 && why) {
        *why = "tgtadm";
        for (size_t i = 5; i < argv.size(); ++i) *why += " " + argv[i];
        *why += ": " + o.all();
    }
    return o.exitCode == 0;
}

bool TgtTarget::Start(std::string* why) {
    { std::ofstream(backing_, std::ios::binary | std::ios::trunc); }
    port_ = FreePort();
    // The control port only names the daemon's local socket; a random one
    // whose socket does not exist yet keeps parallel tests apart.
    std::random_device rd;
    std::mt19937 gen(rd() ^ static_cast<unsigned>(::getpid()));
    for (int i = 0; i < 100; ++i) {
        // The range is 1000 to 31999, under tgtd's limit. If all 100 tries hit existing sockets,
        // the last candidate is used anyway.
        controlPort_ = 1000 + static_cast<int>(gen() % 31000);  // tgtd takes at most 32767
        if (!fs::exists("/var/run/tgtd/socket." + std::to_string(controlPort_)) &&
            !fs::exists("/run/tgtd/socket." + std::to_string(controlPort_)))
            break;
    }
    // -f keeps tgtd in the foreground, so pid_ is the daemon itself and Stop's kill reaches it.
    pid_ = Spawn({"tgtd", "-f", "-C", std::to_string(controlPort_), "--iscsi",
                  "portal=127.0.0.1:" + std::to_string(port_)},
                 folder_ / "tgtd.out", folder_ / "tgtd.err");
    if (pid_ <= 0) {
        *why = "cannot start tgtd";
        return false;
    }
    // The daemon answers its control socket once it is ready.
    bool up = false;
    // Up to 100 tries 50 ms apart, about 5 s in all. A daemon that has exited ends the loop early
    // and clears pid_.
    for (int i = 0; i < 100 && !up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        up = Admin({"--mode", "target", "--op", "show"}, nullptr);
    }
    if (!up) {
        *why = "tgtd did not come up: " + Slurp(folder_ / "tgtd.err");
        return false;
    }
    // Each step needs the one before it (target, then LUN, then binding). && stops at the first
    // failure, which leaves `why` set.
    return Admin({"--mode", "target", "--op", "new", "--tid", "1", "--targetname",
                  "iqn.2026-01.org.vorlane.test:writer"},
                 why) &&
           Admin({"--mode", "logicalunit", "--op", "new", "--tid", "1", "--lun", "1",
                  "--device-type", "cd", "--backing-store", backing_.string()},
                 why) &&
           Admin({"--mode", "target", "--op", "bind", "--tid", "1", "--initiator-address", "ALL"},
                 why);
}

bool TgtTarget::RequireChap(const std::string& user, const std::string& password,
                            std::string* why) {
    // The account is created and then bound to target 1, so it only works after Start.
    return Admin({"--mode", "account", "--op", "new", "--user", user, "--password", password},
                 why) &&
           Admin({"--mode", "account", "--op", "bind", "--tid", "1", "--user", user}, why);
}

// tgtd gets no chance to clean up after SIGKILL, so its socket and lock files are removed here
// from both run directories; a missing file is ignored through `ec`.
void TgtTarget::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::error_code ec;
    for (const char* dir : {"/var/run/tgtd/", "/run/tgtd/"}) {
        std::string base = std::string(dir) + "socket." + std::to_string(controlPort_);
        fs::remove(base, ec);
        fs::remove(base + ".lock", ec);
    }
}

}  // namespace vorlane::iscsitest
