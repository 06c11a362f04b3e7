// Images with Rock Ridge, read back by independent readers and compared with
// the source tree: names, modes, symbolic links, hard links and times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "peer_support.h"

namespace vorlane::peer {
namespace {

// What a reader must give back for every path of a tree: kind, permission
// bits, link target, and for files contents and modification second.
struct Node {
    char kind = '?';
    unsigned mode = 0;
    std::string target;
    std::string data;
    long mtime = 0;
    bool operator==(const Node&) const = default;
};

std::map<std::string, Node> Snapshot(const fs::path& root) {
    std::map<std::string, Node> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        Node n;
        n.mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            n.kind = 'l';
            n.target = fs::read_symlink(it->path()).string();
            n.mode = 0;  // not kept by every reader
        } else if (S_ISDIR(st.st_mode)) {
            n.kind = 'd';
        } else {
            n.kind = 'f';
            n.data = ReadFile(it->path());
            n.mtime = static_cast<long>(st.st_mtime);
        }
        out[it->path().lexically_relative(root).generic_string()] = n;
    }
    return out;
}

void SetTime(const fs::path& p, long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The edge tree: modes, links of every kind, a hard-link pair, names that
// differ in case, 200-byte names (enough in one folder to need several
// sectors of continuation areas) and a tree 12 levels deep.
class RockRidgeTree : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"isoinfo", "xorriso", "bsdtar", "7z"})
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        src_ = dir_ / "tree";
        WriteFile(src_ / "run.sh", "#!/bin/sh\necho hi\n");
        fs::permissions(src_ / "run.sh", fs::perms(0755));
        WriteFile(src_ / "private.txt", "secret\n");
        fs::permissions(src_ / "private.txt", fs::perms(0600));
        WriteFile(src_ / "file.txt", Pattern(5000, 1));
        WriteFile(src_ / "sub" / "inner.txt", "inner\n");
        fs::create_symlink("file.txt", src_ / "to-file");
        fs::create_directory_symlink("sub", src_ / "to-folder");
        fs::create_symlink("../nowhere/x", src_ / "dangling");
        fs::create_symlink("/etc/hostname", src_ / "absolute");
        WriteFile(src_ / "hard1", Pattern(3000, 2));
        fs::create_hard_link(src_ / "hard1", src_ / "hard2");
        WriteFile(src_ / "README", "upper\n");
        WriteFile(src_ / "readme", "lower\n");
        WriteFile(src_ / "Docs" / "a.txt", "a\n");
        WriteFile(src_ / "docs" / "b.txt", "b\n");
        for (int i = 0; i < 30; ++i)
            WriteFile(src_ / "long" /
                          (std::string(190, 'a' + i % 26) + std::to_string(1000 + i) + ".txt"),
                      std::to_string(i));
        fs::path deep = src_;
        for (int level = 1; level <= 12; ++level) deep /= "level" + std::to_string(level);
        WriteFile(deep / "deep.txt", "deep\n");
        SetTime(src_ / "file.txt", 1614834367);  // 2021-03-04 05:06:07 UTC
        SetTime(src_ / "to-file", 1500000000);
        image_ = dir_ / "rr.iso";
        RunResult r = MakeIso(image_, {"-V", "RR"}, {src_});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        err_ = r.err;
    }

    ScratchDir dir_;
    fs::path src_, image_;
    std::string err_;
};

// xorriso and bsdtar restore the tree as it was: names, modes, links (the
// dangling and the absolute one too), contents and times.
TEST_F(RockRidgeTree, ReadersRestoreTheSourceTree) {
    const auto want = Snapshot(src_);
    for (Reader reader : {Reader::Xorriso, Reader::Bsdtar}) {
        SCOPED_TRACE(ReaderName(reader));
        const fs::path out = dir_ / (std::string("out-") + ReaderName(reader));
        fs::create_directories(out);
        std::string log;
        ASSERT_TRUE(ExtractImage(reader, image_, out, &log)) << log;
        const auto got = Snapshot(out / "tree");
        EXPECT_EQ(got.size(), want.size());
        for (const auto& [path, node] : want) {
            auto it = got.find(path);
            ASSERT_NE(it, got.end()) << path << "\n" << log;
            EXPECT_EQ(it->second.kind, node.kind) << path;
            EXPECT_EQ(it->second.target, node.target) << path;
            EXPECT_EQ(it->second.mode, node.mode) << path;
            EXPECT_TRUE(it->second.data == node.data) << path;
            EXPECT_EQ(it->second.mtime, node.mtime) << path;
        }
    }
}

// isoinfo -R lists modes, link counts, link targets and dates of the source;
// the hard-link pair shares one extent and counts two links.
TEST_F(RockRidgeTree, IsoinfoListsRockRidgeAttributes) {
    RunResult r = RunTool({"isoinfo", "-R", "-l", "-i", image_.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // "-rwxr-xr-x   1    0    0   18 Mar  4 2021 [    157 00]  run.sh "
    const std::regex line(
        R"(^([-dl][-rwxsStT]{9})\s+(\d+)\s+\d+\s+\d+\s+\d+\s+(\w+\s+\d+\s+\d+)\s+\[\s*(\d+)\s+\d+\]\s+(.*?)\s*$)");
    std::map<std::string, std::smatch> at;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    std::map<std::string, std::vector<std::string>> fields;
    std::string dir;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("Directory listing of ", 0) == 0) dir = l.substr(21);
        std::smatch m;
        if (dir != "/tree/" || !std::regex_match(l, m, line)) continue;
        fields[m[5]] = {m[1], m[2], m[3], m[4]};
    }
    EXPECT_EQ(fields["run.sh"][0], "-rwxr-xr-x") << r.out;
    EXPECT_EQ(fields["private.txt"][0], "-rw-------");
    EXPECT_EQ(fields["file.txt"][2], "Mar  4 2021");
    EXPECT_EQ(fields["to-file -> file.txt"][0], "lrwxrwxrwx");
    EXPECT_EQ(fields["to-folder -> sub"][0], "lrwxrwxrwx");
    EXPECT_EQ(fields["dangling -> ../nowhere/x"][0], "lrwxrwxrwx");
    EXPECT_EQ(fields["absolute -> /etc/hostname"][0], "lrwxrwxrwx");
    EXPECT_EQ(fields["hard1"][1], "2");
    EXPECT_EQ(fields["hard1"][3], fields["hard2"][3]);
    for (const char* name : {"README", "readme", "Docs", "docs"})
        EXPECT_EQ(fields.count(name), 1u) << name << "\n" << r.out;
    // Folders count their subfolders.
    EXPECT_EQ(fields["sub"][1], "2");
    EXPECT_EQ(fields["long"][0], "drwxr-xr-x");
}

// Folders below the eighth level are relocated in the primary tree (readers
// with Rock Ridge put them back, as the restore test shows); Joliet keeps the
// tree as it is.
TEST_F(RockRidgeTree, PrimaryTreeKeepsToEightLevels) {
    RunResult plain = RunTool({"isoinfo", "-f", "-i", image_.string()});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    std::istringstream in(plain.out);
    size_t deepest = 0;
    for (std::string l; std::getline(in, l);)
        deepest = std::max<size_t>(deepest, std::count(l.begin(), l.end(), '/'));
    EXPECT_EQ(deepest, 8u) << plain.out;
    RunResult joliet = RunTool({"isoinfo", "-J", "-f", "-i", image_.string()});
    EXPECT_NE(joliet.out.find("/level11/level12/deep.txt;1"), std::string::npos) << joliet.out;
}

// The relocation folder is marked as relocated itself: readers with Rock
// Ridge list the disc's root without it and the deep folders where they
// belong, while the ISO 9660 tree still holds it (hidden) and Joliet never
// did. (isoinfo -R and 7z follow no relocation: they show it as it is.)
TEST_F(RockRidgeTree, RelocationFolderHiddenFromRockRidgeReaders) {
    RunResult root = RunTool({"xorriso", "-indev", image_.string(), "-ls", "/"});
    ASSERT_EQ(root.exitCode, 0) << root.err;
    EXPECT_EQ(root.out, "'tree'\n") << root.out;
    RunResult deep =
        RunTool({"xorriso", "-indev", image_.string(), "-find", "/", "-name", "deep.txt"});
    EXPECT_NE(deep.out.find("/tree/level1/level2/level3/level4/level5/level6/level7/level8/"
                            "level9/level10/level11/level12/deep.txt"),
              std::string::npos)
        << deep.out;
    RunResult tar = RunTool({"bsdtar", "-tf", image_.string()});
    ASSERT_EQ(tar.exitCode, 0) << tar.err;
    EXPECT_EQ(tar.out.find("rr_moved"), std::string::npos) << tar.out;
    std::string raw;
    const Listing plain = IsoinfoListing(image_, false, &raw);
    const auto names = NamesIn(plain, "/");
    EXPECT_NE(std::find(names.begin(), names.end(), "RR_MOVED"), names.end()) << raw;
    RunResult joliet = RunTool({"isoinfo", "-J", "-f", "-i", image_.string()});
    EXPECT_EQ(joliet.out.find("rr_moved"), std::string::npos);
    EXPECT_EQ(joliet.out.find("RR_MOVED"), std::string::npos);
}

// The Joliet tree shows what links inside the tree lead to and leaves out the
// others (a line counts them); names that Joliet cannot tell apart are made
// distinct there.
TEST_F(RockRidgeTree, JolietShowsLinkTargetsInsideTheTree) {
    RunResult r = RunTool({"isoinfo", "-J", "-f", "-i", image_.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> paths;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) paths.insert(l);
    for (const char* p : {"/tree/to-file.;1", "/tree/to-folder", "/tree/to-folder/inner.txt;1",
                          "/tree/README.;1", "/tree/readme~1.;1", "/tree/Docs", "/tree/docs~1"})
        EXPECT_EQ(paths.count(p), 1u) << p << "\n" << r.out;
    EXPECT_EQ(paths.count("/tree/dangling.;1"), 0u);
    EXPECT_EQ(paths.count("/tree/absolute.;1"), 0u);
    EXPECT_NE(err_.find("(нет в дереве Joliet): 2"), std::string::npos) << err_;

    // 7z reads the Joliet tree: the link to the file gives the file's data.
    const fs::path out = dir_ / "out-7z";
    std::string log;
    ASSERT_TRUE(ExtractImage(Reader::SevenZip, image_, out, &log)) << log;
    EXPECT_EQ(ReadFile(out / "tree" / "to-file"), Pattern(5000, 1));
    EXPECT_EQ(ReadFile(out / "tree" / "to-folder" / "inner.txt"), "inner\n");
}

// Without Joliet, 7z reads the Rock Ridge names.
TEST(RockRidgeImage, SevenZipReadsRockRidgeNamesWithoutJoliet) {
    if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
    ScratchDir dir;
    // 7z reads no continuation areas: a name that fits in its record.
    const std::string longName = std::string(150, 'L') + ".txt";
    WriteFile(dir / "src" / "Mixed Case Name.txt", "1");
    WriteFile(dir / "src" / longName, "2");
    WriteFile(dir / "src" / "makefile", "3");
    ASSERT_EQ(MakeIso(dir / "a.iso", {"--no-joliet"}, {dir / "src"}).exitCode, 0);
    std::string log;
    ASSERT_TRUE(ExtractImage(Reader::SevenZip, dir / "a.iso", dir / "out", &log)) << log;
    EXPECT_EQ(
        TreeContents(dir / "out"),
        (std::map<std::string, std::string>{
            {"src/Mixed Case Name.txt", "1"}, {"src/" + longName, "2"}, {"src/makefile", "3"}}));
}

// A tree whose file links all stay inside it has the same Joliet tree with
// Rock Ridge as without: the links followed there are shown by their targets
// here. (A link to a folder already added is not followed without Rock Ridge;
// with it, Joliet shows that folder under the link's name.)
TEST(RockRidgeImage, JolietTreeUnchangedByRockRidge) {
    if (!HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
    ScratchDir dir;
    const fs::path src = dir / "src";
    WriteFile(src / "a.txt", Pattern(4000, 3));
    WriteFile(src / "Long name of a file.text", "x");
    WriteFile(src / "sub" / "b.bin", Pattern(100, 4));
    fs::create_symlink("a.txt", src / "alias.txt");
    fs::create_hard_link(src / "a.txt", src / "hard.txt");
    ASSERT_EQ(MakeIso(dir / "rr.iso", {"-V", "X"}, {src}).exitCode, 0);
    ASSERT_EQ(MakeIso(dir / "plain.iso", {"-V", "X", "--no-rock-ridge"}, {src}).exitCode, 0);
    auto joliet = [&](const fs::path& image) {
        RunResult r = RunTool({"isoinfo", "-J", "-f", "-i", image.string()});
        std::multiset<std::string> paths;
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);) paths.insert(l);
        return paths;
    };
    EXPECT_EQ(joliet(dir / "rr.iso"), joliet(dir / "plain.iso"));
}

}  // namespace
}  // namespace vorlane::peer
