// A write-once disc whose recording was killed keeps an open, incomplete
// track: it is shown as such, nothing is written onto it, and the repair
// closes the track and the session so that the disc reads and takes further
// sessions, with the files the recording did not reach named incomplete.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

class InterruptedWriteOnce : public testing::TestWithParam<std::string> {
  protected:
    std::string Path(const std::string& name) const { return (drive_ / "src" / name).string(); }
    VirtualDrive drive_;
};

TEST_P(InterruptedWriteOnce, RepairedDiscReadsAndTakesAFurtherSession) {
    std::map<std::string, std::string> files = {{"a.txt", "первый файл\n"},
                                                {"small.bin", peer::Pattern(300000, 5)},
                                                {"zbig.bin", peer::Pattern(8 << 20, 6)}};
    WriteTree(drive_ / "src", files);
    ASSERT_EQ(drive_.Vdrive({"insert", GetParam()}).exitCode, 0);
    // Killed while the drive writes sector 2000: inside zbig.bin, after the others.
    ASSERT_EQ(drive_.Vdrive({"fault", "stall-write", "2000"}).exitCode, 0);
    int pid = drive_.StartCli({"burn", Path("a.txt"), Path("small.bin"), Path("zbig.bin")}, {});
    ASSERT_GT(pid, 0);
    for (int i = 0;
         i < 3000 && drive_.DiscStatus().find("(запись остановлена)") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, SIGKILL);
    drive_.WaitCli(pid);
    ASSERT_EQ(drive_.Vdrive({"fault", "clear"}).exitCode, 0);
    const std::string interrupted = drive_.DiscStatus();
    ASSERT_NE(interrupted.find("открыта"), std::string::npos) << interrupted;

    // Shown as what it is; nothing written onto it.
    RunResult r = drive_.Cli({"info"});
    EXPECT_NE(r.out.find("Незакрытая дорожка 1: начало 0, записано"), std::string::npos)
        << Describe(r);
    EXPECT_NE(r.out.find("Свободно: 0 байт"), std::string::npos) << Describe(r);
    peer::WriteFile(drive_ / "src" / "b.txt", "второй\n");
    r = drive_.Cli({"burn", Path("b.txt")});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("незакрытая дорожка 1"), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find("vorlane-cli repair"), std::string::npos) << Describe(r);
    EXPECT_EQ(drive_.DiscStatus(), interrupted);

    r = drive_.Cli({"repair"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("Диск восстановлен"), std::string::npos) << Describe(r);
    EXPECT_NE(r.out.find("  /zbig.bin\n"), std::string::npos) << Describe(r);
    EXPECT_EQ(r.out.find("small.bin"), std::string::npos) << Describe(r);
    r = drive_.Cli({"repair"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("восстанавливать нечего"), std::string::npos) << Describe(r);

    // The written files come back equal; the cut one is never extracted or
    // passed as complete.
    r = drive_.Cli({"ls"});
    EXPECT_EQ(r.exitCode, 3) << Describe(r);
    EXPECT_NE(r.err.find("  /zbig.bin\n"), std::string::npos) << Describe(r);
    r = drive_.Cli({"extract", (drive_ / "out").string()});
    EXPECT_EQ(r.exitCode, 3) << Describe(r);
    std::map<std::string, std::string> written = files;
    written.erase("zbig.bin");
    EXPECT_EQ(TreeDigest(drive_ / "out"), Digest(written));
    r = drive_.Cli({"verify"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("Запись последней сессии была прервана"), std::string::npos)
        << Describe(r);
    r = drive_.Cli({"verify", "--against", Path("a.txt"), Path("small.bin"), Path("zbig.bin")});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("/zbig.bin: записан на диск не полностью"), std::string::npos)
        << Describe(r);

    // A further session, without the cut file.
    r = drive_.Cli({"burn", Path("b.txt")});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.err.find("  /zbig.bin\n"), std::string::npos) << Describe(r);
    r = drive_.Cli({"verify", "--against", Path("a.txt"), Path("small.bin"), Path("b.txt")});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    const std::vector<uint32_t> starts = drive_.SessionStarts();
    ASSERT_EQ(starts.size(), 2u);
    std::string log;
    written["b.txt"] = "второй\n";
    EXPECT_EQ(XorrisoFiles(drive_.Export("disc.img"), starts.back(), drive_.dir(), &log),
              Digest(written))
        << log;
}

INSTANTIATE_TEST_SUITE_P(Media, InterruptedWriteOnce, testing::Values("cd-r", "dvd-r"),
                         [](const testing::TestParamInfo<std::string>& i) {
                             return i.param == "cd-r" ? std::string("CdR") : std::string("DvdR");
                         });

}  // namespace
}  // namespace vorlane::scenario
