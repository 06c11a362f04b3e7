// Comparing a recorded session with its sources over an in-memory disc: what
// matches, what differs and why, and the lists of missing and extra entries.
#include "recording/content_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../import/import_support.h"
#include "image/extraction.h"

namespace vorlane::test {
namespace {

// 2621440 bytes are 1280 sectors of 2048, so the file fills 1281 sectors, read as blocks of 512,
// 512 and 257.
constexpr size_t kBig = 2621440 + 700;  // more than two read blocks and a part sector

// A folder of sources recorded as one session at sector 0 of a memory disc.
struct Recorded {
    Scratch scratch;
    MemoryDisc disc;
    // project holds the sources as recorded and is the expected side in most tests; session is the
    // same tree read back from the disc, so the comparison runs against what the disc shows.
    SessionProject project;
    TImageProject session;

    // Order matters: the sources are written, then added, then recorded at sector 0, and only then
    // imported. A harm applied afterwards therefore touches either the sources or the recorded
    // sectors, never the layout.
    Recorded() {
        WriteFile(scratch / "a.txt", Pattern(5000, 1));
        WriteFile(scratch / "Makefile", Pattern(3000, 2));
        fs::create_directory(scratch / "Папка");
        WriteFile(scratch / "Папка" / "big.bin", Pattern(kBig, 3));
        WriteFile(scratch / "Папка" / "empty", "");
        project.ClearProject(1000, 100);
        AddLocalFile(project, project.Root, scratch / "a.txt");
        AddLocalFile(project, project.Root, scratch / "Makefile");
        TDEntry* dir = project.AddDirectory(project.Root, "Папка", faDirectory);
        AddLocalFile(project, dir, scratch / "Папка" / "big.bin");
        AddLocalFile(project, dir, scratch / "Папка" / "empty");
        RecordSession(project, disc, 0);
        session.ClearProject(1000, 100);
        EXPECT_TRUE(session.ImportSession(disc, 255, session.Root));
    }
    // The entry's first sector on the disc, used to aim a fault at a chosen sector of a file.
    uint32_t Lba(const std::string& path) const {
        return FindDiscPath(session, path).Entry->IsoLocation;
    }
    ContentReport Check(const TImageProject& expected, const ContentProgress& progress = {}) {
        return CompareContent(disc, session, expected, progress);
    }
};

std::vector<std::string> Paths(const std::vector<ContentDifference>& d) {
    std::vector<std::string> out;
    for (const auto& x : d) out.push_back(x.DiscPath);
    return out;
}

TEST(ContentCheck, MatchingSessionPassesReadingInLargeBlocks) {
    Recorded r;
    // Clearing the log keeps the recording and import reads out of the count below.
    r.disc.reads.clear();
    uint64_t lastDone = 0, lastTotal = 0;
    ContentReport rep = r.Check(r.project, [&](const std::string&, uint64_t done, uint64_t total) {
        lastDone = done;
        lastTotal = total;
        return true;
    });
    EXPECT_TRUE(rep.Passed()) << ::testing::PrintToString(Paths(rep.Differing));
    EXPECT_EQ(rep.Matched, 4);
    // The total is the sum of sizes, 5000 + 3000 + 2622140. The empty file adds no bytes, yet it
    // is still one of the 4 matched.
    EXPECT_EQ(lastTotal, 5000u + 3000u + kBig);
    EXPECT_EQ(lastDone, lastTotal);
    // The big file streams in blocks of 512 sectors, not sector by sector.
    const uint32_t big = r.Lba("/Папка/big.bin");
    EXPECT_NE(std::find(r.disc.reads.begin(), r.disc.reads.end(), std::make_pair(big, 512u)),
              r.disc.reads.end());
    // big.bin alone spans 1281 sectors, so a limit of 10 reads for all four files rules out
    // reading it sector by sector.
    EXPECT_LE(r.disc.reads.size(), 10u);

    // Stopping from the progress callback ends the comparison, which then fails.
    ContentReport stopped =
        r.Check(r.project, [](const std::string&, uint64_t, uint64_t) { return false; });
    EXPECT_TRUE(stopped.Stopped);
    EXPECT_FALSE(stopped.Passed());
    // The callback refuses on its first call, so no file is counted as matched.
    EXPECT_EQ(stopped.Matched, 0);
}

TEST(ContentCheck, EachFaultNamesExactlyItsFileWithItsReason) {
    struct Case {
        const char* what;
        std::function<void(Recorded&)> harm;
        const char* path;
        std::function<std::string(Recorded&)> reason;
    };
    const std::vector<Case> cases = {
        {"source changed in the last block",
         [](Recorded& r) {
             std::string s = Pattern(kBig, 3);
             // 2097152 bytes are two 512-sector blocks, so the changed byte, 2097157, falls in the
             // third and last block.
             s[2097152 + 5] ^= 1;
             WriteFile(r.scratch / "Папка" / "big.bin", s);
         },
         "/Папка/big.bin",
         [](Recorded&) { return "содержимое отличается от источника (с байта 2097157)"; }},
        {"source removed", [](Recorded& r) { fs::remove(r.scratch / "a.txt"); }, "/a.txt",
         [](Recorded&) { return "источник недоступен: No such file or directory"; }},
        {"source replaced by a pipe",
         [](Recorded& r) {
             fs::remove(r.scratch / "a.txt");
             ASSERT_EQ(::mkfifo((r.scratch / "a.txt").c_str(), 0600), 0);
         },
         "/a.txt", [](Recorded&) { return "источник недоступен: не обычный файл"; }},
        {"source grew", [](Recorded& r) { WriteFile(r.scratch / "Makefile", Pattern(3001, 2)); },
         "/Makefile.",
         [](Recorded&) { return "размер на диске 3000 байт, у источника 3001 байт"; }},
        {"disc sector corrupted",
         [](Recorded& r) { r.disc.Sector(r.Lba("/a.txt") + 1)[7] ^= 0x40; }, "/a.txt",
         [](Recorded&) { return "содержимое отличается от источника (с байта 2055)"; }},
        {"disc sector unreadable",
         [](Recorded& r) { r.disc.unreadable.insert(r.Lba("/Папка/big.bin") + 600); },
         "/Папка/big.bin",
         [](Recorded& r) {
             // Sector 600 of the file lies inside its second 512-sector block; the reason names
             // the absolute sector.
             return fmt::format("не читается с диска (сектор {})", r.Lba("/Папка/big.bin") + 600);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorded r;
        c.harm(r);
        ContentReport rep = r.Check(r.project);
        ASSERT_EQ(rep.Differing.size(), 1u) << ::testing::PrintToString(Paths(rep.Differing));
        EXPECT_EQ(rep.Differing[0].DiscPath, c.path);
        EXPECT_EQ(rep.Differing[0].Reason, c.reason(r));
        // Only the harmed file differs; the other three of the four still match.
        EXPECT_EQ(rep.Matched, 3);
        EXPECT_TRUE(rep.NotOnDisc.empty() && rep.NotInSources.empty());
        EXPECT_FALSE(rep.Passed());
    }
}

TEST(ContentCheck, ListsSourcesMissingOnDiscAndDiscEntriesWithoutSource) {
    Recorded r;
    WriteFile(r.scratch / "new.txt", "new\n");
    fs::create_directory(r.scratch / "Other");
    WriteFile(r.scratch / "Other" / "x.txt", "x\n");
    // Sources: a.txt and the folder as recorded, a new file and a new folder;
    // the recorded Makefile is no longer among them.
    SessionProject expected;
    expected.ClearProject(1000, 100);
    AddLocalFile(expected, expected.Root, r.scratch / "a.txt");
    AddLocalFile(expected, expected.Root, r.scratch / "new.txt");
    TDEntry* dir = expected.AddDirectory(expected.Root, "Папка", faDirectory);
    AddLocalFile(expected, dir, r.scratch / "Папка" / "big.bin");
    AddLocalFile(expected, dir, r.scratch / "Папка" / "empty");
    TDEntry* other = expected.AddDirectory(expected.Root, "Other", faDirectory);
    AddLocalFile(expected, other, r.scratch / "Other" / "x.txt");

    ContentReport rep = r.Check(expected);
    EXPECT_TRUE(rep.Differing.empty()) << ::testing::PrintToString(Paths(rep.Differing));
    // A folder missing from the disc is listed once with a trailing slash, not file by file.
    EXPECT_EQ(rep.NotOnDisc, (std::vector<std::string>{"/new.txt", "/Other/"}));
    // Makefile was recorded but is absent from these sources; its disc name keeps the dot the
    // project gave the extension-less name.
    EXPECT_EQ(rep.NotInSources, (std::vector<std::string>{"/Makefile."}));
    EXPECT_EQ(rep.Matched, 3);
    EXPECT_FALSE(rep.Passed());
}

TEST(ContentCheck, NameWithOrWithoutTheDotOfTheDotRuleMatches) {
    // The session shows the extension-less name as it was given, the sources
    // with the dot the project added; and the other way round.
    for (bool dotOnDisc : {false, true}) {
        SCOPED_TRACE(dotOnDisc);
        Recorded r;
        // The entry is re-keyed under the upper-cased new name so that lookups by name find it;
        // at() throws if the old name is absent.
        auto rename = [](TDEntry* dir, const std::string& from, const std::string& to) {
            TFEntry* e = dir->EntryIndex.at(UpperAZ(from));
            dir->EntryIndex.erase(UpperAZ(from));
            e->LongName = to;
            dir->EntryIndex.emplace(UpperAZ(to), e);
        };
        // With dotOnDisc the sources lose the dot while the disc keeps "Makefile."; otherwise the
        // disc entry loses it.
        if (dotOnDisc)
            rename(r.project.Root, "Makefile.", "Makefile");
        else
            rename(r.session.Root, "Makefile.", "Makefile");
        ContentReport rep = r.Check(r.project);
        EXPECT_TRUE(rep.Passed()) << ::testing::PrintToString(rep.NotOnDisc);
        EXPECT_EQ(rep.Matched, 4);
    }
}

TEST(ContentCheck, ShownPathEscapesWhatATerminalWouldObey) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Папка/a b.txt", "/Папка/a b.txt"},
        {"/x\x1b[2Jy\n", "/x\\x1B[2Jy\\x0A"},
        {"a\\b", "a\\\\b"},
        {"\xff\xfe", "\\xFF\\xFE"},
        {"\xc2\x9b"
         "1m",
         "\\xC2\\x9B1m"},                     // C1 control sequence introducer
        {"\xc0\xaf", "\\xC0\\xAF"},           // overlong "/"
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // UTF-16 surrogate
        {"end\xd0", "end\\xD0"},              // cut sequence
        {"\xf0\x9f\x93\x80", "\xf0\x9f\x93\x80"},
    };
    // Bytes are escaped as uppercase \xHH, each byte of an invalid or C1 sequence on its own, and
    // backslashes are doubled; valid printable UTF-8 passes unchanged.
    for (const auto& [in, out] : cases) EXPECT_EQ(ShownPath(in), out) << in;
}

}  // namespace
}  // namespace vorlane::test
