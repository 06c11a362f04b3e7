/*
 * Tests of the project's directory and file tree: a fresh project holds only the root, and
 * ClearProject sets the file and directory limits that AddFile and AddDirectory enforce.
 * Directories are found by upper-cased backslash paths. File names gain a trailing dot and
 * upper-cased short names. A duplicate name is refused unless ReplaceFile is set, and an entry
 * already on disc keeps its address through PrepareImage. LoggingProject keeps each logged message
 * as a text and number pair, so the refusals can be checked.
 */
#include <gtest/gtest.h>

#include "fixtures.h"

using namespace vorlane;
using namespace vorlane::test;

// A new project counts the root as its one directory and holds no files. The root is its own
// parent, and both the empty path and a single backslash find it.
TEST(ProjectTree, FreshProjectHasOnlyTheRoot) {
    TImageProject p;
    EXPECT_EQ(p.DirCount, 1);
    EXPECT_EQ(p.FileCount, 0);
    EXPECT_EQ(p.Root->ShortName, "CD_ROOT");
    EXPECT_EQ(p.Root->LongName, "CD Root Directory");
    EXPECT_EQ(p.Root->Path, "\\");
    EXPECT_EQ(p.Root->Parent, p.Root);
    EXPECT_EQ(p.FindDirectory(""), p.Root);
    EXPECT_EQ(p.FindDirectory("\\"), p.Root);
}

// The first argument of ClearProject is the file limit and the second is the directory limit,
// which counts the root: A and B fit, and C is refused with nullptr. DirCount 3 and FileCount 2
// show that each subdirectory also took a file slot, and that the refused C took neither.
TEST(ProjectTree, DirectoryLimitRefusesWithoutTrace) {
    LoggingProject p;
    p.ClearProject(100, 3);
    ASSERT_NE(p.AddDirectory(p.Root, "A", 16), nullptr);
    ASSERT_NE(p.AddDirectory(p.Root, "B", 16), nullptr);
    EXPECT_EQ(p.AddDirectory(p.Root, "C", 16), nullptr);
    EXPECT_EQ(p.DirCount, 3);
    EXPECT_EQ(p.FileCount, 2);
    ASSERT_FALSE(p.log.empty());
    EXPECT_EQ(p.log.back().first, ">>> Максимальное количество каталогов - 3");
    EXPECT_EQ(p.log.back().second, 3);
}

TEST(ProjectTree, SubdirectoryUsesAFileSlot) {
    LoggingProject p;
    p.ClearProject(2, 100);
    ASSERT_NE(p.AddDirectory(p.Root, "Docs", 16), nullptr);
    EXPECT_EQ(p.AddFile(p.Root, FileRec("a.txt", 1), "/a", 0), 1);
    EXPECT_EQ(p.AddFile(p.Root, FileRec("b.txt", 1), "/b", 0), 0);
    EXPECT_EQ(p.log.back().first, "Максимальное количество файлов - 2");
    // A directory refused for a full file table leaves no directory slot taken.
    EXPECT_EQ(p.AddDirectory(p.Root, "More", 16), nullptr);
    EXPECT_EQ(p.DirCount, 2);
}

TEST(ProjectTree, DirectoriesAreUniqueByUpperCasedPath) {
    TImageProject p;
    TDEntry* docs = p.AddDirectory(p.Root, "Docs", 16);
    EXPECT_EQ(p.AddDirectory(p.Root, "Docs", 16), docs);
    EXPECT_EQ(p.AddDirectory(p.Root, "docs", 16), docs);
    EXPECT_EQ(p.AddDirectory(p.Root, "\\Docs\\", 16), docs);
    TDEntry* letters = p.AddDirectory(docs, "Letters", 16);
    // Path is stored upper-cased from the root with backslash separators. FindDirectory accepts
    // any letter case and a trailing backslash.
    EXPECT_EQ(letters->Path, "\\DOCS\\LETTERS");
    EXPECT_EQ(p.FindDirectory("\\docs\\letters\\"), letters);
    EXPECT_EQ(DirectoryPath(letters), "\\DOCS\\LETTERS");
    // DirectoryPath gives an empty string for the root, while the root's own Path field is a
    // single backslash.
    EXPECT_EQ(DirectoryPath(p.Root), "");
}

// A name without an extension gets a trailing dot in both its long and short forms. The short name
// is the upper-cased long name unless FileRec supplies one, and a supplied short name also gets
// the dot when it lacks an extension.
TEST(ProjectTree, FileNamesGetADotAndShortNames) {
    TImageProject p;
    ASSERT_EQ(p.AddFile(p.Root, FileRec("README", 10), "/r", 0), 1);
    ASSERT_EQ(p.AddFile(p.Root, FileRec("report.txt", 10), "/t", 0), 1);
    ASSERT_EQ(p.AddFile(p.Root, FileRec("Long name.html", 10, "LONGNA~1.HTM"), "/l", 0), 1);
    ASSERT_EQ(p.AddFile(p.Root, FileRec("Makefile-long", 10, "MAKEFI~1"), "/m", 0), 1);
    TFEntry* e = p.Root->FirstEntry;
    EXPECT_EQ(e->LongName, "README.");
    EXPECT_EQ(e->ShortName, "README.");
    e = e->Next;
    EXPECT_EQ(e->LongName, "report.txt");
    EXPECT_EQ(e->ShortName, "REPORT.TXT");
    e = e->Next;
    EXPECT_EQ(e->ShortName, "LONGNA~1.HTM");
    e = e->Next;
    EXPECT_EQ(e->LongName, "Makefile-long.");
    EXPECT_EQ(e->ShortName, "MAKEFI~1.");
}

// The long-name limit is 108 UTF-16 units including the added dot: 107 'a' plus the dot makes 108
// and fits, while 108 'b' plus the dot makes 109 and is refused. 54 Cyrillic letters take 108
// bytes but only 54 units, so with ".t" the name is 56 units and fits. An OnAddFile handler that
// clears skip lets the over-long name in.
TEST(ProjectTree, NameLengthLimitCountsUtf16UnitsAndHandlerMayOverride) {
    TImageProject p;
    std::string n108(107, 'a');  // 107 + "." = 108
    std::string n109(108, 'b');
    EXPECT_EQ(p.AddFile(p.Root, FileRec(n108, 1), "/x", 0), 1);
    EXPECT_EQ(p.AddFile(p.Root, FileRec(n109, 1), "/y", 0), 0);
    std::string cyr;
    for (int i = 0; i < 54; ++i) cyr += "Ж";  // 54 characters, 108 bytes
    EXPECT_EQ(p.AddFile(p.Root, FileRec(cyr + ".t", 1), "/c", 0), 1);
    p.OnAddFile = [](TObject*, const std::string&, std::string&, std::string&, TDateTime&, int32_t,
                     int64_t, bool& skip) { skip = false; };
    EXPECT_EQ(p.AddFile(p.Root, FileRec(n109, 1), "/y", 0), 1);
}

// a.txt matches A.TXT regardless of case, so it is refused while ReplaceFile is false. Once
// ReplaceFile is set, the entry is updated in place with the new path and size, stays before
// b.txt, and FileCount stays 2.
TEST(ProjectTree, DuplicateNamesAndReplace) {
    TImageProject p;
    ASSERT_EQ(p.AddFile(p.Root, FileRec("A.TXT", 5), "/old", 0), 1);
    ASSERT_EQ(p.AddFile(p.Root, FileRec("b.txt", 5), "/b", 0), 1);
    EXPECT_EQ(p.AddFile(p.Root, FileRec("a.txt", 7), "/new", 0), 0);
    EXPECT_EQ(p.Root->FirstEntry->FullPath, "/old");
    p.ReplaceFile = true;
    EXPECT_EQ(p.AddFile(p.Root, FileRec("a.txt", 7), "/new", 0), 1);
    TFEntry* first = p.Root->FirstEntry;
    EXPECT_EQ(first->FullPath, "/new");
    EXPECT_EQ(first->IsoSize, 7);
    EXPECT_EQ(first->Next->LongName, "b.txt");
    EXPECT_EQ(p.FileCount, 2);
    // A file never replaces a folder of the same name.
    p.AddDirectory(p.Root, "c.d", 16);
    // C.D matches the folder c.d regardless of case, so the file is refused even though
    // ReplaceFile is still true, and the folder is kept.
    EXPECT_EQ(p.AddFile(p.Root, FileRec("C.D", 1), "/cd", 0), 0);
    EXPECT_NE(p.FindDirectory("\\C.D"), nullptr);
}

// A nonzero last argument with an empty source path marks the entry OnDisc at that sector.
// PrepareImage leaves the address unchanged and counts no file data sectors for the entry.
TEST(ProjectTree, FilesAlreadyOnDiscKeepTheirAddress) {
    TImageProject p;
    ASSERT_EQ(p.AddFile(p.Root, FileRec("old.bin", 4096), "", 12345), 1);
    EXPECT_TRUE(p.Root->FirstEntry->OnDisc);
    EXPECT_EQ(p.Root->FirstEntry->IsoLocation, 12345u);
    p.PrepareImage(true, nullptr);
    EXPECT_EQ(p.Root->FirstEntry->IsoLocation, 12345u);
    EXPECT_EQ(p.FileDataSectors, 0);
}

// Short directory names are upper-cased, characters outside the kept set (space, {, |, }, ~)
// become underscores, and the result is cut to 13 characters: "a very long folder name" gives
// A_VERY_LONG_F.
TEST(ProjectTree, MakeShortNameTable) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"Program Files", "PROGRAM_FILES"},
                 {"my folder (2)", "MY_FOLDER_(2)"},
                 {"a very long folder name", "A_VERY_LONG_F"},
                 {"x{|}~", "X____"}};
    for (auto& c : cases) {
        TSearchRec r;
        MakeShortName(c.in, r);
        EXPECT_EQ(r.AlternateName(), c.out);
    }
    TSearchRec r;
    MakeShortName("Документы_тест", r);  // 13 bytes of Cyrillic: 13 "_"
    EXPECT_EQ(r.AlternateName(), std::string(13, '_'));
}
