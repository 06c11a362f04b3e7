// Test helpers for the iSCSI plug-in: a private tgtd on loopback with one
// emulated DVD writer, and running the command-line tool with a time limit.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorlane::iscsitest {

namespace fs = std::filesystem;

// True when tgtd and tgtadm are installed and we may run them (root).
bool TgtAvailable(std::string* why);

// One tgtd of its own (own iSCSI port, own control port) serving target
// tid 1 with lun 1 a "cd" unit backed by a file that starts empty (a blank
// DVD+R). The daemon is stopped by its process id when the object goes.
class TgtTarget {
  public:
    explicit TgtTarget(fs::path folder);
    ~TgtTarget();
    TgtTarget(const TgtTarget&) = delete;
    TgtTarget& operator=(const TgtTarget&) = delete;

    bool Start(std::string* why);
    // Kills the daemon (SIGKILL) and waits for it; idempotent.
    void Stop();
    // Requires CHAP from initiators: this user and password.
    bool RequireChap(const std::string& user, const std::string& password, std::string* why);

    std::string Url() const;  // iscsi://127.0.0.1:PORT/IQN/1
    const fs::path& Backing() const { return backing_; }
    pid_t Pid() const { return pid_; }

  private:
    bool Admin(const std::vector<std::string>& args, std::string* why);

    fs::path folder_, backing_;
    int port_ = 0;
    int controlPort_ = 0;
    pid_t pid_ = -1;
};

struct Outcome {
    int exitCode = -1;  // -1: killed or did not end normally
    bool timedOut = false;
    double seconds = 0;
    std::string out, err;
    std::string all() const { return out + err; }
};

// A started program whose outputs go to files; Wait collects them.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const fs::path& folder);
    ~Child();
    Outcome Wait(double limitSeconds);

  private:
    pid_t pid_ = -1;
    fs::path out_, err_;
    double started_ = 0;
};

// Runs a program and waits at most limitSeconds (then kills it).
Outcome Run(const std::vector<std::string>& argv, const fs::path& folder, double limitSeconds);

// The command-line tool and the plug-in built beside the running test.
std::string CliPath();
std::string PluginPath();

}  // namespace vorlane::iscsitest
