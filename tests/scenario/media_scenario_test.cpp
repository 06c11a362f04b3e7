// One recording life per medium type: a test write, a first session, a second
// one importing the first, finalizing, reading back, verifying, copying the
// disc, erasing and recording an image file; the disc is read back by the
// command line itself and by isoinfo and xorriso.
#include <gtest/gtest.h>

#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

struct Medium {
    const char* name;
    bool multiSession;   // sessions stay apart (else a new volume grows the one before)
    bool rewritable;     // erase works
    bool simulates;      // a test write is possible
    bool closes;         // a finalized disc takes no more sessions
    bool slowFullErase;  // a full erase overwrites the whole disc (left to the slow test)
};

const Medium kMedia[] = {
    {"cd-r", true, false, true, true, false},
    {"cd-rw", true, true, true, true, false},
    {"dvd-r", true, false, true, true, false},
    {"dvd-rw-ro", false, true, false, false, false},
    {"dvd-rw-seq", false, true, false, false, false},
    {"dvd+r", true, false, false, true, false},
    {"dvd+rw", false, true, false, false, true},
    {"dvd-ram", false, true, false, false, true},
};

class MediumScenario : public testing::TestWithParam<Medium> {};

std::map<std::string, std::string> Merge(std::map<std::string, std::string> a,
                                         const std::map<std::string, std::string>& b) {
    for (const auto& [k, v] : b) a[k] = v;
    return a;
}

TEST_P(MediumScenario, RecordAppendFinalizeReadBackEraseAndImage) {
    const Medium m = GetParam();
    VirtualDrive drive;
    const auto first = SampleProject(7);
    const auto firstDigest = Digest(first);
    const std::map<std::string, std::string> second = {
        {"readme.txt", "вторая сессия, файл заменён\n"},
        {"Новая папка/новый файл.txt", "добавлен во второй сессии\n"},
    };
    const std::map<std::string, std::string> third = {{"последний.txt", "третья сессия\n"}};
    WriteTree(drive / "first", first);
    WriteTree(drive / "second", second);
    WriteTree(drive / "third", third);
    auto sources = [&](const std::string& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(drive / dir)) out.push_back(e.path().string());
        return out;
    };
    auto burn = [&](std::vector<std::string> args, const std::string& dir) {
        args.insert(args.begin(), "burn");
        for (const auto& s : sources(dir)) args.push_back(s);
        return drive.Cli(args);
    };
    ASSERT_EQ(drive.Vdrive({"insert", m.name}).exitCode, 0);

    // A test write leaves the disc as it was; where the medium cannot simulate
    // it is refused before anything reaches the disc.
    const std::string blank = drive.DiscStatus();
    RunResult r = burn({"--test"}, "first");
    if (m.simulates) {
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_NE(r.err.find("Имитация записи"), std::string::npos) << Describe(r);
    } else {
        EXPECT_NE(r.exitCode, 0) << Describe(r);
        EXPECT_NE(r.err.find("невозможна"), std::string::npos) << Describe(r);
    }
    EXPECT_EQ(drive.DiscStatus(), blank);

    // Two sessions: the second imports the first and replaces one file.
    r = burn({"-V", "FIRST"}, "first");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    r = burn({"--verify", "-V", "SECOND"}, "second");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("Проверка успешно завершена."), std::string::npos) << Describe(r);
    const auto both = Digest(Merge(first, second));

    r = drive.Cli({"ls", "-R"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    for (const char* name :
         {"big.bin", "empty.dat", "Отчёт за третий квартал с очень длинным именем файла.txt",
          "ещё глубже/data.bin", "новый файл.txt"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name << "\n" << r.out;

    r = drive.Cli({"extract", (drive / "out2").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(TreeDigest(drive / "out2"), both);
    EXPECT_TRUE(fs::is_directory(drive / "out2" / "Документы" / "Вложенная папка" / "ещё глубже"));

    std::vector<uint32_t> starts = drive.SessionStarts();
    ASSERT_EQ(starts.size(), m.multiSession ? 2u : 1u) << drive.Cli({"sessions"}).out;
    if (m.multiSession) {
        r = drive.Cli({"extract", "--session", "1", (drive / "out1").string()});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_EQ(TreeDigest(drive / "out1"), firstDigest);
    }

    r = drive.Cli({"verify"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);

    // The exported disc read by independent readers at each session's start.
    fs::path disc = drive.Export("disc.img");
    std::string log;
    EXPECT_EQ(XorrisoFiles(disc, starts.back(), drive.dir(), &log), both) << log;
    if (m.multiSession) {
        EXPECT_EQ(XorrisoFiles(disc, starts.front(), drive.dir(), &log), firstDigest) << log;
    }
    std::vector<std::string> listed = IsoinfoPaths(disc, starts.back(), &log);
    for (const auto& [path, bytes] : both)
        EXPECT_TRUE(std::binary_search(listed.begin(), listed.end(), "/" + path)) << path << "\n"
                                                                                  << log;

    // The disc copied to an image file.
    r = drive.Cli({"dump", (drive / "copy.iso").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(XorrisoFiles(drive / "copy.iso", starts.back(), drive.dir(), &log), both) << log;

    // A third, finalizing session; a closed sequential disc takes no more.
    r = burn({"--finalize", "-V", "THIRD"}, "third");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    r = drive.Cli({"extract", (drive / "out3").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(TreeDigest(drive / "out3"), Digest(Merge(Merge(first, second), third)));
    if (m.closes) {
        EXPECT_NE(drive.DiscStatus().find("Диск: закрыт"), std::string::npos) << drive.DiscStatus();
        r = burn({}, "third");
        EXPECT_NE(r.exitCode, 0) << Describe(r);
    }

    // Erase (rewritable) or a fresh disc, then an image made by mkiso.
    r = drive.Cli({"erase", "--quick"});
    if (m.rewritable) {
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_NE(drive.Cli({"ls"}).exitCode, 0) << drive.DiscStatus();
    } else {
        EXPECT_NE(r.exitCode, 0) << Describe(r);
        ASSERT_EQ(drive.Vdrive({"insert", m.name}).exitCode, 0);
    }
    std::vector<fs::path> firstPaths;
    for (const auto& p : sources("first")) firstPaths.push_back(p);
    r = peer::MakeIso(drive / "project.iso", {"-V", "IMAGE"}, firstPaths);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    r = drive.Cli({"burn-image", (drive / "project.iso").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(XorrisoFiles(drive.Export("image.img"), 0, drive.dir(), &log), firstDigest) << log;
    r = drive.Cli({"extract", (drive / "out4").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(TreeDigest(drive / "out4"), firstDigest);
    if (m.rewritable && !m.slowFullErase) {
        r = drive.Cli({"erase", "--full"});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_NE(drive.Cli({"ls"}).exitCode, 0) << drive.DiscStatus();
    }
}

std::string MediumName(const testing::TestParamInfo<Medium>& info) {
    std::string n = info.param.name;
    for (char& c : n) {
        if (c == '-') c = '_';
        if (c == '+') c = 'P';
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(Media, MediumScenario, testing::ValuesIn(kMedia), MediumName);

}  // namespace
}  // namespace vorlane::scenario
