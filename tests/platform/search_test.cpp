#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/search.h"

using namespace vorlane;
namespace fs = std::filesystem;

TEST(ShortNames, Valid83NamesIgnoreCase) {
    for (const char* n : {"README", "readme.txt", "A.B", "12345678.ABC", "x~1"})
        EXPECT_TRUE(IsValid83Name(n)) << n;
    for (const char* n :
         {"", ".bashrc", "123456789", "a.b.c", "a.abcd", "my file", "Привет", "a+b", "x."})
        EXPECT_FALSE(IsValid83Name(n)) << n;
}

TEST(ShortNames, ListingGivesUniqueAlternateNames) {
    fs::path dir = fs::temp_directory_path() / ("vl-search-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Program Files");
    for (const char* n :
         {"Long File Name.text", "Long File Name 2.text", "PROGRA~1", "Документ.docx", "ok.txt"})
        std::ofstream(dir / n) << "x";
    std::vector<TSearchRec> recs;
    ASSERT_TRUE(ListDirectory(dir, recs));
    std::map<std::string, std::string> alt;
    for (auto& r : recs) alt[r.Name] = r.AlternateName();
    EXPECT_EQ(alt["ok.txt"], "");
    EXPECT_EQ(alt["PROGRA~1"], "");
    EXPECT_EQ(alt["Program Files"], "PROGRA~2");  // PROGRA~1 is taken by a real name
    EXPECT_EQ(alt["Long File Name.text"].substr(0, 7), "LONGFI~");
    EXPECT_NE(alt["Long File Name.text"], alt["Long File Name 2.text"]);
    EXPECT_EQ(alt["Документ.docx"], "______~1.DOC");  // one "_" per character
    for (auto& r : recs) {
        if (r.Name == "Program Files") {
            EXPECT_EQ(r.Attr & faDirectory, faDirectory);
        }
    }
    fs::remove_all(dir);
}

TEST(ShortNames, AttributesOfHiddenAndReadOnlyFiles) {
    fs::path dir = fs::temp_directory_path() / ("vl-attr-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / ".hidden") << "abc";
    std::ofstream(dir / "ro") << "abcd";
    chmod((dir / "ro").c_str(), 0444);
    TSearchRec rec;
    ASSERT_TRUE(SearchRecForPath(dir / ".hidden", rec));
    EXPECT_TRUE(rec.Attr & faHidden);
    EXPECT_EQ(rec.Size64(), 3);
    ASSERT_TRUE(SearchRecForPath(dir / "ro", rec));
    EXPECT_TRUE(rec.Attr & faReadOnly);
    EXPECT_FALSE(SearchRecForPath(dir / "missing", rec));
    fs::remove_all(dir);
}

namespace {

// Reference of the short-name rule: each name in turn takes NAME~N.EXT with
// the first N whose name is not taken yet.
std::vector<std::string> FirstFreeShortNames(const std::vector<std::string>& names,
                                             const std::set<std::string>& taken) {
    std::set<std::string> used = taken;
    std::vector<std::string> out;
    for (const std::string& n : names) {
        size_t dot = n.rfind('.');
        std::string base = n.substr(0, dot), ext = n.substr(dot + 1);
        for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (int k = 1;; ++k) {
            std::string tail = "~" + std::to_string(k);
            std::string cand = base.substr(0, 8 - tail.size()) + tail + "." + ext;
            if (used.insert(cand).second) {
                out.push_back(cand);
                break;
            }
        }
    }
    return out;
}

}  // namespace

// Thousands of names sharing their first characters, among real names that
// take some of the generated ones (one with an extension): all short names
// are distinct and follow the first-free rule.
TEST(ShortNames, SharedPrefixesGetFirstFreeNames) {
    fs::path dir = fs::temp_directory_path() / ("vl-prefix-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::set<std::string> real{"LONGPR~3.TXT", "LONGP~10.TXT", "LONGP~11.TXT", "LONG~100.TXT",
                                     "LONGPR~1.DOC"};
    for (const auto& n : real) std::ofstream(dir / n);
    std::vector<std::string> names;
    for (int i = 0; i < 12000; ++i) {
        // Two prefixes interleaved, one extension differing: families share
        // the taken names and must not skip each other's.
        std::string n = (i % 3 == 0 ? "longprefixname" : "longprobe") + std::to_string(i) +
                        (i % 7 == 0 ? ".doc" : ".txt");
        names.push_back(n);
        std::ofstream(dir / n);
    }
    std::vector<TSearchRec> recs;
    ASSERT_TRUE(ListDirectory(dir, recs));
    ASSERT_EQ(recs.size(), names.size() + real.size());
    std::vector<std::string> got;
    std::set<std::string> distinct(real);
    for (const auto& r : recs) {
        if (real.count(r.Name)) continue;
        got.push_back(r.AlternateName());
        distinct.insert(r.AlternateName());
    }
    EXPECT_EQ(distinct.size(), recs.size());
    // The names are given in the listing's order; the reference is quadratic,
    // so it checks the first 2,000 (past the four-digit tails).
    std::sort(names.begin(), names.end());
    names.resize(2000);
    got.resize(2000);
    EXPECT_EQ(got, FirstFreeShortNames(names, real));
    fs::remove_all(dir);
}

// What a listing tells about links and about entries that are not files or
// folders: identity by device and inode, whether a link led there, the kind
// of what is left out.
TEST(Listing, IdentityLinksAndSkippedKinds) {
    fs::path dir = fs::temp_directory_path() / ("vl-kinds-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "data") << "12345";
    fs::create_hard_link(dir / "data", dir / "hard");
    fs::create_symlink("data", dir / "soft");
    fs::create_directory_symlink("sub", dir / "subLink");
    fs::create_symlink("missing", dir / "dangling");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = (dir / "sock").string();
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    std::vector<TSearchRec> recs, skipped;
    ASSERT_TRUE(ListDirectory(dir, recs, nullptr, &skipped));
    std::map<std::string, TSearchRec> by;
    for (auto& r : recs) by[r.Name] = r;
    ASSERT_EQ(by.size(), 5u);  // data hard soft sub subLink
    EXPECT_EQ(by["hard"].Inode, by["data"].Inode);
    EXPECT_EQ(by["soft"].Inode, by["data"].Inode);
    EXPECT_EQ(by["data"].Links, 2u);
    EXPECT_EQ(by["soft"].MTimeNs, by["data"].MTimeNs);
    EXPECT_FALSE(by["hard"].ViaLink);
    EXPECT_TRUE(by["soft"].ViaLink);
    EXPECT_TRUE(by["subLink"].ViaLink);
    EXPECT_TRUE(by["subLink"].Attr & faDirectory);
    EXPECT_EQ(by["subLink"].Inode, by["sub"].Inode);

    std::vector<std::pair<std::string, TEntryKind>> kinds;
    for (auto& r : skipped) kinds.emplace_back(r.Name, r.Kind);
    EXPECT_EQ(kinds, (std::vector<std::pair<std::string, TEntryKind>>{
                         {"dangling", TEntryKind::DanglingLink},
                         {"pipe", TEntryKind::Fifo},
                         {"sock", TEntryKind::Socket}}));
    ::close(sock);
    fs::remove_all(dir);
}
