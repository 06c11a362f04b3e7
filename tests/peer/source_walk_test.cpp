// Sources as the command line adds them: symbolic links that lead back into
// the tree, files reached twice, and sources that cannot be recorded.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "peer_support.h"

namespace vorlane::peer {
namespace {

// Every path "isoinfo -J -f" lists.
std::vector<std::string> JolietPaths(const fs::path& image) {
    RunResult r = RunTool({"isoinfo", "-J", "-f", "-i", image.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The extent of every file record of "isoinfo -l" (with -J: the Joliet tree),
// by the name printed, in listing order.
std::vector<std::pair<std::string, long>> Extents(const fs::path& image, bool joliet) {
    std::vector<std::string> argv = {"isoinfo", "-l", "-i", image.string()};
    if (joliet) argv.insert(argv.begin() + 1, "-J");
    RunResult r = RunTool(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::pair<std::string, long>> out;
    const std::regex rec(R"(\[\s*(\d+)\s+\d+\]\s+(\S+;1)\s*$)");
    std::istringstream in(r.out);
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, rec)) out.emplace_back(m[2], std::stol(m[1]));
    return out;
}

// A folder holding "self -> ." once made 41 copies of its file, two links to
// each other stopped only at the folder table's limit, a link to "/" pulled
// in the whole file system. Each link is named in a log line; the files are
// in the image once and the image is written with status 0.
TEST(PeerSourceLinks, LinksBackIntoTheTreeAreNotFollowed) {
    if (!HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
    ScratchDir dir;
    const fs::path src = dir / "src";
    WriteFile(src / "f.txt", "ab");
    WriteFile(src / "a" / "in-a.txt", "a");
    WriteFile(src / "b" / "in-b.txt", "b");
    fs::create_directory_symlink(".", src / "self");
    fs::create_directory_symlink("../b", src / "a" / "toB");
    fs::create_directory_symlink("../a", src / "b" / "toA");
    fs::create_directory_symlink("/", src / "root");
    fs::create_symlink("nowhere", src / "dangling");
    fs::create_symlink("f.txt", src / "alias.txt");

    const fs::path image = dir / "links.iso";
    RunResult r = MakeIso(image, {"--follow-links"}, {src});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* line :
         {"не пройдена: {}/self", "не пройдена: {}/a/toB/toA", "не пройдена: {}/b/toA",
          "не пройдена: {}/root", "никуда не ведет, пропущена: {}/dangling"}) {
        std::string want = std::regex_replace(line, std::regex("\\{\\}"), src.string());
        EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
    }
    // a/toB is the first way to b; the real b comes after it.
    std::vector<std::string> paths = JolietPaths(image);
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
              (std::set<std::string>{"/src", "/src/a", "/src/b", "/src/alias.txt;1", "/src/f.txt;1",
                                     "/src/a/in-a.txt;1", "/src/a/toB", "/src/a/toB/in-b.txt;1",
                                     "/src/b/in-b.txt;1"}));
    EXPECT_EQ(paths.size(), 9u);
}

// Hard links and links to one file are written once: all their records in
// both trees point at one extent, the image is smaller by the copies, and the
// readers give every name the whole file.
TEST(PeerSourceLinks, FilesReachedTwiceShareOneExtent) {
    for (const char* tool : {"isoinfo", "xorriso", "7z"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    ScratchDir dir;
    const std::string data = Pattern(300000, 11);
    const fs::path linked = dir / "linked", copies = dir / "copies";
    WriteFile(linked / "data.bin", data);
    fs::create_directories(linked / "sub");
    fs::create_hard_link(linked / "data.bin", linked / "sub" / "hard.bin");
    fs::create_symlink("data.bin", linked / "soft.bin");
    WriteFile(linked / "other.bin", Pattern(5000, 12));
    for (const char* name : {"data.bin", "sub/hard.bin", "soft.bin"})
        WriteFile(copies / name, data);
    WriteFile(copies / "other.bin", Pattern(5000, 12));

    const fs::path linkedIso = dir / "linked.iso", copiesIso = dir / "copies.iso";
    ASSERT_EQ(MakeIso(linkedIso, {"-V", "T", "--follow-links"}, {linked}).exitCode, 0);
    ASSERT_EQ(MakeIso(copiesIso, {"-V", "T"}, {copies}).exitCode, 0);
    const auto dataSectors = static_cast<std::uintmax_t>((data.size() + 2047) / 2048);
    EXPECT_EQ(fs::file_size(linkedIso) + 2 * dataSectors * 2048, fs::file_size(copiesIso));

    for (bool joliet : {false, true}) {
        std::map<std::string, long> at;
        for (const auto& [name, lba] : Extents(linkedIso, joliet)) at[name] = lba;
        const std::string d = joliet ? "data.bin;1" : "DATA.BIN;1";
        const std::string h = joliet ? "hard.bin;1" : "HARD.BIN;1";
        const std::string s = joliet ? "soft.bin;1" : "SOFT.BIN;1";
        const std::string o = joliet ? "other.bin;1" : "OTHER.BIN;1";
        ASSERT_EQ(at.size(), 4u) << joliet;
        EXPECT_EQ(at[h], at[d]) << joliet;
        EXPECT_EQ(at[s], at[d]) << joliet;
        EXPECT_NE(at[o], at[d]) << joliet;
    }
    for (Reader reader : {Reader::Xorriso, Reader::SevenZip}) {
        SCOPED_TRACE(ReaderName(reader));
        const fs::path out = dir / (std::string("out-") + ReaderName(reader));
        std::string log;
        ASSERT_TRUE(ExtractImage(reader, linkedIso, out, &log)) << log;
        auto got = TreeContents(out);
        EXPECT_EQ(got.size(), 4u);
        for (const char* name : {"linked/data.bin", "linked/sub/hard.bin", "linked/soft.bin"})
            EXPECT_TRUE(got[name] == data) << name;
    }
}

struct LeftOutCase {
    const char* name;
    // Builds the sources under src; returns the paths to add and the path the
    // warning must name.
    std::function<std::pair<std::vector<fs::path>, std::string>(const fs::path& src)> make;
};

// Without Rock Ridge, every source that is not recorded is named in a warning; the image is still
// written, and the command ends with status 3.
TEST(PeerSourceLinks, SourcesLeftOutAreNamedAndEndWithStatus3) {
    if (!HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
    const std::vector<LeftOutCase> cases = {
        {"file names differing in case",
         [](const fs::path& s) {
             WriteFile(s / "d" / "Note.txt", "1");
             WriteFile(s / "d" / "note.TXT", "2");
             return std::pair{std::vector<fs::path>{s / "d"}, (s / "d" / "note.TXT").string()};
         }},
        {"folder names differing in case",
         [](const fs::path& s) {
             WriteFile(s / "d" / "Docs" / "a.txt", "1");
             WriteFile(s / "d" / "docs" / "b.txt", "2");
             return std::pair{std::vector<fs::path>{s / "d"}, (s / "d" / "docs").string()};
         }},
        {"name over the limit",
         [](const fs::path& s) {
             fs::path f = s / "d" / (std::string(105, 'x') + ".txt");
             WriteFile(f, "1");
             return std::pair{std::vector<fs::path>{s / "d"}, f.string()};
         }},
        {"pipe",
         [](const fs::path& s) {
             WriteFile(s / "d" / "a.txt", "1");
             mkfifo((s / "d" / "pipe").c_str(), 0600);
             return std::pair{std::vector<fs::path>{s / "d"}, (s / "d" / "pipe").string()};
         }},
        {"socket",
         [](const fs::path& s) {
             WriteFile(s / "d" / "a.txt", "1");
             std::string path = (s / "d" / "sock").string();
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::memcpy(addr.sun_path, path.c_str(),
                         std::min(path.size(), sizeof addr.sun_path - 1));
             ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
             ::close(fd);
             return std::pair{std::vector<fs::path>{s / "d"}, path};
         }},
        {"second path of the same name",
         [](const fs::path& s) {
             WriteFile(s / "x" / "same.txt", "1");
             WriteFile(s / "y" / "same.txt", "2");
             return std::pair{std::vector<fs::path>{s / "x" / "same.txt", s / "y" / "same.txt"},
                              (s / "y" / "same.txt").string()};
         }},
        {"control characters are escaped",
         [](const fs::path& s) {
             WriteFile(s / "d" / "a.txt", "1");
             mkfifo((s / "d" / "bad\x1b[2Jname").c_str(), 0600);
             return std::pair{std::vector<fs::path>{s / "d"},
                              (s / "d").string() + "/bad\\x1B[2Jname"};
         }},
    };
    for (const LeftOutCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        auto [paths, named] = c.make(dir / "src");
        const fs::path image = dir / "out.iso";
        RunResult r = MakeIso(image, {"--no-rock-ridge"}, paths);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find(named), std::string::npos) << named << "\n" << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
        EXPECT_FALSE(JolietPaths(image).empty());
    }
}

}  // namespace
}  // namespace vorlane::peer
