// A folder given again when a session is appended merges with the folder of
// the same name that the import brought from the disc: newer files replace the
// old ones, new files join them, untouched files stay listed.
#include <gtest/gtest.h>

#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

TEST(AppendMerge, SameFolderAgainMergesWithTheImportedOne) {
    VirtualDrive drive;
    WriteTree(drive / "Docs", {{"keep.txt", "old and kept\n"}, {"change.txt", "old\n"}});
    ASSERT_EQ(drive.Cli({"burn", (drive / "Docs").string()}).exitCode, 0);
    WriteTree(drive / "Docs", {{"change.txt", "newer text\n"}, {"added.txt", "new file\n"}});
    RunResult r = drive.Cli({"burn", (drive / "Docs").string(), (drive / "Docs").string()});
    // Recorded, but the second path is left out: status 3.
    ASSERT_EQ(r.exitCode, 3) << Describe(r);
    EXPECT_NE(r.err.find("уже есть в проекте"), std::string::npos)
        << r.err;  // the second path, not the import

    ASSERT_EQ(drive.Cli({"extract", (drive / "out").string()}).exitCode, 0);
    EXPECT_EQ(TreeDigest(drive / "out"), Digest({{"Docs/keep.txt", "old and kept\n"},
                                                 {"Docs/change.txt", "newer text\n"},
                                                 {"Docs/added.txt", "new file\n"}}));
}

}  // namespace
}  // namespace vorlane::scenario
