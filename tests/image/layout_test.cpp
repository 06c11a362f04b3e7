/*
 * Checks the sector layout that PrepareImage computes: where the descriptors, path tables,
 * directory extents, boot catalogue, boot image and file data land. It also checks how much
 * padding fills up to sector 150 and how large each table and extent is. Projects are built with
 * AddDirectory and AddFile from FileRec records, so sizes come from the records and not from the
 * files on disk. A few helper functions for sector and time arithmetic are checked as well.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixtures.h"

using namespace vorlane;
using namespace vorlane::test;
namespace fs = std::filesystem;

namespace {
std::string TempFile(const std::string& name, size_t size) {
    // The process id keeps parallel runs apart. The content is filled with 0x5A so that its size
    // is exact.
    fs::path p = fs::temp_directory_path() / ("vl-layout-" + std::to_string(getpid()) + "-" + name);
    std::ofstream(p, std::ios::binary) << std::string(size, '\x5A');
    return p;
}
}  // namespace

TEST(Layout, EmptyProjectWithAndWithoutJoliet) {
    TImageProject p;
    p.PrepareImage(true, nullptr);
    // 16 PVD, 17 SVD, 18 terminator, then the L and M tables for ISO and for Joliet, then the two
    // root extents. 150 − 25 leaves 125 padding sectors.
    EXPECT_EQ(p.IsoPathTableL, 19);
    EXPECT_EQ(p.IsoPathTableM, 20);
    EXPECT_EQ(p.JolietPathTableL, 21);
    EXPECT_EQ(p.JolietPathTableM, 22);
    EXPECT_EQ(p.IsoDirArea, 23);
    EXPECT_EQ(p.JolietDirArea, 24);
    EXPECT_EQ(p.PaddingSectors, 125);
    EXPECT_EQ(p.FirstFileSector, 150);
    EXPECT_EQ(p.SessionEnd, 150);
    EXPECT_EQ(p.ImageSectors, 150);
    EXPECT_EQ(p.HeaderStream.Size(), 150u * 2048);

    p.JolietFileSystem = false;
    p.PrepareImage(true, nullptr);
    // Without the SVD and the Joliet tables everything moves up. File data still starts at 150,
    // because the padding grows.
    EXPECT_EQ(p.IsoPathTableL, 18);
    EXPECT_EQ(p.IsoPathTableM, 19);
    EXPECT_EQ(p.IsoDirArea, 20);
    EXPECT_EQ(p.FirstFileSector, 150);
}

TEST(Layout, DocsAndATxt) {
    TImageProject p;
    p.AddDirectory(p.Root, "Docs", 16);
    p.AddFile(p.Root, FileRec("a.txt", 10), "/a", 0);
    p.PrepareImage(true, nullptr);
    // 10 bytes for the root entry plus 8 + 4 for DOCS gives 22. The Joliet name doubles to 8
    // bytes, which gives 26.
    EXPECT_EQ(p.IsoPathTableBytes, 22);
    EXPECT_EQ(p.JolietPathTableBytes, 26);
    EXPECT_EQ(p.IsoPathTableL, 19);
    EXPECT_EQ(p.JolietPathTableL, 21);
    EXPECT_EQ(p.IsoDirArea, 23);
    // DOCS is one sector past the root extent, at 24, so the Joliet root follows at 25 and DOCS in
    // Joliet at 26. 150 − 27 leaves 123 padding sectors.
    EXPECT_EQ(p.FindDirectory("\\DOCS")->IsoDirOffset, 1u);
    EXPECT_EQ(p.JolietDirArea, 25);
    EXPECT_EQ(p.PaddingSectors, 123);
    TFEntry* a = p.FindFile(p.Root, "A.TXT");
    // IsoLocation counts from the first file sector, so a.txt at 0 is sector 150.
    EXPECT_EQ(p.FirstFileSector + a->IsoLocation, 150u);
    EXPECT_EQ(p.SessionEnd, 151);
    EXPECT_EQ(p.ImageSectors, 151);
}

TEST(Layout, DirectoryNumbersFollowPathTableOrderOffsetsFollowCreation) {
    TImageProject p;
    TDEntry* b = p.AddDirectory(p.Root, "B", 16);
    TDEntry* a = p.AddDirectory(p.Root, "A", 16);
    TDEntry* c = p.AddDirectory(b, "C", 16);
    TDEntry* d = p.AddDirectory(a, "D", 16);
    p.PrepareImage(true, nullptr);
    // Numbers follow path-table order: by level, then by parent, then by name. Root 1, A 2, B 3,
    // then D under A and C under B.
    EXPECT_EQ(p.Root->Number, 1u);
    EXPECT_EQ(a->Number, 2u);
    EXPECT_EQ(b->Number, 3u);
    EXPECT_EQ(d->Number, 4u);
    EXPECT_EQ(c->Number, 5u);
    // Extent offsets follow the order of creation: B, A, C, D.
    EXPECT_EQ(b->IsoDirOffset, 1u);
    EXPECT_EQ(a->IsoDirOffset, 2u);
    EXPECT_EQ(c->IsoDirOffset, 3u);
    EXPECT_EQ(d->IsoDirOffset, 4u);
    // The order arrays are zero-based in path-table order: index 1 holds A (number 2), index 4
    // holds C (number 5).
    EXPECT_EQ(p.IsoDirOrder[1], a);
    EXPECT_EQ(p.JolietDirOrder[4], c);
}

TEST(Layout, DirectoryExtentFillsSectorsExactly) {
    // "." and ".." take 68 bytes; 8-byte names + ";1" give 44-byte records.
    // 45 records: 68 + 1980 = 2048 exactly; one more record opens a second sector.
    TImageProject p;
    for (int i = 0; i < 45; ++i)
        p.AddFile(p.Root, FileRec("F" + std::to_string(1000000 + i) + ".", 1), "/f", 0);
    // Joliet is off so that only the ISO extent is sized.
    p.JolietFileSystem = false;
    p.PrepareImage(true, nullptr);
    EXPECT_EQ(p.Root->IsoDirSize, 2048);
    p.AddFile(p.Root, FileRec("G1000000.", 1), "/g", 0);
    p.PrepareImage(true, nullptr);
    EXPECT_EQ(p.Root->IsoDirSize, 4096);
}

TEST(Layout, FileSectorsAndZeroSizedFiles) {
    TImageProject p;
    p.AddFile(p.Root, FileRec("a.bin", 2049), "/a", 0);
    p.AddFile(p.Root, FileRec("empty.bin", 0), "/e", 0);
    p.AddFile(p.Root, FileRec("b.bin", 1), "/b", 0);
    p.PrepareImage(true, nullptr);
    // a.bin takes 2 sectors. The empty file takes none and stays at 0, so b.bin is at 2.
    EXPECT_EQ(p.FindFile(p.Root, "a.bin")->IsoLocation, 0u);
    EXPECT_EQ(p.FindFile(p.Root, "empty.bin")->IsoLocation, 0u);
    EXPECT_EQ(p.FindFile(p.Root, "b.bin")->IsoLocation, 2u);
    EXPECT_EQ(p.FileDataSectors, 3);
}

TEST(Layout, BootImages) {
    std::string floppy = TempFile("floppy.img", 1474560);
    TImageProject p;
    p.BootImageEnabled = true;
    p.BootImageFile = floppy;
    p.PrepareImage(true, nullptr);
    // 1474560 / 2048 = 720 sectors.
    EXPECT_EQ(p.BootImageSectors, 720);
    EXPECT_EQ(p.JolietPathTableL, 22);  // PVD 16, boot record 17, SVD 18, terminator 19
    // The boot record pushes the tables to 20 to 23 and the extents to 24 and 25. The catalogue
    // follows at 26 and the image at 27 to 746, so files start at 747.
    EXPECT_EQ(p.BootCatalogSector, 26);
    EXPECT_EQ(p.BootImageSector, 27);
    EXPECT_EQ(p.FirstFileSector, 747);
    EXPECT_LT(p.PaddingSectors, 0);

    std::string small = TempFile("small.img", 2048);
    p.BootImageFile = small;
    p.BootImageEnabled = true;
    p.PrepareImage(true, nullptr);
    EXPECT_EQ(p.IsoPathTableL, 20);
    EXPECT_EQ(p.IsoDirArea, 24);
    EXPECT_EQ(p.JolietDirArea, 25);
    EXPECT_EQ(p.BootCatalogSector, 26);
    // A one-sector image is placed last, at 149, right before the files. Sectors 27 to 148 (122)
    // are padding. The header stream stops before the image, at 149 sectors.
    EXPECT_EQ(p.PaddingSectors, 122);
    EXPECT_EQ(p.BootImageSector, 149);
    EXPECT_EQ(p.FirstFileSector, 150);
    EXPECT_EQ(p.HeaderStream.Size(), 149u * 2048);

    p.BootImageFile = "/nonexistent/boot.img";
    p.BootImageEnabled = true;
    p.PrepareImage(true, nullptr);
    // A boot file that cannot be read turns the boot image off, and the layout returns to the
    // plain one.
    EXPECT_FALSE(p.BootImageEnabled);
    EXPECT_EQ(p.FirstFileSector, 150);
    fs::remove(floppy);
    fs::remove(small);
}

TEST(Layout, FilesOf4GiBAndMoreTakeSeveralRecords) {
    TImageProject p;
    const int64_t big = (int64_t{4} << 30) + 1;
    p.AddFile(p.Root, FileRec("big.bin", big), "/big", 0);
    p.AddFile(p.Root, FileRec("after.bin", 1), "/after", 0);
    p.PrepareImage(true, nullptr);
    // kMaxExtentBytes is the most that one record can hold. One byte more needs a second record.
    EXPECT_EQ(ExtentCount(big), 2);
    EXPECT_EQ(ExtentCount(kMaxExtentBytes), 1);
    EXPECT_EQ(ExtentCount(kMaxExtentBytes + 1), 2);
    // after.bin starts right behind the 2097153 sectors of big.bin, with no gap between extents.
    EXPECT_EQ(p.FindFile(p.Root, "after.bin")->IsoLocation,
              static_cast<uint32_t>(BytesToSectors(big)));
    EXPECT_EQ(p.FileDataSectors, BytesToSectors(big) + 1);
}

TEST(Layout, TraceLinesThroughTheLog) {
    LoggingProject p;
    p.LayoutTrace = true;
    p.PrepareImage(true, nullptr);
    bool found = false;
    for (auto& [m, t] : p.log)
        if (m == " First File Location                  :00000150") found = t == 1;
    EXPECT_TRUE(found);
}

TEST(Layout, Helpers) {
    EXPECT_EQ(BytesToSectors(0), 0);
    EXPECT_EQ(BytesToSectors(1), 1);
    EXPECT_EQ(BytesToSectors(2048), 1);
    EXPECT_EQ(BytesToSectors(2049), 2);
    // The value is padded to the given width with the fill string but is never cut.
    EXPECT_EQ(IntToStrPadded(8, "0", 150), "00000150");
    EXPECT_EQ(IntToStrPadded(2, "0", 12345), "12345");
    // (79 × 60 + 59) × 75 + 74 = 359999 frames.
    EXPECT_EQ(FramesFromTime(0, 79, 59, 74), 359999u);
}

// Entries of one source file (same device and inode) share one data extent
// when their size and modification time agree; a file that changed between
// the listings, or one of unknown identity, keeps its own.
TEST(Layout, FilesReachedTwiceShareOneExtent) {
    struct Case {
        const char* name;
        uint64_t inode2;
        int64_t size2;
        int64_t mtime2;
        bool shared;
    };
    // Only the first case keeps the same device, inode, size and time. Inode 0 stands for an
    // unknown identity.
    const Case cases[] = {
        {"same file", 7, 5000, 100, true},         {"other inode", 8, 5000, 100, false},
        {"size changed", 7, 5001, 100, false},     {"time changed", 7, 5000, 101, false},
        {"identity unknown", 0, 5000, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImageProject p;
        TSearchRec a = FileRec("a.bin", 5000);
        a.Device = 3;
        a.Inode = 7;
        a.MTimeNs = 100;
        TSearchRec b = FileRec("b.bin", c.size2);
        b.Device = 3;
        b.Inode = c.inode2;
        b.MTimeNs = c.mtime2;
        TSearchRec after = FileRec("c.bin", 10);
        TDEntry* sub = p.AddDirectory(p.Root, "sub", faDirectory);
        ASSERT_EQ(p.AddFile(p.Root, a, "/src/a.bin", 0), 1);
        ASSERT_EQ(p.AddFile(sub, b, "/src/b.bin", 0), 1);
        ASSERT_EQ(p.AddFile(p.Root, after, "/src/c.bin", 0), 1);
        p.PrepareImage(true, nullptr);
        const TFEntry* ea = p.FindFile(p.Root, "a.bin");
        const TFEntry* eb = p.FindFile(sub, "b.bin");
        const TFEntry* ec = p.FindFile(p.Root, "c.bin");
        EXPECT_EQ(eb->DataOwner, c.shared ? ea : nullptr);
        EXPECT_EQ(eb->IsoLocation == ea->IsoLocation, c.shared);
        // The Joliet record points at the same data as the ISO record.
        EXPECT_EQ(eb->JolietLocation, eb->IsoLocation);
        // a takes 3 sectors, b 3 more unless shared, then c.
        const int64_t data = c.shared ? 3 + 1 : 3 + 3 + 1;
        EXPECT_EQ(p.FileDataSectors, data);
        EXPECT_EQ(ec->IsoLocation, static_cast<uint32_t>(data - 1));
    }
}
