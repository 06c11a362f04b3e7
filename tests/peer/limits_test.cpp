// Projects that fill the file and directory tables, and a few thousand files
// through the command line, read back by independent readers.
#include <gtest/gtest.h>

#include <set>

#include "peer_support.h"
#include "platform/search.h"
#include "recording/burner.h"

namespace vorlane::peer {
namespace {

// Looks up the search record for one file. A failed lookup is a non-fatal failure carrying the
// error text, and the record is still returned, so the AddFile assertion that follows reports it
// as well.
TSearchRec RecordOf(const fs::path& file) {
    TSearchRec rec;
    std::string error;
    EXPECT_TRUE(SearchRecForPath(file.string(), rec, &error)) << error;
    return rec;
}

// Tables of 5 directories and 40 entries: the root and four folders with
// nine files each fill both exactly. One more folder and one more file are
// refused with the limit messages, and the full project still makes an image
// that the readers take whole.
TEST(PeerTableLimits, FullTablesRefuseMoreAndStillWriteAReadableImage) {
    // The test is skipped before any project is built if any one of the three readers is missing.
    for (const char* tool : {"isoinfo", "xorriso", "7z"}) {
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    ScratchDir dir;
    TOmbraBurner burner;
    std::vector<std::string> log;
    // Only messages of type 3 are collected. The test later expects exactly the two limit messages
    // here, so any other type-3 message would fail it.
    burner.OnDebugMessage = [&](TObject*, const std::string& m, uint8_t type) {
        if (type == 3) log.push_back(m);
    };
    // The file limit is 40 and the directory limit is 5. Each AddDirectory also takes a file-table
    // entry, so 36 files plus 4 folders make FileCount 40, and the root plus 4 folders make
    // DirCount 5.
    burner.ClearProject(40, 5);
    std::map<std::string, std::string> want;
    for (int d = 0; d < 4; ++d) {
        std::string folder = "папка" + std::to_string(d);
        TDEntry* entry = burner.AddDirectory(burner.Root, folder, faDirectory);
        ASSERT_NE(entry, nullptr);
        for (int f = 0; f < 9; ++f) {
            std::string name = "файл " + std::to_string(f) + ".bin";
            fs::path file = dir / "src" / folder / name;
            // Length is d*1000+f*211 and the seed is d*16+f. For d=3, f=8 that gives 4688 bytes
            // with seed 56; for d=0, f=0 it gives an empty file. Since f < 16, every seed is
            // different.
            std::string bytes = Pattern(static_cast<size_t>(d * 1000 + f * 211), d * 16 + f);
            WriteFile(file, bytes);
            // AddFile returns 1 when the entry is taken and 0 when it is refused, as checked
            // below.
            ASSERT_EQ(burner.AddFile(entry, RecordOf(file), file.string(), 0), 1);
            // Keys are built the way TreeContents reports extracted files: a path relative to the
            // extraction root, with UTF-8 names.
            want[folder + "/" + name] = bytes;
        }
    }
    EXPECT_EQ(burner.DirCount, 5);
    EXPECT_EQ(burner.FileCount, 40);
    EXPECT_TRUE(log.empty());

    // Both tables are full, so the folder is refused with nullptr and the file with 0. Neither
    // count moves, and only the directory message carries the ">>> " prefix.
    EXPECT_EQ(burner.AddDirectory(burner.Root, "лишняя", faDirectory), nullptr);
    fs::path extra = dir / "src" / "extra.txt";
    WriteFile(extra, "extra\n");
    EXPECT_EQ(burner.AddFile(burner.Root, RecordOf(extra), extra.string(), 0), 0);
    EXPECT_EQ(burner.DirCount, 5);
    EXPECT_EQ(burner.FileCount, 40);
    EXPECT_EQ(log, (std::vector<std::string>{">>> Максимальное количество каталогов - 5",
                                             "Максимальное количество файлов - 40"}));

    // A directory is refused when the file table alone is full.
    log.clear();
    TOmbraBurner narrow;
    narrow.OnDebugMessage = [&](TObject*, const std::string& m, uint8_t type) {
        if (type == 3) log.push_back(m);
    };
    // The file limit is 1 and the directory limit is 10. "one" uses the only file-table entry, so
    // "two" is refused by the file limit even though DirCount 2 is far below 10.
    narrow.ClearProject(1, 10);
    ASSERT_NE(narrow.AddDirectory(narrow.Root, "one", faDirectory), nullptr);
    EXPECT_EQ(narrow.AddDirectory(narrow.Root, "two", faDirectory), nullptr);
    EXPECT_EQ(narrow.DirCount, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"Максимальное количество файлов - 1"}));

    burner.IdVolume = "LIMITS";
    burner.PrepareImage(true, nullptr);
    // The sentinel stays in place if OnWriteDone is never called, so a missing callback shows up
    // in the failure text. An empty string means a write with no error.
    std::string error = "<not reported>";
    burner.OnWriteDone = [&](TObject*, const std::string& e) { error = e; };
    const fs::path image = dir / "limits.iso";
    ASSERT_EQ(burner.WriteImageFile(image.string(), true), 1) << error;
    EXPECT_EQ(error, "");

    for (Reader reader : {Reader::Xorriso, Reader::SevenZip}) {
        const fs::path out = dir / ReaderName(reader);
        std::string readerLog;
        ASSERT_TRUE(ExtractImage(reader, image, out, &readerLog)) << readerLog;
        EXPECT_TRUE(TreeContents(out) == want) << ReaderName(reader) << "\n" << readerLog;
    }
    std::string raw;
    Listing listing = IsoinfoListing(image, false, &raw);
    // The primary tree lists 5 directories. The root holds the 4 folder names and each folder
    // holds its 9 files; the refused folder and file are absent.
    EXPECT_EQ(listing.size(), 5u) << raw;
    for (const auto& [path, names] : listing) {
        EXPECT_EQ(names.size(), path == "/" ? 4u : 9u) << path << "\n" << raw;
    }
}

// A few thousand files in many folders through the command line.
TEST(PeerTableLimits, ThousandsOfFilesThroughTheCommandLine) {
    if (!HaveTool("7z") || !HaveTool("isoinfo")) GTEST_SKIP() << "7z or isoinfo is not installed";
    ScratchDir dir;
    const fs::path src = dir / "many";
    std::map<std::string, std::string> want;
    // 40 folders of 75 files make 3000 files. The contents are "d:f" followed by f*37 'x' bytes,
    // so for f=0 a file holds only "d:0", and for f=74 it holds 2738 extra bytes.
    for (int d = 0; d < 40; ++d) {
        for (int f = 0; f < 75; ++f) {
            std::string rel = "dir" + std::to_string(d) + "/file_" + std::to_string(f) + ".txt";
            std::string bytes =
                std::to_string(d) + ":" + std::to_string(f) + std::string(f * 37, 'x');
            WriteFile(src / rel, bytes);
            // MakeIso records the "many" folder itself at the top of the image, so extracted paths
            // begin with "many/".
            want["many/" + rel] = bytes;
        }
    }
    const fs::path image = dir / "many.iso";
    RunResult r = MakeIso(image, {}, {src});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::string log;
    ASSERT_TRUE(ExtractImage(Reader::SevenZip, image, dir / "out", &log)) << log;
    auto got = TreeContents(dir / "out");
    // The size check comes first so a missing or extra file shows as a plain count before the full
    // map comparison.
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);

    std::string raw;
    Listing listing = IsoinfoListing(image, false, &raw);
    size_t files = 0;
    std::set<std::string> folders;
    for (const auto& [path, names] : listing) {
        // isoinfo prints primary names in upper case. The prefix test keeps only the 40
        // "/MANY/DIR..." listings; the root and /MANY/ hold folders and are not counted.
        if (path.rfind("/MANY/DIR", 0) == 0) files += names.size();
        folders.insert(path);
    }
    EXPECT_EQ(files, want.size());
    // If the set and the listing are the same size, no directory path was printed twice.
    EXPECT_EQ(folders.size(), listing.size());
    EXPECT_EQ(listing.size(), 42u);  // root, MANY and its 40 folders
}

}  // namespace
}  // namespace vorlane::peer
