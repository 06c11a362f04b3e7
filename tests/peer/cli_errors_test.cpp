// Failures of "vorlane-cli mkiso": every one ends with a non-zero exit code
// and a message, never with an image reported as written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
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
        // The image grows under a temporary name beside the output.
        uintmax_t size = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            std::error_code ec;
            if (e.path().filename().string().rfind(".vorlane-image-", 0) == 0)
                size = std::max(size, fs::file_size(e.path(), ec));
        }
        if (size > (16u << 20)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(running) << "the write ended before it could be interrupted: " << ReadFile(errFile);
    ::kill(pid, SIGINT);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal instead of a clean abort";
    EXPECT_NE(WEXITSTATUS(status), 0);
    const std::string err = ReadFile(errFile);
    EXPECT_NE(err.find("Операция прервана пользователем"), std::string::npos) << err;
    // Neither the partial image nor its temporary file is left behind.
    EXPECT_FALSE(fs::exists(image));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(e.path().filename() == "src" || e.path().filename() == "stderr.txt")
            << e.path();
}

// The output must not be one of the inputs, however it is named: the user's
// file stays as it was.
TEST(PeerCliErrors, OutputThatIsASourceIsRefused) {
    ScratchDir dir;
    WriteFile(dir / "src/a.txt", "the user's text\n");
    WriteFile(dir / "boot.img", std::string(2048, 'b'));
    fs::create_hard_link(dir / "src/a.txt", dir / "hard.txt");
    fs::create_symlink(dir / "src/a.txt", dir / "link.txt");
    struct Case {
        fs::path output;
        std::vector<std::string> extra;
        std::vector<fs::path> paths;
    };
    for (const Case& c : std::vector<Case>{
             {dir / "src/a.txt", {}, {dir / "src/a.txt"}},
             {dir / "src/a.txt", {}, {dir / "src"}},
             {dir / "src/../src/a.txt", {}, {dir / "src"}},
             {dir / "hard.txt", {}, {dir / "src"}},
             {dir / "link.txt", {}, {dir / "src"}},
             {dir / "boot.img", {"--boot", (dir / "boot.img").string()}, {dir / "src"}},
         }) {
        SCOPED_TRACE(c.output);
        RunResult r = MakeIso(c.output, c.extra, c.paths);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("совпадает с одним из записываемых файлов"), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(ReadFile(dir / "src/a.txt"), "the user's text\n");
    EXPECT_EQ(ReadFile(dir / "boot.img"), std::string(2048, 'b'));
}

// A source that delivers less than its size ends the write with an error; the
// file that was at the output path stays untouched, and no partial image or
// temporary file is left, whether or not the output existed.
TEST(PeerCliErrors, FailedWriteLeavesTheOutputPathAsItWas) {
    const fs::path shrinking = "/sys/kernel/profiling";  // says 4096 bytes, gives fewer
    std::error_code ec;
    if (fs::file_size(shrinking, ec) != 4096 || ReadFile(shrinking).size() >= 4096)
        GTEST_SKIP() << "no file that reads shorter than its size";
    ScratchDir dir;
    WriteFile(dir / "existing.iso", "an older image");
    for (const char* name : {"existing.iso", "new.iso"}) {
        RunResult r = MakeIso(dir / name, {}, {shrinking});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("изменился"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(dir / "existing.iso"), "an older image");
    EXPECT_FALSE(fs::exists(dir / "new.iso"));
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
}

// The image file is created once and filled through that one handle: opening
// it again with truncation would make the file system write the whole image
// out when it is closed, which costs big images a good part of their time.
// An older image at the output is replaced, and nothing else is left behind.
TEST(PeerCliErrors, ImageFileIsCreatedOnceAndNeverTruncated) {
    if (!HaveTool("strace")) GTEST_SKIP() << "strace is not installed";
    ScratchDir dir;
    WriteFile(dir / "src" / "data.bin", Pattern(300000, 7));
    WriteFile(dir / "out.iso", "an older image");
    const fs::path trace = dir / "trace.txt";
    // The leak checker of a sanitizer build cannot run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions =
        std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
    RunResult r = RunTool({"env", asanOptions, "strace", "-f", "-qq", "-e",
                           "trace=open,openat,creat", "-o", trace.string(), CliPath(), "mkiso",
                           "-o", (dir / "out.iso").string(), (dir / "src").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(fs::file_size(dir / "out.iso"), 300000u);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"out.iso", "src", "trace.txt"}));
    const std::string calls = ReadFile(trace);
    int creates = 0;
    std::istringstream in(calls);
    for (std::string line; std::getline(in, line);) {
        if (line.find(dir.path().string()) == std::string::npos) continue;
        if (line.find("/src") != std::string::npos) continue;
        EXPECT_EQ(line.find("O_TRUNC"), std::string::npos) << line;
        if (line.find("O_CREAT") != std::string::npos) ++creates;
    }
    EXPECT_EQ(creates, 1) << calls;
}

// Identifier texts go into the volume descriptors as given or not at all:
// invalid UTF-8 and control characters are refused, a text longer than its
// field is cut with a warning.
TEST(PeerCliErrors, IdentifierTextsAreCheckedAndCutWithAWarning) {
    ScratchDir dir;
    WriteFile(dir / "a.txt", "a");
    for (const auto& [option, text] :
         std::vector<std::pair<std::string, std::string>>{{"-V", "bad\xff"},
                                                          {"--publisher", "line\nfeed"},
                                                          {"--preparer", "esc\x1b[31m"},
                                                          {"--copyright", "del\x7f"}}) {
        RunResult r = MakeIso(dir / "out.iso", {option, text}, {dir / "a.txt"});
        EXPECT_EQ(r.exitCode, 2) << option;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << option;
        EXPECT_FALSE(fs::exists(dir / "out.iso")) << option;
    }
    const std::string label = "Очень длинная метка тома для диска";  // 34 characters
    RunResult r = MakeIso(dir / "out.iso", {"-V", label}, {dir / "a.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("-V/--volume длиннее 32 символов"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"Очень длинная метка тома для дис\""), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vorlane::peer
