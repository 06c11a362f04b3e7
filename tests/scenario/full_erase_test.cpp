// A full erase of DVD+RW and DVD-RAM overwrites the whole disc: a recorded
// volume is gone afterwards and an image can be recorded again.
#include <gtest/gtest.h>

#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

class FullErase : public testing::TestWithParam<const char*> {};

TEST_P(FullErase, LeavesNoVolumeAndTakesAnImage) {
    VirtualDrive drive;
    WriteTree(drive / "project", {{"файл.txt", "данные\n"}});
    ASSERT_EQ(drive.Vdrive({"insert", GetParam()}).exitCode, 0);
    RunResult r = drive.Cli({"burn", (drive / "project" / "файл.txt").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    r = drive.Cli({"erase", "--full"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(drive.Cli({"ls"}).exitCode, 0);
    r = peer::MakeIso(drive / "p.iso", {}, {drive / "project" / "файл.txt"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    r = drive.Cli({"burn-image", (drive / "p.iso").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    r = drive.Cli({"extract", (drive / "out").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(peer::ReadFile(drive / "out" / "файл.txt"), "данные\n");
}

INSTANTIATE_TEST_SUITE_P(Overwritable, FullErase, testing::Values("dvd+rw", "dvd-ram"));

}  // namespace
}  // namespace vorlane::scenario
