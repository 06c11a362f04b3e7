// Images written by vorlane-cli, read back by independent ISO readers and
// compared with the source tree.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>
#include <sstream>

#include "peer_support.h"

namespace vorlane::peer {
namespace {

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16

std::string Repeat(const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

// A tree with the names and sizes that tend to break images, written without
// Rock Ridge: the ISO 9660 and Joliet rules alone decide what is kept.
class MixedTree : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"isoinfo", "xorriso", "7z"}) {
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        const fs::path src = dir_ / "Данные";
        WriteFile(src / "Отчёт за год.txt", "годовой отчёт\n");
        WriteFile(src / "readme", "no extension\n");
        WriteFile(src / "пусто", "");
        WriteFile(src / "empty.dat", "");
        WriteFile(src / "ровно2048.bin", Pattern(2048, 1));
        WriteFile(src / "2047.bin", Pattern(2047, 2));
        WriteFile(src / "2049.bin", Pattern(2049, 3));
        WriteFile(src / "4096.bin", Pattern(4096, 4));
        WriteFile(src / "big.bin", Pattern(300001, 5));
        // 108 UTF-16 units, the longest name a file may have, in two scripts.
        WriteFile(src / (Repeat("Ж", 104) + ".txt"), "cyrillic long\n");
        WriteFile(src / (Repeat("n", 104) + ".txt"), "latin long\n");
        // A character outside the BMP counts as two units: 52 of them and
        // ".txt" make 108.
        WriteFile(src / (Repeat(kGrin, 52) + ".txt"), "surrogate pairs\n");
        // One unit more: left out of the image.
        WriteFile(src / (Repeat("x", 105) + ".txt"), "too long\n");
        WriteFile(src / (Repeat(kGrin, 53) + ".txt"), "too long as well\n");
        // Names that differ only in letter case: the first one listed stays.
        WriteFile(src / "Case.txt", "upper\n");
        WriteFile(src / "case.TXT", "lower\n");
        WriteFile(src / ".hidden", "hidden file\n");
        WriteFile(src / ".config" / "settings.ini", "[a]\nb=c\n");
        fs::create_directories(src / "пустая папка");
        fs::path deep = src;
        for (int level = 1; level <= 10; ++level) {
            deep /= fs::path("уровень " + std::to_string(level));
            WriteFile(deep / ("file" + std::to_string(level) + ".txt"),
                      Pattern(level * 700, level));
        }
        src_ = src;
        image_ = dir_ / "mixed.iso";
        RunResult r = MakeIso(image_, {"--no-rock-ridge", "-V", "Смешанный том"}, {src});
        // Written, but with sources left out.
        ASSERT_EQ(r.exitCode, 3) << r.err;
        mkisoErr_ = r.err;

        expected_ = TreeContents(dir_.path());
        expected_.erase("mixed.iso");
        expected_.erase("Данные/case.TXT");  // clashes with Case.txt, listed before it
        expected_.erase("Данные/" + Repeat("x", 105) + ".txt");
        expected_.erase("Данные/" + Repeat(kGrin, 53) + ".txt");
        expectedFolders_ = TreeFolders(src.parent_path());
    }

    void ExpectSameTree(Reader reader) {
        const fs::path out = dir_ / (std::string("out-") + ReaderName(reader));
        std::string log;
        ASSERT_TRUE(ExtractImage(reader, image_, out, &log)) << log;
        auto got = TreeContents(out);
        std::set<std::string> gotNames, wantNames;
        for (const auto& [name, _] : got) gotNames.insert(name);
        for (const auto& [name, _] : expected_) wantNames.insert(name);
        EXPECT_EQ(gotNames, wantNames) << log;
        for (const auto& [name, bytes] : expected_) {
            auto it = got.find(name);
            if (it == got.end()) continue;
            EXPECT_TRUE(it->second == bytes)
                << ReaderName(reader) << ": contents differ: " << name << " (" << it->second.size()
                << " vs " << bytes.size() << " bytes)";
        }
        EXPECT_EQ(TreeFolders(out), expectedFolders_);
    }

    ScratchDir dir_;
    fs::path src_, image_;
    std::string mkisoErr_;
    std::map<std::string, std::string> expected_;
    std::vector<std::string> expectedFolders_;
};

TEST_F(MixedTree, XorrisoExtractsEveryFileByteForByte) {
    ExpectSameTree(Reader::Xorriso);
}

TEST_F(MixedTree, SevenZipExtractsEveryFileByteForByte) {
    ExpectSameTree(Reader::SevenZip);
}

TEST_F(MixedTree, NameOverTheLimitIsReportedAndLeftOut) {
    EXPECT_NE(mkisoErr_.find("case.TXT"), std::string::npos) << mkisoErr_;
    EXPECT_NE(mkisoErr_.find(Repeat("x", 105) + ".txt"), std::string::npos) << mkisoErr_;
    EXPECT_NE(mkisoErr_.find(Repeat(kGrin, 53) + ".txt"), std::string::npos) << mkisoErr_;
}

// The primary tree must stay readable for readers that ignore Joliet: file
// identifiers are 8.3 names with ";1", upper case, unique within their folder,
// and every entry of the source is there.
TEST_F(MixedTree, IsoinfoPrimaryListingHasValidShortNames) {
    std::string raw;
    Listing listing = IsoinfoListing(image_, false, &raw);
    const std::regex fileId(R"(^[A-Z0-9_~!#$%&'()@^`{}-]{1,8}\.[A-Z0-9_~!#$%&'()@^`{}-]{0,3};1$)");
    ASSERT_FALSE(listing.empty()) << raw;
    ASSERT_EQ(listing[0].first, "/") << raw;
    ASSERT_EQ(listing[0].second.size(), 1u) << raw;
    const std::string top = "/" + listing[0].second[0] + "/";
    // 17 files and folders at the top: the source minus case.TXT and the
    // two over-long names.
    EXPECT_EQ(NamesIn(listing, top).size(), 17u) << raw;
    size_t files = 0;
    for (const auto& [dir, names] : listing) {
        std::set<std::string> seen;
        for (const auto& n : names) {
            if (n.find(';') == std::string::npos) continue;  // a folder
            ++files;
            EXPECT_TRUE(std::regex_match(n, fileId)) << dir << n;
            EXPECT_TRUE(seen.insert(n).second) << "duplicate " << dir << n;
        }
    }
    EXPECT_EQ(files, expected_.size()) << raw;
    // Every folder once, the root included: ten nested levels, ".config" and
    // the empty folder below the top one.
    EXPECT_EQ(listing.size(), 1u + expectedFolders_.size()) << raw;
}

// isoinfo prints the Joliet names it cannot show in the terminal's code page
// as "_", one per character; ASCII names come through as they are.
TEST_F(MixedTree, IsoinfoJolietListingShowsLongNames) {
    std::string raw;
    Listing listing = IsoinfoListing(image_, true, &raw);
    std::vector<std::string> top = NamesIn(listing, "/______/");  // "Данные"
    ASSERT_FALSE(top.empty()) << raw;
    std::set<std::string> names(top.begin(), top.end());
    for (const std::string& want : std::vector<std::string>{
             "readme.;1", "empty.dat;1", "2047.bin;1", "Case.txt;1", ".hidden;1", ".config",
             Repeat("n", 104) + ".txt;1", Repeat("_", 104) + ".txt;1", "_____2048.bin;1"}) {
        EXPECT_EQ(names.count(want), 1u) << want << "\n" << raw;
    }
    EXPECT_EQ(names.count("case.TXT;1"), 0u) << raw;
}

TEST_F(MixedTree, HiddenEntriesCarryTheHiddenFlag) {
    RunResult r = RunTool({"isoinfo", "-l", "-i", image_.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The flags byte follows the sector number inside the brackets.
    std::regex record(R"(\[\s*\d+ ([0-9A-F]{2})\]\s+(\S+))");
    std::map<std::string, std::string> flags;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), record), end; it != end; ++it) {
        flags[(*it)[2]] = (*it)[1];
    }
    EXPECT_EQ(flags["HIDDEN~1.;1"], "01") << r.out;
    EXPECT_EQ(flags["README.;1"], "00") << r.out;
}

// A small tree through libarchive, which checks the descriptors strictly.
TEST(PeerBsdtar, ExtractsImageByteForByte) {
    if (!HaveTool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    ScratchDir dir;
    const fs::path src = dir / "docs";
    WriteFile(src / "Письмо.txt", "привет\n");
    WriteFile(src / "sub" / "data.bin", Pattern(5000, 9));
    WriteFile(src / "empty", "");
    const fs::path image = dir / "small.iso";
    RunResult r = MakeIso(image, {}, {src});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string log;
    ASSERT_TRUE(ExtractImage(Reader::Bsdtar, image, dir / "out", &log)) << log;
    auto want = TreeContents(dir / "docs");
    // A name without a dot is recorded with one appended ("empty."), and
    // libarchive, unlike the other readers, keeps it.
    std::map<std::string, std::string> got;
    for (auto& [name, bytes] : TreeContents(dir / "out" / "docs")) {
        got[name.back() == '.' ? name.substr(0, name.size() - 1) : name] = bytes;
    }
    EXPECT_EQ(got.size(), want.size()) << log;
    EXPECT_TRUE(got == want) << log;
}

// Names with characters Joliet forbids (U+0000 to U+001F, * / : ; ? \\): the
// Joliet and ISO 9660 names carry "_" instead, a name that then meets another
// one is made distinct, and the Rock Ridge names keep the exact bytes.
TEST(PeerNames, CharactersJolietForbidsBecomeUnderscores) {
    for (const char* tool : {"isoinfo", "7z", "bsdtar"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    ScratchDir dir;
    const fs::path src = dir / "names";
    WriteFile(src / "line\nbreak.txt", "1");
    WriteFile(src / "line_break.txt", "2");
    WriteFile(src / "tab\tx.txt", "3");
    WriteFile(src / "what?.txt", "4");
    WriteFile(src / "a:b*c;d\\e.txt", "5");
    WriteFile(src / "dir\x01" / "f.txt", "6");
    // Outside the version suffix, no name holds a forbidden character.
    auto clean = [](const std::string& listing) {
        std::istringstream in(listing);
        for (std::string line; std::getline(in, line);) {
            if (line.size() > 2 && line.compare(line.size() - 2, 2, ";1") == 0)
                line.resize(line.size() - 2);
            for (unsigned char c : line)
                if (c < 0x20 ||
                    std::string("*:;?\\").find(static_cast<char>(c)) != std::string::npos)
                    return false;
        }
        return true;
    };
    for (bool rock : {true, false}) {
        SCOPED_TRACE(rock ? "Rock Ridge" : "no Rock Ridge");
        const fs::path image = dir / (rock ? "rr.iso" : "plain.iso");
        std::vector<std::string> extra;
        if (!rock) extra.push_back("--no-rock-ridge");
        RunResult r = MakeIso(image, extra, {src});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        RunResult joliet = RunTool({"isoinfo", "-J", "-f", "-i", image.string()});
        EXPECT_TRUE(clean(joliet.out)) << joliet.out;
        for (const char* want :
             {"/names/line_break.txt;1", "/names/line_break~1.txt;1", "/names/tab_x.txt;1",
              "/names/what_.txt;1", "/names/a_b_c_d_e.txt;1", "/names/dir_/f.txt;1"})
            EXPECT_NE(joliet.out.find(std::string(want) + "\n"), std::string::npos) << want << "\n"
                                                                                    << joliet.out;
        RunResult primary = RunTool({"isoinfo", "-f", "-i", image.string()});
        EXPECT_TRUE(clean(primary.out)) << primary.out;
        // 7z reads the Joliet tree: every file is there, none lost to a clash.
        const fs::path out7 = dir / (rock ? "out7-rr" : "out7");
        std::string log;
        ASSERT_TRUE(ExtractImage(Reader::SevenZip, image, out7, &log)) << log;
        std::multiset<std::string> contents;
        for (const auto& [name, bytes] : TreeContents(out7)) contents.insert(bytes);
        EXPECT_EQ(contents, (std::multiset<std::string>{"1", "2", "3", "4", "5", "6"})) << log;
        if (!rock) continue;
        const fs::path outTar = dir / "out-tar";
        ASSERT_TRUE(ExtractImage(Reader::Bsdtar, image, outTar, &log)) << log;
        EXPECT_EQ(TreeContents(outTar / "names"), TreeContents(src)) << log;
    }
}

// Volume identifiers as the descriptors carry them: upper-cased in the
// primary descriptor (a-z only), as given in the Joliet one.
TEST(PeerDescriptors, VolumeIdentifiersInBothDescriptors) {
    if (!HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
    ScratchDir dir;
    WriteFile(dir / "a.txt", "a\n");
    const fs::path image = dir / "ids.iso";
    RunResult r = MakeIso(image,
                          {"-V", "My Disc 2026", "--publisher", "Some Publisher", "--preparer",
                           "prep", "--copyright", "copying.txt"},
                          {dir / "a.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    RunResult pvd = RunTool({"isoinfo", "-d", "-i", image.string()});
    ASSERT_EQ(pvd.exitCode, 0) << pvd.err;
    EXPECT_EQ(IsoinfoField(pvd.out, "Volume id"), "MY DISC 2026") << pvd.out;
    EXPECT_EQ(IsoinfoField(pvd.out, "Volume set id"), "MY DISC 2026") << pvd.out;
    EXPECT_EQ(IsoinfoField(pvd.out, "Publisher id"), "SOME PUBLISHER") << pvd.out;
    EXPECT_EQ(IsoinfoField(pvd.out, "Data preparer id"), "PREP") << pvd.out;
    EXPECT_EQ(IsoinfoField(pvd.out, "Application id"), "VORLANE") << pvd.out;
    EXPECT_EQ(IsoinfoField(pvd.out, "Copyright File id"), "COPYING.TXT") << pvd.out;
    EXPECT_EQ(IsoinfoField(pvd.out, "Logical block size is"), "2048") << pvd.out;
    EXPECT_NE(pvd.out.find("Joliet with UCS level 1 found"), std::string::npos) << pvd.out;

    // The Joliet descriptor keeps the letter case; blkid prefers it.
    if (HaveTool("blkid")) {
        RunResult b = RunTool({"blkid", "-p", image.string()});
        EXPECT_NE(b.out.find("LABEL=\"My Disc 2026\""), std::string::npos) << b.out << b.err;
        EXPECT_NE(b.out.find("APPLICATION_ID=\"Vorlane\""), std::string::npos) << b.out;
        EXPECT_NE(b.out.find("Joliet"), std::string::npos) << b.out;
    }
}

// Without -V the volume is named by today's date, day first with dots,
// whatever the locale (no English month names in a C locale).
TEST(PeerDescriptors, DefaultVolumeIdIsTodaysDate) {
    if (!HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
    ScratchDir dir;
    WriteFile(dir / "a.txt", "a\n");
    const auto today = [] {
        const time_t now = std::time(nullptr);
        struct tm lt {};
        localtime_r(&now, &lt);
        char buf[16];
        std::strftime(buf, sizeof buf, "%d.%m.%Y", &lt);
        return std::string(buf);
    };
    const fs::path image = dir / "dated.iso";
    const std::string before = today();
    RunResult r = MakeIso(image, {}, {dir / "a.txt"});
    const std::string after = today();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    RunResult pvd = RunTool({"isoinfo", "-d", "-i", image.string()});
    ASSERT_EQ(pvd.exitCode, 0) << pvd.err;
    const std::string id = IsoinfoField(pvd.out, "Volume id");
    EXPECT_TRUE(id == before || id == after) << id;
}

TEST(PeerDescriptors, NoJolietGivesPrimaryTreeOnly) {
    if (!HaveTool("isoinfo") || !HaveTool("7z")) GTEST_SKIP() << "isoinfo or 7z is not installed";
    ScratchDir dir;
    const fs::path src = dir / "plain";
    WriteFile(src / "Long Name File.txt", "content\n");
    WriteFile(src / "short.txt", Pattern(3000, 7));
    const fs::path image = dir / "plain.iso";
    RunResult r = MakeIso(image, {"--no-joliet", "--no-rock-ridge", "-V", "plain"}, {src});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    RunResult d = RunTool({"isoinfo", "-d", "-i", image.string()});
    EXPECT_NE(d.out.find("NO Joliet present"), std::string::npos) << d.out;
    EXPECT_EQ(IsoinfoField(d.out, "Volume id"), "PLAIN") << d.out;

    std::string raw;
    Listing listing = IsoinfoListing(image, false, &raw);
    std::vector<std::string> plain = NamesIn(listing, "/PLAIN/");
    std::set<std::string> names(plain.begin(), plain.end());
    EXPECT_EQ(names, (std::set<std::string>{"LONGNA~1.TXT;1", "SHORT.TXT;1"})) << raw;

    // Only 8.3 names remain; the data is the same.
    std::string log;
    ASSERT_TRUE(ExtractImage(Reader::SevenZip, image, dir / "out", &log)) << log;
    auto got = TreeContents(dir / "out");
    std::map<std::string, std::string> want = {{"PLAIN/LONGNA~1.TXT", "content\n"},
                                               {"PLAIN/SHORT.TXT", Pattern(3000, 7)}};
    EXPECT_TRUE(got == want) << log;
}

// A small image is padded with zeros to 300 sectors unless asked not to; the
// volume itself states its own size either way.
TEST(PeerDescriptors, PostGapPadsSmallImagesOnly) {
    if (!HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
    ScratchDir dir;
    WriteFile(dir / "data.bin", Pattern(10000, 11));
    for (bool postGap : {true, false}) {
        const fs::path image = dir / (postGap ? "gap.iso" : "nogap.iso");
        std::vector<std::string> extra;
        if (!postGap) extra.push_back("--no-postgap");
        RunResult r = MakeIso(image, extra, {dir / "data.bin"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        RunResult d = RunTool({"isoinfo", "-d", "-i", image.string()});
        // 150 sectors of structures and padding, then 5 sectors of data.
        EXPECT_EQ(IsoinfoField(d.out, "Volume size is"), "155") << d.out;
        EXPECT_EQ(fs::file_size(image), postGap ? 300u * 2048 : 155u * 2048);
        EXPECT_EQ(ReadFile(image).substr(150 * 2048, 10000), Pattern(10000, 11));
    }
}

}  // namespace
}  // namespace vorlane::peer
