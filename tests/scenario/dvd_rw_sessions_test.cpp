// Sessions of normal size one after the other on DVD-RW in both recording
// modes: a sequential disc that the first recording quick-formats and a fully
// formatted one. The free space follows what is recorded, a second session of
// about 20 MB fits after the first, and the exported disc reads back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

// Capacity and free space of "vorlane-cli info" in GB (0 when not shown in GB).
struct Space {
    double capacity = 0, free = 0;
};

Space InfoSpace(const VirtualDrive& drive) {
    RunResult r = drive.Cli({"info"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    Space s;
    std::istringstream lines(r.out);
    std::string line;
    auto gigabytes = [](std::string text) {
        if (text.find("ГБ") == std::string::npos) return 0.0;
        std::replace(text.begin(), text.end(), ',', '.');
        return std::stod(text);
    };
    while (std::getline(lines, line)) {
        auto at = line.find(':');
        if (at == std::string::npos) continue;
        if (line.rfind("Емкость", 0) == 0) s.capacity = gigabytes(line.substr(at + 1));
        if (line.rfind("Свободно", 0) == 0) s.free = gigabytes(line.substr(at + 1));
    }
    return s;
}

class DvdRwSessions : public testing::TestWithParam<const char*> {};

TEST_P(DvdRwSessions, SecondSessionOfTwentyMegabytesFollowsTheFirstAndReadsBack) {
    VirtualDrive drive;
    auto first = SampleProject(11);
    first["archive/part1.bin"] = peer::Pattern(3 * 1024 * 1024 + 5, 12);  // past a quick format
    const std::map<std::string, std::string> second = {
        {"readme.txt", "вторая сессия\n"},
        {"новое/part2.bin", peer::Pattern(20 * 1024 * 1024 + 3, 13)},
    };
    WriteTree(drive / "first", first);
    WriteTree(drive / "second", second);
    auto burn = [&](const std::string& dir, const std::string& volume) {
        std::vector<std::string> args = {"burn", "--verify", "-V", volume};
        for (const auto& e : fs::directory_iterator(drive / dir)) args.push_back(e.path().string());
        return drive.Cli(args);
    };
    ASSERT_EQ(drive.Vdrive({"insert", GetParam()}).exitCode, 0);
    const Space blank = InfoSpace(drive);
    EXPECT_NEAR(blank.capacity, 4.38, 0.01);
    EXPECT_EQ(blank.free, blank.capacity);

    RunResult r = burn("first", "FIRST");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The free space is what the disc has left, neither the formatted area nor the whole disc.
    const Space afterFirst = InfoSpace(drive);
    EXPECT_EQ(afterFirst.capacity, blank.capacity);
    EXPECT_LT(afterFirst.free, afterFirst.capacity);
    EXPECT_GT(afterFirst.free, afterFirst.capacity - 0.02);

    r = burn("second", "SECOND");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("Проверка успешно завершена."), std::string::npos) << Describe(r);
    const Space afterSecond = InfoSpace(drive);
    EXPECT_LE(afterSecond.free, afterFirst.free - 0.02);
    EXPECT_GT(afterSecond.free, afterFirst.free - 0.04);

    // Both sessions' files, the first ones through the imported directory.
    auto both = first;
    for (const auto& [path, bytes] : second) both[path] = bytes;
    const auto digest = Digest(both);
    r = drive.Cli({"extract", (drive / "out").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(TreeDigest(drive / "out"), digest);
    std::string log;
    const std::vector<uint32_t> starts = drive.SessionStarts();
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(XorrisoFiles(drive.Export("disc.img"), starts.back(), drive.dir(), &log), digest)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Modes, DvdRwSessions, testing::Values("dvd-rw-seq", "dvd-rw-ro"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
}  // namespace vorlane::scenario
