// Two programs on one drive: while one records, every other is refused at
// once and the recording ends as if it were alone; a killed program leaves
// the drive free.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

constexpr const char* kInUse = "Привод занят";

bool Running(int pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Starts a recording in real time and returns once its data flows.
int StartSlowBurn(const VirtualDrive& drive, const fs::path& file, const std::string& speed,
                  std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"burn", "--speed", speed};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(file.string());
    const int pid = drive.StartCli(args, {"VORLANE_VDRIVE_SPEED_SCALE=1"});
    for (int i = 0; pid > 0 && i < 1500 &&
                    peer::ReadFile(drive / "cli.err").find("Запись диска") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pid;
}

TEST(DriveClaims, SecondProgramIsRefusedWhileTheFirstRecordsAndVerifies) {
    VirtualDrive drive;
    ASSERT_EQ(drive.Vdrive({"insert", "dvd-r"}).exitCode, 0);
    peer::WriteFile(drive / "large.bin", peer::Pattern(8 << 20, 5));
    peer::WriteFile(drive / "other.txt", "other");
    const int pid = StartSlowBurn(drive, drive / "large.bin", "1", {"--verify"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Running(pid)) << Describe(drive.WaitCli(pid));

    // Recording, reading and moving the tray are all refused, before the
    // drive is asked anything.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"burn", (drive / "other.txt").string()},
                                               {"erase", "--quick"},
                                               {"info"},
                                               {"dump", (drive / "copy.iso").string()},
                                               {"eject"}}) {
        RunResult r = drive.Cli(args);
        EXPECT_NE(r.exitCode, 0) << args[0] << ": " << Describe(r);
        EXPECT_NE(r.err.find(kInUse), std::string::npos) << args[0] << ": " << Describe(r);
    }
    EXPECT_TRUE(Running(pid)) << "the refusals came after the recording ended";
    EXPECT_FALSE(fs::exists(drive / "copy.iso"));

    // A virtual recorder of another folder is another drive.
    {
        ScratchDir elsewhere;
        const std::string own = std::getenv("VORLANE_VDRIVE_DIR");
        ::setenv("VORLANE_VDRIVE_DIR", (elsewhere / "drive").c_str(), 1);
        RunResult r = drive.Cli({"info"});
        ::setenv("VORLANE_VDRIVE_DIR", own.c_str(), 1);
        EXPECT_EQ(r.err.find(kInUse), std::string::npos) << Describe(r);
    }

    RunResult first = drive.WaitCli(pid);
    ASSERT_EQ(first.exitCode, 0) << Describe(first);
    EXPECT_NE(first.out.find("Проверка успешно завершена."), std::string::npos) << Describe(first);
    EXPECT_EQ(drive.Cli({"verify", "--against", (drive / "large.bin").string()}).exitCode, 0);
    // Free again once the first has ended.
    EXPECT_EQ(drive.Cli({"info"}).exitCode, 0);
}

TEST(DriveClaims, KilledProgramLeavesTheDriveFree) {
    VirtualDrive drive;
    ASSERT_EQ(drive.Vdrive({"insert", "cd-rw"}).exitCode, 0);
    peer::WriteFile(drive / "large.bin", peer::Pattern(4 << 20, 6));
    const int pid = StartSlowBurn(drive, drive / "large.bin", "4");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Running(pid));
    RunResult refused = drive.Cli({"info"});
    EXPECT_NE(refused.err.find(kInUse), std::string::npos) << Describe(refused);
    ::kill(pid, SIGKILL);
    drive.WaitCli(pid);
    RunResult r = drive.Cli({"erase", "--quick"});
    EXPECT_EQ(r.err.find(kInUse), std::string::npos) << Describe(r);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
}

}  // namespace
}  // namespace vorlane::scenario
