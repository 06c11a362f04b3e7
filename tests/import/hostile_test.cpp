// Discs are outside input: hand-made directory structures with loops, lengths
// running past their record, sector or extent, absurd sizes, deep nesting and
// hostile names are imported and extracted safely.
#include <random>

#include "image/extraction.h"
#include "import_support.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

constexpr uint32_t kIsoRoot = 20, kJolietRoot = 21;

struct Hostile : ::testing::Test {
    MemoryDisc disc;
    SessionProject p;

    // A disc whose Joliet root holds the given records (and an empty ISO root).
    void JolietRoot(const std::vector<std::string>& records) {
        PutDescriptors(disc, 0, kIsoRoot, kJolietRoot);
        PutDirectory(disc, kIsoRoot, kIsoRoot, {});
        PutDirectory(disc, kJolietRoot, kJolietRoot, records);
    }
    void IsoRoot(const std::vector<std::string>& records) {
        PutDescriptors(disc, 0, kIsoRoot, 0);
        PutDirectory(disc, kIsoRoot, kIsoRoot, records);
    }
    size_t ReadsOf(uint32_t lba) const {
        size_t n = 0;
        for (auto& [l, c] : disc.reads) n += l == lba;
        return n;
    }
};

uint64_t SectorsRead(const MemoryDisc& d) {
    uint64_t n = 0;
    for (auto& [lba, count] : d.reads) n += count;
    return n;
}

TEST_F(Hostile, JolietNameCutAtVersionThenDotRule) {
    JolietRoot({Record(J("a;1"), 40, 3, 0), Record(J("Имя файла.txt;1"), 41, 3, 0),
                Record(J("noversion"), 42, 3, 0)});
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(Names(p.Root), (std::vector<std::string>{"a.", "Имя файла.txt", "noversion."}));
}

TEST_F(Hostile, SupplementaryDescriptorWithoutJolietEscapeIsNotTakenForJoliet) {
    JolietRoot({Record(J("joliet.txt;1"), 40, 3, 0)});
    PutDirectory(disc, kIsoRoot, kIsoRoot, {Record("ISO.TXT;1", 40, 3, 0)});
    disc.Sector(17)[90] = 0;
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(Names(p.Root), std::vector<std::string>{"ISO.TXT"});
}

TEST_F(Hostile, IsoRecordsSkipDotsAndXaBlocks) {
    std::string xa(14, '\0');
    xa[5] = 0x55;
    xa[6] = 0x58;
    xa[7] = 0x41;
    IsoRoot({Record("README.TXT;1", 40, 3, 0), xa, Record("DIR", 22, 2048, 2)});
    PutDirectory(disc, 22, kIsoRoot, {Record("INNER.TXT;1", 41, 5, 1)});
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(Names(p.Root), (std::vector<std::string>{"README.TXT", "DIR"}));
    const TFEntry* inner = FindDiscPath(p, "/DIR/INNER.TXT").Entry;
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->Attr & faHidden);
    EXPECT_EQ(inner->IsoSize, 5);
    EXPECT_EQ(inner->IsoLocation, 41u);
}

TEST_F(Hostile, DirectoryLoopsAreLeftOut) {
    // root -> a -> b; b holds records pointing back at b, a and the root.
    JolietRoot({Record(J("a"), 30, 2048, 2), Record(J("self"), kJolietRoot, 2048, 2)});
    PutDirectory(disc, 30, kJolietRoot, {Record(J("b"), 31, 2048, 2)});
    PutDirectory(disc, 31, 30,
                 {Record(J("me"), 31, 2048, 2), Record(J("up"), 30, 2048, 2),
                  Record(J("top"), kJolietRoot, 2048, 2), Record(J("f.txt;1"), 40, 1, 0)});
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(Names(p.Root), std::vector<std::string>{"a"});
    const DiscPathMatch b = FindDiscPath(p, "/a/b");
    ASSERT_TRUE(b.Dir);
    EXPECT_EQ(Names(b.Dir), std::vector<std::string>{"f.txt"});
    EXPECT_EQ(p.DirCount, 3);
    for (const char* name : {"self", "me", "up", "top"})
        EXPECT_TRUE(p.Logged(
            "Каталог \"" + std::string(name) + "\" ссылается на уже прочитанный каталог", 4))
            << name;
    // Every directory sector was read once.
    EXPECT_EQ(ReadsOf(31), 1u);
}

TEST_F(Hostile, LengthsRunningPastRecordSectorOrExtent) {
    const std::string good = Record(J("good.txt;1"), 40, 3, 0);
    const std::string after = Record(J("after.txt;1"), 41, 3, 0);
    auto spoiled = [](const std::function<void(std::string&)>& spoil) {
        std::string r = Record(J("bad.txt;1"), 42, 3, 0);
        spoil(r);
        return r;
    };
    // Records that bring the next one to offset 1900 of the sector.
    std::vector<std::string> nearEnd{good};
    for (int i = 0; i < 7; ++i)
        nearEnd.push_back(Record(J(std::string(100, static_cast<char>('a' + i))), 43, 3, 0));
    nearEnd.push_back(Record(J(std::string(53, 'z')), 43, 3, 0));
    nearEnd.push_back(spoiled([](std::string& r) { r[0] = static_cast<char>(255); }));

    struct Case {
        const char* what;
        std::vector<std::string> records;
        bool afterImported;
    };
    const std::vector<Case> cases = {
        {"identifier past the record",
         {good, spoiled([](std::string& r) { r[32] = static_cast<char>(r.size()); }), after},
         true},
        {"record shorter than its header",
         {good, spoiled([](std::string& r) { r[0] = 20; }), after},
         false},
        {"record past the sector", nearEnd, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDisc d;
        SessionProject q;
        PutDescriptors(d, 0, kIsoRoot, kJolietRoot);
        PutDirectory(d, kIsoRoot, kIsoRoot, {});
        PutDirectory(d, kJolietRoot, kJolietRoot, c.records);
        ASSERT_TRUE(q.ImportSession(d, 1, nullptr));
        auto names = Names(q.Root);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "good.txt");
        EXPECT_EQ(std::count(names.begin(), names.end(), "bad.txt"), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "after.txt"), c.afterImported ? 1 : 0);
        EXPECT_TRUE(q.Logged("Поврежденная запись каталога в секторе 21", 4));
    }

    // Records past the end of the extent (a directory of 112 bytes) are not read.
    PutDescriptors(disc, 0, kIsoRoot, 0, 34 + 34 + 44);
    PutDirectory(disc, kIsoRoot, kIsoRoot,
                 {Record("IN.TXT;1", 40, 3, 0), Record("OUT.TXT;1", 41, 3, 0)});
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(Names(p.Root), std::vector<std::string>{"IN.TXT"});
}

TEST_F(Hostile, TooLongIdentifiersAreLoggedAndLeftOut) {
    JolietRoot({Record(J(std::string(108, 'j')), 40, 3, 0), Record(J("ok;1"), 41, 3, 0)});
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(Names(p.Root), std::vector<std::string>{"ok."});
    EXPECT_TRUE(p.Logged("Ошибка импорта сессии. Длинна имени файла превышает 120 символов\n\r" +
                             std::string(108, 'j'),
                         4));

    // An ISO 9660 identifier of 240 bytes cannot fit in a record at all.
    MemoryDisc d;
    SessionProject q;
    std::string longIso = Record(std::string(221, 'I'), 40, 3, 0);
    longIso[32] = static_cast<char>(240);
    PutDescriptors(d, 0, kIsoRoot, 0);
    PutDirectory(d, kIsoRoot, kIsoRoot, {longIso, Record("OK.TXT;1", 41, 3, 0)});
    ASSERT_TRUE(q.ImportSession(d, 1, nullptr));
    EXPECT_EQ(Names(q.Root), std::vector<std::string>{"OK.TXT"});
    EXPECT_TRUE(q.Logged("Поврежденная запись каталога в секторе 20", 4));
}

// A directory sector that reads as zeros (a drive that reported success
// without moving data), or one that holds something else, is no directory:
// the root makes the import fail, a folder below it is a gap, never empty.
TEST_F(Hostile, DirectoryExtentsStartWithTheirOwnRecords) {
    PutDescriptors(disc, 0, kIsoRoot, kJolietRoot);
    PutDirectory(disc, kIsoRoot, kIsoRoot, {});
    disc.Put(kJolietRoot, std::string(2048, '\0').data(), 2048);
    EXPECT_FALSE(p.ImportSession(disc, 1, nullptr));
    EXPECT_TRUE(p.Logged("Не удается прочитать каталог \"/\" (сектор 21)", 4));

    MemoryDisc d;
    SessionProject q;
    PutDescriptors(d, 0, kIsoRoot, 0);
    PutDirectory(
        d, kIsoRoot, kIsoRoot,
        {Record("ZERO", 30, 2048, 2), Record("ELSE", 31, 2048, 2), Record("OK", 32, 2048, 2)});
    d.Put(30, std::string(2048, '\0').data(), 2048);
    std::string other = Record(std::string(1, '\0'), 40, 2048, 2) +  // "." of another extent
                        Record(std::string(1, '\1'), kIsoRoot, 2048, 2);
    other.resize(2048, '\0');
    d.Put(31, other.data(), other.size());
    PutDirectory(d, 32, kIsoRoot, {Record("A.TXT;1", 41, 3, 0)});
    ASSERT_TRUE(q.ImportSession(d, 1, nullptr));
    EXPECT_EQ(q.ImportGaps.size(), 2u);
    EXPECT_TRUE(q.Logged("Не удается прочитать каталог \"/ZERO\" (сектор 30)", 4));
    EXPECT_TRUE(q.Logged("Не удается прочитать каталог \"/ELSE\" (сектор 31)", 4));
}

TEST_F(Hostile, AbsurdDirectorySizesAreBounded) {
    // A root of almost 4 GiB on a disc whose sectors all read.
    PutDescriptors(disc, 0, kIsoRoot, 0, 0xFFFFF800u);
    PutDirectory(disc, kIsoRoot, kIsoRoot, {Record("A.TXT;1", 40, 3, 0)});
    disc.end = 5'000'000;
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(Names(p.Root), std::vector<std::string>{"A.TXT"});
    EXPECT_TRUE(p.Logged("Каталог в секторе 20 слишком велик (4294965248 байт)", 4));
    // Sectors read: two descriptors, the terminator, the capped extent.
    EXPECT_EQ(SectorsRead(disc), 3u + 65536u);

    // Many such directories: the whole import stops at its own bound.
    MemoryDisc d;
    SessionProject q;
    std::vector<std::string> dirs;
    for (int i = 0; i < 20; ++i)
        dirs.push_back(Record("D" + std::to_string(i), 100 + i, 0xFFFFF800u, 2));
    PutDescriptors(d, 0, kIsoRoot, 0);
    PutDirectory(d, kIsoRoot, kIsoRoot, dirs);
    for (uint32_t i = 0; i < 20; ++i) PutDirectory(d, 100 + i, kIsoRoot, {});
    d.end = 5'000'000;
    ASSERT_TRUE(q.ImportSession(d, 1, nullptr));
    EXPECT_TRUE(q.Logged("Слишком большой объем каталогов", 4));
    EXPECT_LE(SectorsRead(d), 3u + (1u << 20));
}

TEST_F(Hostile, NestingIsBoundedByTheLongestLocalPath) {
    // 2100 nested one-letter folders, each in its own sector, a file at the bottom.
    constexpr uint32_t kLevels = 2100, kFirst = 100;
    JolietRoot({Record(J("d"), kFirst, 2048, 2)});
    for (uint32_t i = 0; i < kLevels; ++i)
        PutDirectory(disc, kFirst + i, i ? kFirst + i - 1 : kJolietRoot,
                     {i + 1 < kLevels ? Record(J("d"), kFirst + i + 1, 2048, 2)
                                      : Record(J("bottom.txt;1"), 40, 1, 0)});
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    int depth = 0;
    for (const TDEntry* d = p.Root; d->FirstEntry; d = d->FirstEntry->Dir) ++depth;
    EXPECT_EQ(depth, 2048);
    EXPECT_TRUE(p.Logged("Вложенность каталогов больше 2048", 4));
    ASSERT_EQ(p.ImportGaps.size(), 1u);
    EXPECT_NE(p.ImportGaps[0].find("/d/d/d/"), std::string::npos);
}

TEST_F(Hostile, BrokenSplitFilesAreLeftOutWholeOnesJoined) {
    JolietRoot({
        // Joined: two sectors, then 100 bytes right after them.
        Record(J("joined.bin;1"), 50, 4096, 0x80),
        Record(J("joined.bin;1"), 52, 100, 0),
        // A gap between the extents.
        Record(J("gap.bin;1"), 60, 2048, 0x80),
        Record(J("gap.bin;1"), 65, 10, 0),
        // A first extent that is not whole sectors.
        Record(J("part.bin;1"), 70, 1000, 0x80),
        Record(J("part.bin;1"), 71, 10, 0),
        // No last record: another name follows.
        Record(J("cut.bin;1"), 80, 2048, 0x80),
        Record(J("next.txt;1"), 90, 5, 0),
        // No last record at the end of the directory.
        Record(J("tail.bin;1"), 95, 2048, 0x80),
    });
    std::string data = Pattern(4196, 7);
    disc.Put(50, data.data(), data.size());
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(Names(p.Root), (std::vector<std::string>{"joined.bin", "next.txt"}));
    const TFEntry* joined = p.FindFile(p.Root, "joined.bin");
    EXPECT_EQ(joined->IsoSize, 4196);
    EXPECT_EQ(joined->IsoLocation, 50u);
    for (const char* name : {"gap.bin", "part.bin", "cut.bin", "tail.bin"})
        EXPECT_TRUE(p.Logged("Части файла \"" + std::string(name) + "\" записаны с ошибкой", 4))
            << name;

    Scratch out;
    ASSERT_EQ(p.ExtractFile(disc, joined, (out / "j").string()), 1);
    EXPECT_EQ(ReadFile(out / "j"), data);
}

TEST_F(Hostile, RecordsWithoutUsableNameOrDataAddress) {
    IsoRoot({
        Record(std::string(2, '\0'), 30, 2048, 2),  // a folder whose name is empty
        Record("NODATA.TXT;1", 0, 100, 0),          // data "at sector 0"
        Record("EMPTY.TXT;1", 0, 0, 0),             // an empty file has no data address
    });
    PutDirectory(disc, 30, kIsoRoot, {Record("X.TXT;1", 40, 3, 0)});
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(Names(p.Root), std::vector<std::string>{"EMPTY.TXT"});
    EXPECT_TRUE(p.Logged("Запись с недопустимым именем \"\\x00\\x00\" в каталоге \"/\"", 4));
    EXPECT_TRUE(p.Logged("У файла \"NODATA.TXT\" нет адреса данных", 4));
    // The file without data is a gap; the nameless folder cannot be recorded at all.
    ASSERT_EQ(p.ImportGaps.size(), 1u);
    EXPECT_NE(p.ImportGaps[0].find("NODATA.TXT"), std::string::npos);
}

// Names that no session can hold, or that would leave a destination folder,
// are left out of the import and logged escaped; they are not gaps.
TEST_F(Hostile, UnusableNamesAreLeftOutOfTheImport) {
    JolietRoot({
        Record(J(".."), 30, 2048, 2),
        Record(J("../../escape.txt;1"), 40, 4, 0),
        Record(J(".;1"), 41, 4, 0),
        Record(J("/etc/passwd;1"), 42, 4, 0),
        Record(J(std::string("nul\0cut.txt;1", 13)), 43, 4, 0),
        Record(J("back\\slash.txt;1"), 43, 4, 0),
        Record(J(";1"), 43, 4, 0),
        Record(J("kept.txt;1"), 44, 4, 0),
    });
    PutDirectory(disc, 30, kJolietRoot, {Record(J("inside.txt;1"), 44, 4, 0)});
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(Names(p.Root), std::vector<std::string>{"kept.txt"});
    EXPECT_TRUE(p.ImportGaps.empty()) << p.ImportGaps[0];
    for (const char* shown : {"\"..\"", "\"../../escape.txt;1\"", "\".;1\"", "\"/etc/passwd;1\"",
                              "\"nul\\x00cut.txt;1\"", "\"back\\\\slash.txt;1\"", "\";1\""})
        EXPECT_TRUE(p.Logged(std::string("Запись с недопустимым именем ") + shown, 4)) << shown;
}

// Control characters in names stay in the project (a session can hold them)
// but never reach a local name.
TEST_F(Hostile, ControlCharactersBecomeUnderscoresInLocalNames) {
    JolietRoot({Record(J("cr\rtab\tesc\x1b.txt;1"), 40, 4, 0), Record(J("del\x7f"), 30, 2048, 2)});
    PutDirectory(disc, 30, kJolietRoot, {Record(J("bell\a.txt;1"), 40, 4, 0)});
    disc.Put(40, "data", 4);
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    Scratch scratch;
    ExtractReport r = ExtractTree(disc, p, p.Root, (scratch / "out").string());
    EXPECT_TRUE(r.Failures.empty()) << r.Failures[0].Reason;
    std::set<std::string> found;
    for (auto& e : fs::recursive_directory_iterator(scratch / "out"))
        found.insert(fs::relative(e.path(), scratch / "out").generic_string());
    EXPECT_EQ(found, (std::set<std::string>{"cr_tab_esc_.txt", "del_", "del_/bell_.txt"}));
}

// An imported entry never takes another one's place, even when the project
// replaces files of the same name (as an appending recording does).
TEST_F(Hostile, ImportedEntriesNeverReplaceEachOther) {
    JolietRoot({Record(J("nul;1"), 40, 17, 0), Record(J(std::string("nul\0x;1", 7)), 41, 25, 0),
                Record(J("dup.txt;1"), 42, 3, 0), Record(J("DUP.TXT;1"), 43, 5, 0)});
    p.ReplaceFile = true;
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(Names(p.Root), (std::vector<std::string>{"nul.", "dup.txt"}));
    const TFEntry* nul = p.FindFile(p.Root, "nul.");
    EXPECT_EQ(nul->IsoSize, 17);
    EXPECT_EQ(nul->IsoLocation, 40u);
    EXPECT_EQ(p.FindFile(p.Root, "dup.txt")->IsoLocation, 42u);
    ASSERT_EQ(p.ImportGaps.size(), 1u);
    EXPECT_NE(p.ImportGaps[0].find("Имя \"DUP.TXT\" повторяется в каталоге \"/\""),
              std::string::npos);
}

// Random bytes in the directory sectors: the import ends, and whatever it
// took in can be walked.
TEST_F(Hostile, RandomDirectoryBytes) {
    std::mt19937 rng(20261213);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        MemoryDisc d;
        SessionProject q;
        PutDescriptors(d, 0, kIsoRoot, round % 2 ? kJolietRoot : 0, 2048 * (1 + rng() % 4));
        for (uint32_t s = 20; s < 40; ++s) {
            uint8_t* sector = d.Sector(s);
            for (int i = 0; i < 2048; ++i) sector[i] = static_cast<uint8_t>(rng());
            // Plausible records now and then, pointing into the same area.
            for (size_t pos = 0; pos + 40 < 2048 && rng() % 3;
                 pos += sector[pos] ? sector[pos] : 40) {
                sector[pos] = static_cast<uint8_t>(34 + rng() % 60);
                sector[pos + 2] = static_cast<uint8_t>(20 + rng() % 20);
                sector[pos + 3] = sector[pos + 4] = sector[pos + 5] = 0;
                sector[pos + 32] = static_cast<uint8_t>(rng() % 40);
            }
        }
        q.ImportSession(d, 1, nullptr);
        std::function<void(const TDEntry*, int)> walk = [&](const TDEntry* dir, int depth) {
            ASSERT_LE(depth, 2049);
            for (const TFEntry* e : Entries(dir)) {
                EXPECT_FALSE(SafeLocalName(e->LongName).empty());
                if (e->IsDirectory() && e->Dir) walk(e->Dir, depth + 1);
            }
        };
        walk(q.Root, 0);
    }
}

}  // namespace

namespace {

TEST_F(Hostile, RecordDatesThatCannotBeEncoded) {
    const uint8_t good[7] = {120, 5, 17, 10, 30, 41, 8};     // the GMT offset is ignored
    const uint8_t badTime[7] = {120, 5, 17, 25, 61, 0, 0};   // time counts as zero
    const uint8_t badDate[7] = {120, 13, 40, 10, 30, 0, 0};  // no date: the import time
    const uint8_t before1980[7] = {70, 1, 1, 0, 0, 0, 0};
    JolietRoot({Record(J("good;1"), 40, 1, 0, good), Record(J("badtime;1"), 40, 1, 0, badTime),
                Record(J("baddate;1"), 40, 1, 0, badDate),
                Record(J("old;1"), 40, 1, 0, before1980)});
    const TDateTime before = Now();
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(p.FindFile(p.Root, "good.")->DateTime, EncodeDateTime({2020, 5, 17, 10, 30, 40, 0}));
    EXPECT_EQ(p.FindFile(p.Root, "badtime.")->DateTime, EncodeDateTime({2020, 5, 17, 0, 0, 0, 0}));
    for (const char* name : {"baddate.", "old."})
        EXPECT_GE(p.FindFile(p.Root, name)->DateTime, before - 1e-6) << name;
}

TEST_F(Hostile, FullProjectTablesLeaveEntriesOut) {
    JolietRoot({Record(J("d1"), 30, 2048, 2), Record(J("d2"), 31, 2048, 2),
                Record(J("f1;1"), 40, 1, 0), Record(J("f2;1"), 40, 1, 0),
                Record(J("f3;1"), 40, 1, 0)});
    PutDirectory(disc, 30, kJolietRoot, {Record(J("in1;1"), 40, 1, 0)});
    PutDirectory(disc, 31, kJolietRoot, {Record(J("in2;1"), 40, 1, 0)});
    p.ClearProject(3, 2);
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(p.DirCount, 2);
    EXPECT_EQ(p.FileCount, 3);
    // A folder's contents are read after the records of its parent.
    EXPECT_EQ(Names(p.Root), (std::vector<std::string>{"d1", "f1.", "f2."}));
    EXPECT_EQ(p.ImportGaps.size(), 3u);  // d2, f3 and in1
    EXPECT_TRUE(p.Logged("Максимальное количество каталогов - 2", 3));
    EXPECT_TRUE(p.Logged("Максимальное количество файлов - 3", 3));
}

}  // namespace
