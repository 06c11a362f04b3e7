// Reading recorded sessions back into the project: volumes written by our own
// writer (Joliet and ISO 9660 only), several sessions, appending after an
// import, files split into several extents.
#include <algorithm>

#include "image/extraction.h"
#include "import_support.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// Fixture: source files go in a scratch folder, `src` lays them out and records them onto the
// in-memory disc via RecordSession, and `dst` imports that disc back, so every test compares two
// separate projects.
struct OwnVolume : ::testing::Test {
    Scratch dir;
    MemoryDisc disc;
    SessionProject src, dst;

    // A small tree: Cyrillic folder with a subfolder, a plain file, an empty
    // file and a hidden one.
    void Build(SessionProject& p) {
        // Real files are written first because AddLocalFile builds each entry from the file's
        // listing; the project folders come only from the AddDirectory calls below.
        fs::create_directories(dir / "Документы/sub");
        WriteFile(dir / "Документы/отчёт.txt", Pattern(5000, 1));
        WriteFile(dir / "Документы/sub/deep.bin", Pattern(3 * 2048, 2));
        WriteFile(dir / "readme.txt", Pattern(100, 3));
        WriteFile(dir / "empty.dat", "");
        WriteFile(dir / "secret.txt", Pattern(10, 4));
        TDEntry* docs = p.AddDirectory(p.Root, "Документы", 0);
        TDEntry* sub = p.AddDirectory(docs, "sub", 0);
        AddLocalFile(p, docs, dir / "Документы/отчёт.txt");
        AddLocalFile(p, sub, dir / "Документы/sub/deep.bin");
        AddLocalFile(p, p.Root, dir / "readme.txt");
        AddLocalFile(p, p.Root, dir / "empty.dat");
        // The hidden file goes in through AddFile by hand so faHidden can be set on the listing
        // before the entry is made; the test below checks that this bit survives the round trip.
        TSearchRec hidden;
        SearchRecForPath(dir / "secret.txt", hidden);
        hidden.Attr |= faHidden;
        p.AddFile(p.Root, hidden, (dir / "secret.txt").string(), 0);
    }
};

// Takes the vector by value and returns it sorted, for checks where the list order of imported
// entries does not matter.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(OwnVolume, JolietTreeComesBackWithNamesSizesDatesAndAddresses) {
    Build(src);
    RecordSession(src, disc, 0);

    ASSERT_TRUE(dst.ImportSession(disc, 1, nullptr));
    EXPECT_TRUE(dst.Logged(">>> Импорт сессии # 1", 1));
    EXPECT_EQ(Sorted(Names(dst.Root)),
              (std::vector<std::string>{"empty.dat", "readme.txt", "secret.txt", "Документы"}));

    const TFEntry* docs = dst.FindFile(dst.Root, "Документы");
    ASSERT_TRUE(docs && docs->IsDirectory() && docs->Dir);
    EXPECT_EQ(Sorted(Names(docs->Dir)), (std::vector<std::string>{"sub", "отчёт.txt"}));
    // The test expects the short name of the Cyrillic folder to be underscores only: none of its
    // letters stays in the ISO form.
    for (char c : docs->ShortName) EXPECT_TRUE(c == '_') << docs->ShortName;

    // Files point at their data where the first session put it.
    for (const char* path :
         {"/readme.txt", "/Документы/отчёт.txt", "/Документы/sub/deep.bin", "/secret.txt"}) {
        SCOPED_TRACE(path);
        const TFEntry* in = FindDiscPath(dst, path).Entry;
        const TFEntry* out = FindDiscPath(src, path).Entry;
        ASSERT_TRUE(in && out);
        EXPECT_TRUE(in->OnDisc);
        EXPECT_TRUE(in->FullPath.empty());
        EXPECT_EQ(in->IsoSize, out->IsoSize);
        // In `src` a location counts from FirstFileSector, which is where RecordSession puts the
        // data; an imported location is the absolute sector. If FirstFileSector were 30 and a
        // source location 2, the imported one would be 32.
        EXPECT_EQ(in->IsoLocation, out->IsoLocation + static_cast<uint32_t>(src.FirstFileSector));
        // Dates are compared after DateTimeToFileDate, so both sides are held to the same
        // resolution.
        EXPECT_EQ(DateTimeToFileDate(in->DateTime), DateTimeToFileDate(out->DateTime));
    }
    const TFEntry* empty = dst.FindFile(dst.Root, "empty.dat");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->IsoSize, 0);
    EXPECT_EQ(DateTimeToFileDate(empty->DateTime),
              DateTimeToFileDate(src.FindFile(src.Root, "empty.dat")->DateTime));
    EXPECT_TRUE(dst.FindFile(dst.Root, "secret.txt")->Attr & faHidden);
    EXPECT_FALSE(dst.FindFile(dst.Root, "readme.txt")->Attr & faHidden);
}

TEST_F(OwnVolume, IsoOnlyVolumeGivesTheIsoNamesWithoutVersion) {
    // With Joliet off only the primary descriptor is written. The import then returns upper-case
    // ISO names with the ";1" version cut off, and entry counts that still match the source.
    src.JolietFileSystem = false;
    Build(src);
    RecordSession(src, disc, 0);

    ASSERT_TRUE(dst.ImportSession(disc, 1, nullptr));
    auto names = Names(dst.Root);
    EXPECT_NE(std::find(names.begin(), names.end(), "README.TXT"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "EMPTY.DAT"), names.end());
    for (auto& n : names) EXPECT_EQ(n.find(';'), std::string::npos) << n;
    const TFEntry* readme = dst.FindFile(dst.Root, "README.TXT");
    ASSERT_TRUE(readme);
    EXPECT_EQ(readme->IsoSize, 100);
    EXPECT_EQ(dst.DirCount, src.DirCount);
    EXPECT_EQ(dst.FileCount, src.FileCount);
}

TEST_F(OwnVolume, SessionNumberSelection) {
    // Three sessions, each with one file named after it.
    int32_t start = 0;
    for (int s = 1; s <= 3; ++s) {
        SessionProject p;
        WriteFile(dir / ("s" + std::to_string(s) + ".txt"), Pattern(100 * s, s));
        AddLocalFile(p, p.Root, dir / ("s" + std::to_string(s) + ".txt"));
        // Each next session starts 50 sectors after the previous SessionEnd. disc.end grows with
        // each recording, so the sectors between sessions read back as zeros.
        RecordSession(p, disc, start);
        start = static_cast<int32_t>(p.SessionEnd) + 50;
    }
    struct Case {
        uint8_t number;
        bool ok;
        const char* file;
    };
    // Numbers above the session count (255, 5) select the last session. Zero fails before anything
    // is logged.
    for (Case c : {Case{255, true, "s3.txt"},
                   {5, true, "s3.txt"},
                   {3, true, "s3.txt"},
                   {2, true, "s2.txt"},
                   {1, true, "s1.txt"},
                   {0, false, nullptr}}) {
        SCOPED_TRACE(int{c.number});
        SessionProject p;
        EXPECT_EQ(p.ImportSession(disc, c.number, nullptr), c.ok);
        if (c.file) {
            EXPECT_EQ(Names(p.Root), std::vector<std::string>{c.file});
            // c.file[1] is the digit in "sN.txt", which is the session number the log line should
            // name.
            EXPECT_TRUE(p.Logged(">>> Импорт сессии # " + std::string(1, c.file[1]), 1));
        } else {
            EXPECT_TRUE(p.log.empty());
        }
    }
}

TEST_F(OwnVolume, FailuresAreLoggedWithTheSessionNumber) {
    SessionProject p;
    MemoryDisc blank;
    // A disc with no sessions fails without writing any log line.
    EXPECT_FALSE(p.ImportSession(blank, 255, nullptr));
    EXPECT_TRUE(p.log.empty());

    WriteFile(dir / "a.txt", "abc");
    AddLocalFile(src, src.Root, dir / "a.txt");
    RecordSession(src, disc, 0);
    // disc.end 500 makes the sectors of the empty second session readable as zeros. The failure is
    // therefore reported as a missing volume rather than a read error.
    disc.sessions.push_back(400);  // a second session without any volume
    disc.end = 500;

    EXPECT_FALSE(p.ImportSession(disc, 2, nullptr));
    EXPECT_TRUE(p.Logged(">>> Ошибка импорта сессии 2 (ISO не найден)", 4));

    // With TrackStart failing, the session start cannot be found, and the log line carries "#" and
    // the session number.
    disc.trackInfoFails = true;
    EXPECT_FALSE(p.ImportSession(disc, 1, nullptr));
    EXPECT_TRUE(p.Logged(">>> Ошибка импорта сессии # 1", 4));
    disc.trackInfoFails = false;

    // An unreadable Joliet descriptor: the primary one still gives the tree.
    disc.unreadable.insert(17);
    SessionProject q;
    EXPECT_TRUE(q.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(Names(q.Root), std::vector<std::string>{"A.TXT"});
}

TEST_F(OwnVolume, ImportIntoAGivenFolderMergesWithTheProject) {
    Build(src);
    RecordSession(src, disc, 0);
    // This folder shares a name with an imported one, but the import goes into `old`. It must stay
    // empty, showing that the import merges only under the folder it was given.
    TDEntry* docs = dst.AddDirectory(dst.Root, "Документы", 0);
    TDEntry* old = dst.AddDirectory(dst.Root, "old", 0);
    ASSERT_TRUE(dst.ImportSession(disc, 1, old));
    EXPECT_EQ(Names(dst.Root), (std::vector<std::string>{"Документы", "old"}));
    EXPECT_TRUE(Names(docs).empty());
    EXPECT_EQ(Sorted(Names(old)),
              (std::vector<std::string>{"empty.dat", "readme.txt", "secret.txt", "Документы"}));

    // Importing again reuses the folders and refuses the files it has.
    int files = dst.FileCount, dirs = dst.DirCount;
    // A second import of the same session into the same folder must leave both table counts
    // unchanged.
    ASSERT_TRUE(dst.ImportSession(disc, 1, old));
    EXPECT_EQ(dst.FileCount, files);
    EXPECT_EQ(dst.DirCount, dirs);
}

// A second session continues the first: a file replaced by a newer one gets
// new sectors, the others keep theirs, and both read back byte-identical.
TEST_F(OwnVolume, AppendAfterImportReplacesAndKeeps) {
    fs::create_directories(dir / "v1");
    fs::create_directories(dir / "v2");
    WriteFile(dir / "v1/a.txt", Pattern(3000, 10));
    WriteFile(dir / "v1/b.txt", Pattern(70000, 11));
    WriteFile(dir / "v2/a.txt", Pattern(5000, 12));
    WriteFile(dir / "v2/c.txt", Pattern(31 * 2048 + 1, 13));
    AddLocalFile(src, src.Root, dir / "v1/a.txt");
    AddLocalFile(src, src.Root, dir / "v1/b.txt");
    RecordSession(src, disc, 0);
    // The absolute sector of b.txt's data in the first session; b is never replaced, so the third
    // import must point there.
    const uint32_t bLocation = src.FindFile(src.Root, "b.txt")->IsoLocation + src.FirstFileSector;

    SessionProject second;
    ASSERT_TRUE(second.ImportSession(disc, 255, nullptr));
    // ReplaceFile is set only after the import. Adding v2/a.txt then gives a new entry that is not
    // OnDisc and points at the local file, in place of the imported a.txt.
    second.ReplaceFile = true;
    TFEntry* a = AddLocalFile(second, second.Root, dir / "v2/a.txt");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->OnDisc);
    EXPECT_EQ(a->FullPath, (dir / "v2/a.txt").string());
    AddLocalFile(second, second.Root, dir / "v2/c.txt");
    // The second session starts 150 sectors past the end of the first and only records data for
    // a.txt and c.txt.
    RecordSession(second, disc, static_cast<int32_t>(src.SessionEnd) + 150);

    SessionProject third;
    ASSERT_TRUE(third.ImportSession(disc, 255, nullptr));
    EXPECT_EQ(Sorted(Names(third.Root)), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(third.FindFile(third.Root, "b.txt")->IsoLocation, bLocation);
    // The replaced a.txt must point past the first session, at the sectors the second one
    // recorded.
    EXPECT_GT(third.FindFile(third.Root, "a.txt")->IsoLocation,
              static_cast<uint32_t>(src.SessionEnd));

    // Extraction reads b.txt from the first session's sectors and a.txt and c.txt from the
    // second's, all through the one imported tree.
    ExtractReport r = ExtractTree(disc, third, third.Root, (dir / "out").string());
    EXPECT_EQ(r.Extracted, 3);
    EXPECT_TRUE(r.Failures.empty());
    EXPECT_EQ(ReadFile(dir / "out/a.txt"), ReadFile(dir / "v2/a.txt"));
    EXPECT_EQ(ReadFile(dir / "out/b.txt"), ReadFile(dir / "v1/b.txt"));
    EXPECT_EQ(ReadFile(dir / "out/c.txt"), ReadFile(dir / "v2/c.txt"));

    // The first session is still there as it was.
    SessionProject first;
    // Importing session 1 again gives the old tree, and its a.txt still extracts with the first
    // contents.
    ASSERT_TRUE(first.ImportSession(disc, 1, nullptr));
    ExtractReport r1 = ExtractTree(disc, first, first.Root, (dir / "out1").string());
    EXPECT_EQ(r1.Extracted, 2);
    EXPECT_EQ(ReadFile(dir / "out1/a.txt"), ReadFile(dir / "v1/a.txt"));
}

// A tree deeper than any fixed small bound and names without an extension
// come back whole, and a session appended after the import records every
// name again exactly as the first one did.
TEST_F(OwnVolume, DeepTreeAndDotlessNamesSurviveAnAppend) {
    constexpr int kLevels = 100;
    WriteFile(dir / "Makefile", "all:\n");
    WriteFile(dir / "v1.0.", "release\n");
    WriteFile(dir / "bottom.txt", "deep\n");
    WriteFile(dir / "new.txt", "added later\n");
    TDEntry* d = src.Root;
    // One hundred nested folders all named "d", with bottom.txt in the deepest one.
    for (int i = 0; i < kLevels; ++i) d = src.AddDirectory(d, "d", 0);
    AddLocalFile(src, d, dir / "bottom.txt");
    AddLocalFile(src, src.Root, dir / "Makefile");
    AddLocalFile(src, src.Root, dir / "v1.0.");
    RecordSession(src, disc, 0);

    SessionProject second;
    // The project limits are raised here so the whole imported tree fits. Its ImportGaps must stay
    // empty.
    second.ClearProject(600000, 20000);
    ASSERT_TRUE(second.ImportSession(disc, 255, nullptr));
    EXPECT_TRUE(second.ImportGaps.empty()) << second.ImportGaps[0];
    second.ReplaceFile = true;
    AddLocalFile(second, second.Root, dir / "new.txt");
    RecordSession(second, disc, static_cast<int32_t>(src.SessionEnd) + 150);

    SessionProject third;
    ASSERT_TRUE(third.ImportSession(disc, 255, nullptr));
    EXPECT_TRUE(third.ImportGaps.empty()) << third.ImportGaps[0];
    EXPECT_EQ(Sorted(Names(third.Root)),
              (std::vector<std::string>{"Makefile.", "d", "new.txt", "v1.0."}));
    const std::string deep = [] {
        std::string path;
        for (int i = 0; i < kLevels; ++i) path += "/d";
        return path + "/bottom.txt";
    }();
    const TFEntry* bottom = FindDiscPath(third, deep).Entry;
    ASSERT_TRUE(bottom);
    EXPECT_EQ(ShownName(*FindDiscPath(third, "/Makefile").Entry), "Makefile");
    EXPECT_EQ(ShownName(*FindDiscPath(third, "/v1.0").Entry), "v1.0");

    ExtractReport r = ExtractTree(disc, third, third.Root, (dir / "out").string());
    EXPECT_TRUE(r.Failures.empty()) << r.Failures[0].DiscPath << ": " << r.Failures[0].Reason;
    EXPECT_EQ(r.Extracted, 4);
    EXPECT_EQ(ReadFile(dir / "out/Makefile"), "all:\n");
    EXPECT_EQ(ReadFile(dir / "out/v1.0"), "release\n");
    EXPECT_EQ(ReadFile(dir / ("out" + deep)), "deep\n");
}

// A file of 4 GiB or more (several extents) comes back as one entry, and a
// session appended after the import lists it whole again.
TEST_F(OwnVolume, SplitFileIsJoinedAndStaysWholeInTheNextSession) {
    // 5 GiB + 5 bytes is more than a 32-bit record size can hold, so the writer has to split the
    // file into several extents.
    const int64_t big = 5LL * 1024 * 1024 * 1024 + 5;
    TSearchRec rec;
    rec.Name = "huge.bin";
    rec.Attr = faArchive;
    // The 64-bit size is handed over as two 32-bit halves, as in a native listing.
    rec.FindData.nFileSizeHigh = static_cast<uint32_t>(big >> 32);
    rec.FindData.nFileSizeLow = static_cast<uint32_t>(big);
    rec.Time = static_cast<int32_t>(DateTimeToFileDate(EncodeDateTime({2021, 3, 4, 5, 6, 8, 0})));
    // The source is never read: only the structures are recorded here.
    ASSERT_EQ(src.AddFile(src.Root, rec, "/nonexistent/huge.bin", 0), 1);
    WriteFile(dir / "after.txt", "after");
    AddLocalFile(src, src.Root, dir / "after.txt");
    // RecordSession is bypassed because it reads each file's data. Only the header stream is put
    // on the disc, and disc.end reaches SessionEnd, so any data sectors within it read as zeros.
    src.NextStart = 0;
    src.PrepareImage(false, nullptr);
    disc.Put(0, src.HeaderStream.Memory(), src.HeaderStream.Size());
    disc.sessions.push_back(0);
    disc.end = static_cast<uint64_t>(src.SessionEnd);
    // The absolute sector of the first extent. Both the import and the appended session must keep
    // pointing at it.
    const uint32_t location = src.FindFile(src.Root, "huge.bin")->IsoLocation + src.FirstFileSector;

    ASSERT_TRUE(dst.ImportSession(disc, 1, nullptr));
    EXPECT_EQ(Sorted(Names(dst.Root)), (std::vector<std::string>{"after.txt", "huge.bin"}));
    const TFEntry* huge = dst.FindFile(dst.Root, "huge.bin");
    EXPECT_EQ(huge->IsoSize, big);
    EXPECT_EQ(huge->IsoLocation, location);
    EXPECT_TRUE(huge->OnDisc);
    EXPECT_EQ(DateTimeToFileDate(huge->DateTime), static_cast<uint32_t>(rec.Time));

    // The imported project lays out a second session right after the first. huge.bin is OnDisc, so
    // only structures are written, and the split file has to be listed again whole.
    dst.NextStart = static_cast<int32_t>(src.SessionEnd);
    dst.PrepareImage(false, nullptr);
    disc.Put(static_cast<uint64_t>(dst.SessionStart), dst.HeaderStream.Memory(),
             dst.HeaderStream.Size());
    disc.sessions.push_back(static_cast<uint32_t>(dst.SessionStart));
    disc.end = static_cast<uint64_t>(dst.SessionEnd);

    // The Joliet pass must run first: the unreadable sector added in the ISO pass is never
    // removed. Making start+17 unreadable leaves only the primary descriptor, which gives the
    // upper-case ISO name.
    for (bool joliet : {true, false}) {
        SessionProject again;
        if (!joliet) disc.unreadable.insert(static_cast<uint32_t>(dst.SessionStart) + 17);
        ASSERT_TRUE(again.ImportSession(disc, 2, nullptr));
        const TFEntry* e = again.FindFile(again.Root, joliet ? "huge.bin" : "HUGE.BIN");
        ASSERT_TRUE(e) << joliet;
        EXPECT_EQ(e->IsoSize, big);
        EXPECT_EQ(e->IsoLocation, location);
        // Exactly one log line, the session header, shows that neither import reported the split
        // file as broken.
        EXPECT_TRUE(again.log.size() == 1) << again.log.back().first;
    }
}

}  // namespace
