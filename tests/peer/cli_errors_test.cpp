// Failures of "vorlane-cli mkiso": every one ends with a non-zero exit code
// and a message, never with an image reported as written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "peer_support.h"

extern char** environ;

namespace vorlane::peer {
namespace {

TEST(PeerCliErrors, MissingSourcePathFails) {
    ScratchDir dir;
    WriteFile(dir / "here.txt", "x");
    RunResult r = MakeIso(dir / "out.iso", {}, {dir / "here.txt", dir / "нет такого"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("нет такого"), std::string::npos) << r.err;
}

TEST(PeerCliErrors, UnwritableOutputFolderFails) {
    ScratchDir dir;
    WriteFile(dir / "a.txt", "a");
    fs::path out;
    if (::geteuid() == 0) {
        // Permissions do not stop root; no file can be created in /proc.
        out = "/proc/vorlane-peer-test.iso";
    } else {
        fs::create_directories(dir / "locked");
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        out = dir / "locked" / "out.iso";
    }
    RunResult r = MakeIso(out, {}, {dir / "a.txt"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find(out.string()), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
}

TEST(PeerCliErrors, FullDiskIsNotReportedAsSuccess) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ScratchDir dir;
    WriteFile(dir / "data.bin", Pattern(100000, 3));
    RunResult r = MakeIso("/dev/full", {}, {dir / "data.bin"});
    EXPECT_NE(r.exitCode, 0) << r.out;
    EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
}

TEST(PeerCliErrors, BootImageThatDoesNotExistFails) {
    ScratchDir dir;
    WriteFile(dir / "a.txt", "a");
    RunResult r =
        MakeIso(dir / "out.iso", {"--boot", (dir / "boot.img").string()}, {dir / "a.txt"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("boot.img"), std::string::npos) << r.err;
}

// Ctrl-C while a large image is being written stops the write with the
// abort message and a non-zero exit code.
TEST(PeerCliErrors, InterruptMidWriteAborts) {
    ScratchDir dir;
    const fs::path big = dir / "src" / "sparse.bin";
    fs::create_directories(big.parent_path());
    WriteFile(big, "");
    fs::resize_file(big, 8ull << 30);  // sparse: costs no disk space to read
    const fs::path image = dir / "out.iso";
    const fs::path errFile = dir / "stderr.txt";

    std::vector<std::string> argv = {CliPath(), "mkiso", "-o", image.string(), big.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Wait until the write is under way.
    bool running = true;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            running = false;
            break;
        }
        std::error_code ec;
        auto size = fs::file_size(image, ec);
        if (!ec && size > (16u << 20)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(running) << "the write ended before it could be interrupted: " << ReadFile(errFile);
    ::kill(pid, SIGINT);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal instead of a clean abort";
    EXPECT_NE(WEXITSTATUS(status), 0);
    const std::string err = ReadFile(errFile);
    EXPECT_NE(err.find("Операция прервана пользователем"), std::string::npos) << err;
    std::error_code ec;
    EXPECT_LT(fs::file_size(image, ec), 8ull << 30) << "the write went on to the end";
}

}  // namespace
}  // namespace vorlane::peer
