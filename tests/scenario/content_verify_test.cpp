// burn --verify and verify --against on the virtual recorder: the files of the
// last session are read back and compared with their sources; a changed
// source, a corrupted or unreadable sector on the disc, a missing source and a
// disc file without source are each named, and the command fails.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

// The indented lines under a caption line of the command's report; for
// "path: reason" lines only the path.
std::vector<std::string> Listed(const std::string& text, const std::string& caption) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == caption) {
            inside = true;
        } else if (inside && line.rfind("  ", 0) == 0) {
            std::string item = line.substr(2);
            if (caption.rfind("Файлы", 0) == 0) item = item.substr(0, item.find(": "));
            out.push_back(item);
        } else {
            inside = false;
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

const std::string kDiffering = "Файлы, отличающиеся от источников:";
const std::string kNotOnDisc = "Нет на диске:";
const std::string kNotInSources = "На диске, но не в источниках:";

// The virtual disc's sector file.
fs::path SectorFile(const VirtualDrive& drive) {
    for (const auto& f : fs::directory_iterator(drive.dir() / "drive"))
        if (f.path().filename().string().rfind("sectors-", 0) == 0) return f.path();
    ADD_FAILURE() << "no sector file";
    return {};
}

// The sector where a file's data begins, found by its bytes.
uint32_t DataSector(const VirtualDrive& drive, const std::string& data) {
    const std::string disc = peer::ReadFile(SectorFile(drive));
    const size_t at = disc.find(data.substr(0, 4096));
    EXPECT_TRUE(at != std::string::npos && at % 2048 == 0) << "data not found on the virtual disc";
    return static_cast<uint32_t>(at / 2048);
}

void FlipByte(const VirtualDrive& drive, uint32_t sector, size_t offset) {
    std::fstream s(SectorFile(drive), std::ios::in | std::ios::out | std::ios::binary);
    const auto at =
        static_cast<std::streamoff>(sector) * 2048 + static_cast<std::streamoff>(offset);
    char c = 0;
    s.seekg(at);
    s.read(&c, 1);
    c = static_cast<char>(c ^ 0x20);
    s.seekp(at);
    s.write(&c, 1);
    ASSERT_TRUE(s.good());
}

TEST(ContentVerify, BurnVerifyPassesAndVerifyAgainstNamesWhatChangedSince) {
    VirtualDrive drive;
    WriteTree(drive / "Docs", SampleProject(5));
    WriteTree(drive / "Docs",
              {{"sub/Makefile", "all:\n\ttrue\n"}, {"big.bin", peer::Pattern(3 << 20, 9)}});
    peer::WriteFile(drive / "notes.txt", "notes\n");
    RunResult r =
        drive.Cli({"burn", "--verify", (drive / "Docs").string(), (drive / "notes.txt").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("Содержимое диска совпадает с источниками"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Проверка успешно завершена."), std::string::npos) << r.out;

    // A second session: the files of the first are carried over and checked for presence.
    WriteTree(drive / "More", {{"m.txt", "more\n"}});
    r = drive.Cli({"burn", "--verify", (drive / "More").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::vector<std::string> all = {(drive / "Docs").string(), (drive / "notes.txt").string(),
                                          (drive / "More").string()};
    std::vector<std::string> args = {"verify", "--against"};
    args.insert(args.end(), all.begin(), all.end());
    r = drive.Cli(args);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);

    // One source changed (same size), one removed, one added.
    peer::WriteFile(drive / "Docs" / "sub" / "Makefile", "all:\n\tTRUE\n");
    fs::remove(drive / "notes.txt");
    peer::WriteFile(drive / "More" / "added.txt", "added\n");
    args = {"verify", "--against", (drive / "Docs").string(), (drive / "More").string()};
    r = drive.Cli(args);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(Listed(r.err, kDiffering), (std::vector<std::string>{"/Docs/sub/Makefile."}))
        << r.err;
    EXPECT_EQ(Listed(r.err, kNotOnDisc), (std::vector<std::string>{"/More/added.txt"})) << r.err;
    EXPECT_EQ(Listed(r.err, kNotInSources), (std::vector<std::string>{"/notes.txt"})) << r.err;
    EXPECT_NE(r.err.find("отличается 1, нет на диске 1, лишних на диске 1."), std::string::npos)
        << r.err;
}

TEST(ContentVerify, CorruptedAndUnreadableDiscDataNameExactlyTheirFiles) {
    VirtualDrive drive;
    const std::string one = peer::Pattern(200000, 21), two = peer::Pattern(90000, 22);
    WriteTree(drive / "Data", SampleProject(6));
    WriteTree(drive / "Data", {{"one.bin", one}, {"deep/two.bin", two}});
    ASSERT_EQ(drive.Cli({"burn", (drive / "Data").string()}).exitCode, 0);
    RunResult r = drive.Cli({"verify", "--against", (drive / "Data").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);

    FlipByte(drive, DataSector(drive, one) + 40, 100);
    const uint32_t bad = DataSector(drive, two) + 3;
    ASSERT_EQ(drive.Vdrive({"fault", "medium-error", std::to_string(bad)}).exitCode, 0);
    r = drive.Cli({"verify", "--against", (drive / "Data").string()});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(Listed(r.err, kDiffering),
              (std::vector<std::string>{"/Data/deep/two.bin", "/Data/one.bin"}))
        << r.err;
    EXPECT_NE(r.err.find(fmt::format("/Data/deep/two.bin: не читается с диска (сектор {})", bad)),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("/Data/one.bin: содержимое отличается от источника (с байта 82020)"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(Listed(r.err, kNotOnDisc).empty() && Listed(r.err, kNotInSources).empty()) << r.err;
}

}  // namespace
}  // namespace vorlane::scenario
