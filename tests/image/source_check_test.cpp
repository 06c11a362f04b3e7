// The inputs of a project looked at before recording: each problem of the
// sources found, all of them at once; a boot image's problem names it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "image/boot_image.h"
#include "image/source_check.h"

using namespace vorlane;
using namespace vorlane::test;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh directory made by mkdtemp, which is removed afterwards. Make writes a
// file of that many 'x' bytes, replaces any earlier file of the same name, and returns the file's
// path.
class Sources : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorlane-sources-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Make(const std::string& name, size_t size) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }
    fs::path dir_;
};

// Six files are added with their current sizes. Afterwards grown and shrunk change size, gone is
// deleted, and folder is replaced by a directory. same and empty are left alone, so exactly four
// problems come back, in the order the files were added.
TEST_F(Sources, EveryProblemIsFoundAtOnce) {
    TImageProject p;
    const std::string same = Make("same.bin", 100);
    const std::string grown = Make("grown.bin", 100);
    const std::string shrunk = Make("shrunk.bin", 100);
    const std::string gone = Make("gone.bin", 100);
    const std::string folder = Make("became-a-folder", 100);
    const std::string empty = Make("empty.bin", 0);
    for (const std::string& path : {same, grown, shrunk, gone, folder, empty})
        ASSERT_EQ(
            p.AddFile(p.Root, FileRec(fs::path(path).filename().string(), path == empty ? 0 : 100),
                      path, 0),
            1);
    // Writing through Make again truncates and rewrites the file, so only its size differs from
    // what the project recorded.
    Make("grown.bin", 150);
    Make("shrunk.bin", 10);
    fs::remove(gone);
    fs::remove(folder);
    fs::create_directory(folder);

    const std::vector<SourceProblem> problems = CheckProjectSources(p);
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_EQ(problems[0].Path, grown);
    EXPECT_EQ(problems[0].Reason, "размер изменился: был 100 байт, стал 150 байт");
    EXPECT_EQ(problems[1].Path, shrunk);
    EXPECT_EQ(problems[1].Reason, "размер изменился: был 100 байт, стал 10 байт");
    EXPECT_EQ(problems[2].Path, gone);
    EXPECT_EQ(problems[2].Reason, "файл не найден");
    EXPECT_EQ(problems[3].Path, folder);
    EXPECT_EQ(problems[3].Reason, "это уже не обычный файл");
}

// old.bin carries a disc address of 1234 and points at a path that does not exist. Neither it nor
// the Docs folder is checked, so no problem is reported.
TEST_F(Sources, PreviousSessionEntriesAndFoldersAreNotSources) {
    TImageProject p;
    ASSERT_NE(p.AddDirectory(p.Root, "Docs", 16), nullptr);
    ASSERT_EQ(p.AddFile(p.Root, FileRec("old.bin", 100), (dir_ / "absent").string(), 1234), 1);
    // Confirms that every non-directory entry in FileTable is OnDisc, so the empty result below
    // comes from that rule alone.
    for (int32_t i = 0; i < p.FileCount; ++i) {
        if (!p.FileTable[static_cast<size_t>(i)]->IsDirectory()) {
            ASSERT_TRUE(p.FileTable[static_cast<size_t>(i)]->OnDisc);
        }
    }
    EXPECT_TRUE(CheckProjectSources(p).empty());
}

// CheckBootImageFile returns one message for each case: no path chosen, a missing path, a
// directory and an empty file. The last three messages end with the path.
TEST_F(Sources, BootImageProblemsNameTheFile) {
    const std::string empty = Make("empty.img", 0);
    const struct {
        std::string path, problem;
    } cases[] = {
        {"", "Файл загрузочного образа не выбран."},
        {(dir_ / "none.img").string(),
         "Файл загрузочного образа не найден: " + (dir_ / "none.img").string()},
        {dir_.string(), "Загрузочный образ не является обычным файлом: " + dir_.string()},
        {empty, "Файл загрузочного образа пуст: " + empty},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckBootImageFile(c.path), c.problem) << c.path;
}

}  // namespace
