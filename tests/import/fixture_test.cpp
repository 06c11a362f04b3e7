// Volumes made by independent ISO tools (ISO 9660 only, and with Joliet),
// imported and extracted byte-identical.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>

#include "image/extraction.h"
#include "import_support.h"

// environ is passed to posix_spawnp so the tool inherits this process's environment.
extern char** environ;

using namespace vorlane;
using namespace vorlane::test;

namespace {

// Runs argv[0], looked up through PATH, with stdout and stderr sent to /dev/null, and waits for
// it. Returns true only if the tool started and exited normally with status 0.
bool RunTool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Asks the shell whether the tool is on PATH; command -v exits nonzero when it is not found.
bool Have(const std::string& tool) {
    return RunTool({"sh", "-c", "command -v " + tool});
}

// Maps each path relative to root, written with / separators, to the file's bytes, or to <dir> for
// an entry that is not a regular file, so two trees compare with one equality.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        out[fs::relative(e.path(), root).generic_string()] =
            e.is_regular_file() ? ReadFile(e.path()) : "<dir>";
    return out;
}

// Each test writes a small source tree: a Cyrillic folder, a file of 31 sectors plus one byte, an
// empty file and a long name with spaces. An external tool builds an image of it, and Load places
// the image at sector 0 as the disc's only session.
struct ToolImage : ::testing::Test {
    Scratch dir;
    MemoryDisc disc;
    SessionProject p;

    void SetUp() override {
        fs::create_directories(dir / "src/Документы");
        fs::create_directories(dir / "src/sub/deep");
        WriteFile(dir / "src/Документы/отчёт.txt", Pattern(5000, 1));
        WriteFile(dir / "src/readme.txt", Pattern(100, 2));
        WriteFile(dir / "src/sub/deep/x.bin", Pattern(31 * 2048 + 1, 3));
        WriteFile(dir / "src/empty.dat", "");
        WriteFile(dir / "src/Long file name.text", Pattern(4096, 4));
    }
    void Load(const fs::path& image) {
        std::string bytes = ReadFile(image);
        ASSERT_FALSE(bytes.empty());
        disc.Put(0, bytes.data(), bytes.size());
        disc.sessions = {0};
    }
};

TEST_F(ToolImage, IsoOnlyVolume) {
    if (!Have("genisoimage")) GTEST_SKIP() << "genisoimage is not installed";
    ASSERT_TRUE(RunTool({"genisoimage", "-quiet", "-input-charset", "utf-8", "-o",
                         (dir / "iso.img").string(), (dir / "src").string()}));
    Load(dir / "iso.img");
    ASSERT_TRUE(p.ImportSession(disc, 255, nullptr));
    // Names imported from the plain ISO 9660 volume carry no ';' suffix.
    for (auto& n : Names(p.Root)) EXPECT_EQ(n.find(';'), std::string::npos) << n;
    // Without Joliet the names come back upper-cased, as the extracted paths below show, so X.BIN
    // keeps its full size of 31 sectors plus one byte.
    const TFEntry* x = FindDiscPath(p, "/SUB/DEEP/X.BIN").Entry;
    ASSERT_TRUE(x);
    EXPECT_EQ(x->IsoSize, 31 * 2048 + 1);
    ASSERT_TRUE(FindDiscPath(p, "/README.TXT").Entry);
    ASSERT_TRUE(FindDiscPath(p, "/EMPTY.DAT").Entry);

    ExtractReport r = ExtractTree(disc, p, p.Root, (dir / "out").string());
    EXPECT_TRUE(r.Failures.empty());
    EXPECT_EQ(r.Extracted, 5);
    EXPECT_EQ(ReadFile(dir / "out/SUB/DEEP/X.BIN"), ReadFile(dir / "src/sub/deep/x.bin"));
    EXPECT_EQ(ReadFile(dir / "out/README.TXT"), ReadFile(dir / "src/readme.txt"));
    EXPECT_EQ(fs::file_size(dir / "out/EMPTY.DAT"), 0u);
}

TEST_F(ToolImage, JolietVolumeExtractsToTheSameTree) {
    if (!Have("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    ASSERT_TRUE(RunTool({"xorriso", "-as", "mkisofs", "-J", "-o", (dir / "joliet.img").string(),
                         (dir / "src").string()}));
    Load(dir / "joliet.img");
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));

    ExtractReport r = ExtractTree(disc, p, p.Root, (dir / "out").string());
    EXPECT_TRUE(r.Failures.empty());
    EXPECT_EQ(r.Extracted, 5);
    // With Joliet the extracted tree must equal the source in both names and contents.
    auto want = Tree(dir / "src");
    // The dot rule names a file without an extension "name.": none here.
    EXPECT_EQ(Tree(dir / "out"), want);
}

}  // namespace
