// Drive faults during a recording or before an erase, and a user abort.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

// Each test gets its own VirtualDrive with the sample project written into its folder, and Burn
// records that project onto whatever disc the test inserted.
class Faults : public testing::Test {
  protected:
    // SetUp writes SampleProject(3) under drive_/project and collects its top-level entries once,
    // so every Burn call passes the same sources in the same order.
    void SetUp() override {
        project_ = SampleProject(3);
        WriteTree(drive_ / "project", project_);
        for (const auto& e : fs::directory_iterator(drive_ / "project"))
            paths_.push_back(e.path().string());
    }
    // Burn puts "burn" first, the caller's options next and the project paths last; for example,
    // Burn({"--verify"}) runs burn --verify followed by each path.
    RunResult Burn(std::vector<std::string> args = {}) {
        args.insert(args.begin(), "burn");
        args.insert(args.end(), paths_.begin(), paths_.end());
        return drive_.Cli(args);
    }

    VirtualDrive drive_;
    // project_ keeps the expected tree, so extracted output can be compared with Digest(project_).
    std::map<std::string, std::string> project_;
    std::vector<std::string> paths_;
};

// A drive that refuses writes as busy for a while (sense 04h/08h or the
// target status BUSY) gets the same block again until it takes it.
TEST_F(Faults, BusyWritesLoseNoData) {
    // Both busy variants run one after the other in the same fixture, the second with
    // --target-busy added.
    for (const auto& busy : std::vector<std::vector<std::string>>{
             {"fault", "busy-writes", "40"}, {"fault", "busy-writes", "40", "--target-busy"}}) {
        // A cd-r is inserted again each round, so the second variant records onto a fresh disc
        // rather than the one the first variant filled.
        ASSERT_EQ(drive_.Vdrive({"insert", "cd-r"}).exitCode, 0);
        ASSERT_EQ(drive_.Vdrive(busy).exitCode, 0);
        RunResult r = Burn();
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        // After the retries the disc status must not show the fault text.
        EXPECT_EQ(drive_.DiscStatus().find("Неисправность"), std::string::npos)
            << drive_.DiscStatus();
        // The folder is named after the size of the argument list, out3 and then out4, so the two
        // rounds extract into separate folders.
        fs::path out = drive_ / ("out" + std::to_string(busy.size()));
        r = drive_.Cli({"extract", out.string()});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_EQ(TreeDigest(out), Digest(project_));
        EXPECT_EQ(drive_.Cli({"verify"}).exitCode, 0);
    }
}

TEST_F(Faults, MediumErrorEndsWithTheSenseText) {
    ASSERT_EQ(drive_.Vdrive({"insert", "dvd-r"}).exitCode, 0);
    // With the fault at sector 100 the recording must exit with code 1, name the sense in stderr
    // and print no success text.
    ASSERT_EQ(drive_.Vdrive({"fault", "medium-error", "100"}).exitCode, 0);
    RunResult r = Burn();
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("Ошибка записи [MEDIUM ERROR (WRITE ERROR)]"), std::string::npos)
        << Describe(r);
    EXPECT_EQ(r.out.find("успешно"), std::string::npos) << Describe(r);
}

// Ctrl-C while the drive records at a real (slow) speed.
TEST_F(Faults, InterruptAbortsTheRecording) {
    ASSERT_EQ(drive_.Vdrive({"insert", "cd-r"}).exitCode, 0);
    // The 6 MiB file keeps a 4x real-speed recording running long enough to be interrupted
    // mid-write.
    peer::WriteFile(drive_ / "large.bin", peer::Pattern(6 << 20, 11));
    int pid = drive_.StartCli({"burn", "--speed", "4", (drive_ / "large.bin").string()},
                              {"VORLANE_VDRIVE_SPEED_SCALE=1"});
    ASSERT_GT(pid, 0);
    // Wait until data flows, then interrupt.
    for (int i = 0;
         i < 750 && peer::ReadFile(drive_ / "cli.err").find("Запись диска") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The extra half second lets some data reach the disc after the start message before SIGINT
    // arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(pid, SIGINT);
    RunResult r = drive_.WaitCli(pid);
    EXPECT_NE(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.err.find("Операция прервана пользователем"), std::string::npos) << Describe(r);
    EXPECT_EQ(r.out.find("успешно"), std::string::npos) << Describe(r);
    // Flushed, not closed: the session stays open.
    EXPECT_NE(drive_.DiscStatus().find("открыта"), std::string::npos) << drive_.DiscStatus();
}

TEST_F(Faults, DriveNotReadyBeforeEraseLeavesTheDisc) {
    ASSERT_EQ(drive_.Vdrive({"insert", "cd-rw"}).exitCode, 0);
    ASSERT_EQ(Burn().exitCode, 0);
    // The status is taken before the fault so the failed erase can be shown to have changed
    // nothing.
    const std::string before = drive_.DiscStatus();
    ASSERT_EQ(drive_.Vdrive({"fault", "not-ready", "3600"}).exitCode, 0);
    RunResult r = drive_.Cli({"erase", "--quick"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("Диск не готов."), std::string::npos) << Describe(r);
    // The fault is cleared first, so the status comparison and ls read the disc rather than the
    // not-ready error.
    ASSERT_EQ(drive_.Vdrive({"fault", "clear"}).exitCode, 0);
    EXPECT_EQ(drive_.DiscStatus(), before);
    EXPECT_EQ(drive_.Cli({"ls"}).exitCode, 0);
}

}  // namespace
}  // namespace vorlane::scenario
