// Copying files of a session to local files: byte-identical data in reads of
// at most 31 sectors, the recorded date, failed reads and destinations, the
// tree walk and the lookup of disc paths.
#include <sys/stat.h>

#include "image/extraction.h"
#include "import_support.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// Shared fixture: a scratch directory, an in-memory disc that records its reads and unreadable
// sectors, and a session project to extract with. Entry builds a file entry at a given sector and
// size, with a fixed recorded timestamp.
struct Extraction : ::testing::Test {
    Scratch dir;
    MemoryDisc disc;
    SessionProject p;

    TFEntry Entry(const std::string& name, uint32_t lba, int64_t size) {
        TFEntry e;
        e.LongName = name;
        e.IsoLocation = lba;
        e.IsoSize = size;
        e.DateTime = EncodeDateTime({2019, 11, 23, 14, 15, 16, 0});
        return e;
    }
    static time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
        struct tm t {};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        // tm_isdst of -1 lets mktime decide whether daylight saving applies, so the expected time
        // holds in any season.
        t.tm_isdst = -1;
        return mktime(&t);
    }
    static time_t MTime(const fs::path& f) {
        struct stat st {};
        EXPECT_EQ(::stat(f.c_str(), &st), 0) << f;
        return st.st_mtime;
    }
};

// Each case lists the expected sector count of every read. Sizes round up to whole 2048-byte
// sectors and are read in chunks of at most 31. For example, 200000 bytes need 98 sectors, read as
// 31+31+31+5, and 48*2048+100 bytes need 49 sectors, read as 31+18.
TEST_F(Extraction, ByteIdenticalInReadsOfAtMost31Sectors) {
    struct Case {
        int64_t size;
        std::vector<uint32_t> counts;  // sectors per read
    };
    const uint32_t s = 1000;
    for (const Case& c : std::vector<Case>{{0, {}},
                                           {1, {1}},
                                           {2048, {1}},
                                           {31 * 2048, {31}},
                                           {31 * 2048 + 1, {31, 1}},
                                           {48 * 2048 + 100, {31, 18}},
                                           {200000, {31, 31, 31, 5}}}) {
        SCOPED_TRACE(c.size);
        const std::string data =
            Pattern(static_cast<size_t>(c.size), static_cast<uint32_t>(c.size));
        disc.sectors.clear();
        disc.Put(s, data.data(), data.size());
        // (size+2047)/2048 is the number of sectors the data fills, so these bytes sit in the
        // first sector after the file.
        disc.Put(s + (c.size + 2047) / 2048, "trailing bytes", 14);  // must not leak into the file
        disc.reads.clear();
        TFEntry e = Entry("f.bin", s, c.size);
        const fs::path out = dir / ("f" + std::to_string(c.size));
        ASSERT_EQ(p.ExtractFile(disc, &e, out.string()), 1);
        EXPECT_EQ(ReadFile(out), data);
        std::vector<uint32_t> counts;
        uint32_t next = s;
        // The reads must be contiguous: the first starts at s, and each later one starts where the
        // previous one ended.
        for (auto [lba, n] : disc.reads) {
            EXPECT_EQ(lba, next);
            next += n;
            counts.push_back(n);
        }
        EXPECT_EQ(counts, c.counts);
        // The extracted file's modification time is set from the entry's recorded date and
        // compared as local time.
        EXPECT_EQ(MTime(out), LocalTime(2019, 11, 23, 14, 15, 16));
    }
    // Only the first case, the empty file f0, is checked for its log line and number.
    EXPECT_TRUE(p.Logged(">>> Извлечение файла f.bin в " + (dir / "f0").string(), 1));
}

// 23:59:59 comes back as 23:59:58, which shows that the date is kept at two-second steps with an
// odd second rounded down.
TEST_F(Extraction, DateAtTwoSecondSteps) {
    TFEntry e = Entry("odd.txt", 0, 0);
    e.DateTime = EncodeDateTime({2024, 2, 29, 23, 59, 59, 0});
    ASSERT_EQ(p.ExtractFile(disc, &e, (dir / "odd.txt").string()), 1);
    EXPECT_EQ(MTime(dir / "odd.txt"), LocalTime(2024, 2, 29, 23, 59, 58));
}

// The 100-sector file starts at 500, so the first read covers 500 to 530. The second read starts
// at 531 and includes the unreadable 540, which is why the reason names sector 531, the start of
// the failed read. The partial file is removed, and the reason is logged with 0.
TEST_F(Extraction, FailedReadRemovesThePartialFileAndIsReported) {
    const std::string data = Pattern(100 * 2048, 5);
    disc.Put(500, data.data(), data.size());
    disc.unreadable.insert(540);
    TFEntry e = Entry("broken.bin", 500, static_cast<int64_t>(data.size()));
    std::string reason;
    const fs::path out = dir / "broken.bin";
    EXPECT_EQ(p.ExtractFile(disc, &e, out.string(), &reason), 0);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(reason, "Ошибка чтения диска (сектор 531) при извлечении файла \"broken.bin\"");
    EXPECT_TRUE(p.Logged(reason, 0));

    // Data beyond the last address of the disc.
    TFEntry far = Entry("far.bin", 0xFFFFFFF0u, 100000);
    // 100000 bytes need 49 sectors, which would run past the largest 32-bit sector from this
    // start, so the extraction fails and leaves no file.
    EXPECT_EQ(p.ExtractFile(disc, &far, (dir / "far.bin").string(), &reason), 0);
    EXPECT_FALSE(fs::exists(dir / "far.bin"));
}

// A local file of the same name is never lost: not when the disc cannot be
// read, not replaced unless asked, and nothing else is left behind.
TEST_F(Extraction, ExistingFileIsKeptUnlessReplacingWasAsked) {
    const std::string data = Pattern(40 * 2048, 9);
    disc.Put(500, data.data(), data.size());
    struct Case {
        bool readable, overwrite;
        int32_t result;
        bool replaced;
        const char* reason;
    };
    // Without overwrite, the existing file is refused whether or not the disc is readable. With
    // overwrite and an unreadable sector, the user's file still survives. Only a readable disc
    // with overwrite replaces the file.
    for (const Case& c : std::vector<Case>{{true, false, 0, false, "уже существует"},
                                           {false, false, 0, false, "уже существует"},
                                           {false, true, 0, false, "Ошибка чтения диска"},
                                           {true, true, 1, true, ""}}) {
        SCOPED_TRACE(testing::Message() << c.readable << c.overwrite);
        // Each case gets a fresh scratch directory, so the one-entry count below is not disturbed
        // by another case.
        Scratch box;
        const fs::path target = box / "mine.bin";
        WriteFile(target, "the user's own file");
        disc.unreadable.clear();
        // Sector 530 is the last sector of the first 31-sector read from 500, so the read fails at
        // once.
        if (!c.readable) disc.unreadable.insert(530);
        TFEntry e = Entry("mine.bin", 500, static_cast<int64_t>(data.size()));
        std::string reason;
        EXPECT_EQ(p.ExtractFile(disc, &e, target.string(), &reason, c.overwrite), c.result);
        EXPECT_EQ(ReadFile(target), c.replaced ? data : "the user's own file");
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // Exactly one entry remains in the directory, so nothing besides the target is left
        // behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(box.path()), fs::directory_iterator{}), 1);
    }
}

// A missing parent folder makes creating the file fail. The reason starts with the quoted target
// and is logged with 0. A null entry also returns 0.
TEST_F(Extraction, DestinationThatCannotBeCreated) {
    TFEntry e = Entry("x.txt", 0, 0);
    std::string reason;
    const std::string target = (dir / "missing/x.txt").string();
    EXPECT_EQ(p.ExtractFile(disc, &e, target, &reason), 0);
    // rfind from position 0 tests only that the reason begins with the prefix; the system text
    // after it is not fixed.
    EXPECT_EQ(reason.rfind("Не удается создать файл \"" + target + "\": ", 0), 0u) << reason;
    EXPECT_TRUE(p.Logged(reason, 0));
    EXPECT_EQ(p.ExtractFile(disc, nullptr, target), 0);
}

// The cases show the mapping: "", "." and ".." become one or two underscores, while "..." and
// backslashes stay as they are. Slash, NUL and control characters including DEL become
// underscores. The result is cut to 255 bytes without splitting a UTF-8 character, so 254 'x'
// followed by the two-byte я drops the я whole.
TEST(SafeLocalName, OneHarmlessNamePerDiscName) {
    const std::pair<std::string, std::string> cases[] = {
        {"file.txt", "file.txt"},
        {"Документ", "Документ"},
        {".", "_"},
        {"..", "__"},
        {"", "_"},
        {"...", "..."},
        {"../x", ".._x"},
        {"/", "_"},
        {std::string("a\0b", 3), "a_b"},
        {"a\\b", "a\\b"},
        {"cr\rlf\ntab\tesc\x1b[31m", "cr_lf_tab_esc_[31m"},
        {"del\x7f\x01", "del__"},
        {std::string(300, 'x'), std::string(255, 'x')},
        {"x" + std::string(150, '\0') + "я", "x" + std::string(150, '_') + "я"},
        {std::string(254, 'x') + "я", std::string(254, 'x')},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(SafeLocalName(in), out) << in.size();
}

// A tree recorded by our writer, read back.
struct Walk : Extraction {
    // Builds a source tree, adds it to a separate project s, records it on the memory disc, and
    // imports it into p, so each test walks a tree read back from the disc. deep.bin needs two
    // reads, README has no extension, and empty folder holds no files.
    void SetUp() override {
        fs::create_directories(dir / "src/Документы/sub");
        WriteFile(dir / "src/Документы/sub/deep.bin", Pattern(31 * 2048 + 1, 1));
        WriteFile(dir / "src/Документы/отчёт.txt", Pattern(5000, 2));
        WriteFile(dir / "src/readme.txt", Pattern(100, 3));
        WriteFile(dir / "src/README", Pattern(7, 4));
        SessionProject s;
        TDEntry* docs = s.AddDirectory(s.Root, "Документы", 0);
        AddLocalFile(s, s.AddDirectory(docs, "sub", 0), dir / "src/Документы/sub/deep.bin");
        AddLocalFile(s, docs, dir / "src/Документы/отчёт.txt");
        AddLocalFile(s, s.Root, dir / "src/readme.txt");
        AddLocalFile(s, s.Root, dir / "src/README");
        s.AddDirectory(s.Root, "empty folder", 0);
        RecordSession(s, disc, 0);
        ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    }
};

// Four files are extracted, and the callback sees each once with a disc path that starts at /. The
// empty folder is still created.
TEST_F(Walk, WholeTreeByteIdentical) {
    std::vector<std::string> seen;
    ExtractReport r =
        ExtractTree(disc, p, p.Root, (dir / "out").string(), [&](const std::string& path) {
            seen.push_back(path);
            return true;
        });
    EXPECT_EQ(r.Extracted, 4);
    EXPECT_TRUE(r.Failures.empty());
    EXPECT_FALSE(r.Stopped);
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "/Документы/sub/deep.bin"), seen.end());
    for (const char* f : {"Документы/sub/deep.bin", "Документы/отчёт.txt", "readme.txt"})
        EXPECT_EQ(ReadFile(dir / "out" / f), ReadFile(dir / "src" / f)) << f;
    // The dot the name rule added is not part of the local name.
    EXPECT_EQ(ReadFile(dir / "out/README"), ReadFile(dir / "src/README"));
    EXPECT_TRUE(fs::is_directory(dir / "out/empty folder"));
}

// Without overwrite, an existing target folder stops the whole walk at the root with one failure
// and leaves the folder empty.
TEST_F(Walk, ExistingTargetFolderExtractsNothing) {
    fs::create_directories(dir / "out");
    ExtractReport r = ExtractTree(disc, p, p.Root, (dir / "out").string());
    EXPECT_EQ(r.Extracted, 0);
    ASSERT_EQ(r.Failures.size(), 1u);
    EXPECT_EQ(r.Failures[0].DiscPath, "/");
    EXPECT_EQ(r.Failures[0].Reason, "Папка \"" + (dir / "out").string() + "\" уже существует");
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// With Overwrite an existing folder takes the tree: existing files are
// replaced, a folder reached through a symbolic link is not entered.
TEST_F(Walk, OverwriteUsesExistingFoldersButNoLinks) {
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    // The walk refuses out/Документы because it is a link, so its two files are skipped: 2 of the
    // 4 are extracted, with one failure for /Документы.
    fs::create_directory_symlink(dir / "elsewhere", dir / "out/Документы");
    WriteFile(dir / "out/readme.txt", "old");
    ExtractReport r = ExtractTree(disc, p, p.Root, (dir / "out").string(), {}, true);
    EXPECT_EQ(ReadFile(dir / "out/readme.txt"), ReadFile(dir / "src/readme.txt"));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    ASSERT_EQ(r.Failures.size(), 1u);
    EXPECT_EQ(r.Failures[0].DiscPath, "/Документы");
    EXPECT_EQ(r.Extracted, 2);
}

// отчёт.txt has 5000 bytes in three sectors, so IsoLocation+1 lies inside it and only that file
// fails. Its partial file is removed and the other three are extracted.
TEST_F(Walk, UnreadableFileIsListedAndTheRestExtracted) {
    const TFEntry* report = FindDiscPath(p, "/Документы/отчёт.txt").Entry;
    ASSERT_TRUE(report);
    disc.unreadable.insert(report->IsoLocation + 1);
    ExtractReport r = ExtractTree(disc, p, p.Root, (dir / "out").string());
    EXPECT_EQ(r.Extracted, 3);
    ASSERT_EQ(r.Failures.size(), 1u);
    EXPECT_EQ(r.Failures[0].DiscPath, "/Документы/отчёт.txt");
    EXPECT_NE(r.Failures[0].Reason.find("Ошибка чтения диска"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "out/Документы/отчёт.txt"));
    EXPECT_TRUE(fs::exists(dir / "out/Документы/sub/deep.bin"));
}

// The callback returns true on its first call and false on its second, so one file is extracted
// and the walk reports Stopped.
TEST_F(Walk, StopFromTheProgressCallback) {
    ExtractReport r = ExtractTree(disc, p, p.Root, (dir / "out").string(),
                                  [n = 0](const std::string&) mutable { return ++n < 2; });
    EXPECT_TRUE(r.Stopped);
    EXPECT_EQ(r.Extracted, 1);
}

// local.txt has only a local source and no disc address, so it is listed as not on the disc while
// the four recorded files are still extracted.
TEST_F(Walk, LocalFilesOfTheProjectAreNotTakenFromTheDisc) {
    WriteFile(dir / "local.txt", "local");
    AddLocalFile(p, p.Root, dir / "local.txt");
    ExtractReport r = ExtractTree(disc, p, p.Root, (dir / "out").string());
    EXPECT_EQ(r.Extracted, 4);
    ASSERT_EQ(r.Failures.size(), 1u);
    EXPECT_EQ(r.Failures[0].DiscPath, "/local.txt");
    EXPECT_EQ(r.Failures[0].Reason, "Файла нет на диске");
}

TEST_F(Walk, FindDiscPath) {
    const TFEntry* docs = p.FindFile(p.Root, "Документы");
    const TFEntry* deep = FindDiscPath(p, "/Документы/sub/deep.bin").Entry;
    ASSERT_TRUE(docs && deep);
    struct Case {
        std::string path;
        const TDEntry* dir;
        const TFEntry* entry;
    };
    // A folder gives both Dir and its entry, the root gives Dir only, and a file gives Entry only.
    for (const Case& c : std::vector<Case>{
             {"/", p.Root, nullptr},
             {"", p.Root, nullptr},
             {"/Документы", docs->Dir, docs},
             {"Документы/", docs->Dir, docs},
             {"/ДОКУМЕНТЫ", nullptr, nullptr},  // letter case is ignored for a-z only
             {"/документы/SUB/DEEP.BIN", nullptr, nullptr},
             {"/Документы/SUB/DEEP.BIN", nullptr, deep},
             {"\\Документы\\sub\\deep.bin", nullptr, deep},
             {"//Документы//sub/deep.bin", nullptr, deep},
             {"/readme", nullptr, p.FindFile(p.Root, "README.")},  // the dot rule's "README."
             {"/readme.TXT", nullptr, p.FindFile(p.Root, "readme.txt")},
             {"/readme.txt/x", nullptr, nullptr},
             {"/nothing", nullptr, nullptr},
         }) {
        SCOPED_TRACE(c.path);
        DiscPathMatch m = FindDiscPath(p, c.path);
        EXPECT_EQ(m.Dir, c.dir);
        EXPECT_EQ(m.Entry, c.entry);
    }
    // DiscPath gives / for the root and a path with a leading slash for other folders.
    EXPECT_EQ(DiscPath(docs->Dir), "/Документы");
    EXPECT_EQ(DiscPath(p.Root), "/");
}

// ExtractPath places a file or folder inside the given existing directory under its last name. The
// root extracts all four files, and an unknown path gives one failure with nothing extracted.
TEST_F(Walk, ExtractPathForAFileAFolderAndTheRoot) {
    fs::create_directories(dir / "one");
    ExtractReport file = ExtractPath(disc, p, "/Документы/sub/deep.bin", (dir / "one").string());
    EXPECT_EQ(file.Extracted, 1);
    EXPECT_EQ(ReadFile(dir / "one/deep.bin"), ReadFile(dir / "src/Документы/sub/deep.bin"));

    ExtractReport folder = ExtractPath(disc, p, "/Документы", (dir / "one").string());
    EXPECT_EQ(folder.Extracted, 2);
    EXPECT_EQ(ReadFile(dir / "one/Документы/отчёт.txt"), ReadFile(dir / "src/Документы/отчёт.txt"));

    fs::create_directories(dir / "all");
    ExtractReport root = ExtractPath(disc, p, "/", (dir / "all").string());
    EXPECT_EQ(root.Extracted, 4);
    EXPECT_TRUE(fs::exists(dir / "all/readme.txt"));

    ExtractReport none = ExtractPath(disc, p, "/nope.txt", (dir / "one").string());
    EXPECT_EQ(none.Extracted, 0);
    ASSERT_EQ(none.Failures.size(), 1u);
    EXPECT_EQ(none.Failures[0].Reason, "Файл или папка не найдены на диске");
}

}  // namespace
