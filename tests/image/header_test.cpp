/*
 * Checks the bytes that PrepareImage writes into HeaderStream: the primary and Joliet volume
 * descriptors, directory records, path tables, El Torito boot catalogues, and the header of an
 * appended session. Each test prepares a small project and reads fields at fixed offsets. Sector
 * maps a disc sector number to its place in the stream. Le32 and Be32 read the two byte orders
 * that the format stores side by side.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "image/iso_fields.h"

using namespace vorlane;
using namespace vorlane::test;
namespace fs = std::filesystem;

namespace {
const uint8_t* Sector(const TImageProject& p, int64_t s) {
    // HeaderStream starts at SessionStart, not at sector 0, so an appended session is indexed from
    // its own first sector.
    return p.HeaderStream.Memory() + (s - p.SessionStart) * 2048;
}
uint32_t Le32(const uint8_t* b) {
    return iso::GetLe32(b);
}
uint32_t Be32(const uint8_t* b) {
    // Reads the big-endian half of a both-endian field, one byte at a time.
    return uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}
}  // namespace

TEST(Header, VolumeDescriptorsOfAnEmptyProject) {
    TImageProject p;
    p.IdVolume = "My Disc";
    p.PrepareImage(true, nullptr);
    const uint8_t* pvd = Sector(p, 16);
    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(std::memcmp(pvd + 1, "CD001", 5), 0);
    // The primary volume id is upper-cased and padded with spaces to 32 bytes: 7 characters plus
    // 25 spaces.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 40), 32),
              "MY DISC" + std::string(25, ' '));
    // The volume size is 150 sectors, stored in little-endian and then big-endian.
    EXPECT_EQ(Le32(pvd + 80), 150u);
    EXPECT_EQ(Be32(pvd + 84), 150u);
    EXPECT_EQ(pvd[88], 0);  // the escape sequence belongs to the Joliet descriptor only
    EXPECT_EQ(pvd[90], 0);
    // Location of the little-endian path table at 140 and of the big-endian one at 148, then the
    // root record: its length at 156, its extent at 158, and one sector of size at 166.
    EXPECT_EQ(Le32(pvd + 140), 19u);
    EXPECT_EQ(Be32(pvd + 148), 20u);
    EXPECT_EQ(pvd[156], 34);
    EXPECT_EQ(Le32(pvd + 158), 23u);
    EXPECT_EQ(Le32(pvd + 166), 2048u);
    // The creation field holds a fixed 16-digit stamp and the expiration field holds only zero
    // digits. The byte at 881 is the structure version.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 813), 16), "1899123000000000");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 847), 16), "0000000000000000");
    EXPECT_EQ(pvd[881], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 1024), 8), "        ");

    const uint8_t* svd = Sector(p, 17);
    EXPECT_EQ(svd[0], 2);
    // The Joliet id keeps the original case and is stored as big-endian UCS-2: 7 characters take
    // 14 bytes.
    const uint8_t expect[] = {0, 'M', 0, 'y', 0, ' ', 0, 'D', 0, 'i', 0, 's', 0, 'c'};
    EXPECT_EQ(std::memcmp(svd + 40, expect, sizeof expect), 0);
    // The rest of the 32-byte field is filled with big-endian space characters, 00 20.
    for (int i = 14; i < 32; i += 2) EXPECT_TRUE(svd[40 + i] == 0 && svd[41 + i] == 0x20) << i;
    EXPECT_EQ(Le32(svd + 80), 150u);
    EXPECT_EQ(svd[88], 0x25);
    EXPECT_EQ(Le32(svd + 158), 24u);
    // Sector 18, after the two descriptors, is the set terminator.
    EXPECT_EQ(Sector(p, 18)[0], 255);

    // The root extent: "." and ".." and zeros.
    const uint8_t* root = Sector(p, 23);
    // Each of the two entries is a 34-byte record: "." has name byte 0 and ".." has name byte 1.
    EXPECT_EQ(root[0], 34);
    EXPECT_EQ(root[33], 0);
    EXPECT_EQ(root[34], 34);
    EXPECT_EQ(root[34 + 33], 1);
    for (int i = 68; i < 2048; ++i) ASSERT_EQ(root[i], 0) << i;

    // The snapshot holds the system area and the descriptors.
    EXPECT_EQ(p.DescriptorSnapshotSize, 19 * 2048);
    EXPECT_EQ(p.DescriptorSnapshot[16 * 2048], 1);
    EXPECT_EQ(p.DescriptorSnapshot[19 * 2048], 0xFF);
}

TEST(Header, FileAndDirectoryRecords) {
    TImageProject p;
    p.AddFile(p.Root, FileRec("README", 10), "/r", 0);
    p.AddFile(p.Root, FileRec("hidden.txt", 0, "", faArchive | faHidden), "/h", 0);
    TSearchRec hd = FileRec("Secret", 0, "", faDirectory | faHidden);
    p.AddDirectoryEntry(p.Root, hd);
    p.PrepareImage(true, nullptr);
    // 68 skips the "." and ".." records of the root extent.
    const uint8_t* r = Sector(p, p.IsoDirArea) + 68;
    // 33 fixed bytes plus the 9-byte name "README.;1" give 42.
    EXPECT_EQ(r[0], 42);
    EXPECT_EQ(r[32], 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 33), 9), "README.;1");
    EXPECT_EQ(Le32(r + 2), 150u);
    EXPECT_EQ(Le32(r + 10), 10u);
    // Years are counted from 1900, so 2020 is stored as 120.
    EXPECT_EQ(r[18], 120);  // 2020
    EXPECT_EQ(r[25], 0);
    // Records are walked by their own length byte at offset 0.
    const uint8_t* h = r + r[0];
    // Flag 1 marks a hidden file. An empty file gets extent 0 and length 0.
    EXPECT_EQ(h[25], 1);
    EXPECT_EQ(Le32(h + 2), 0u);  // empty file
    EXPECT_EQ(Le32(h + 10), 0u);
    const uint8_t* d = h + h[0];
    // Flags 3 are hidden together with directory.
    EXPECT_EQ(d[25], 3);

    const uint8_t* j = Sector(p, p.JolietDirArea) + 68;
    // The Joliet name is 18 bytes, or 9 UCS-2 characters. 33 plus 18 is 51, which is padded to the
    // even length 52.
    EXPECT_EQ(j[0], 52);
    EXPECT_EQ(j[32], 18);
    // The name is big-endian UCS-2, so the high byte 0 comes before 'R'.
    EXPECT_EQ(j[33], 0);
    EXPECT_EQ(j[34], 'R');
}

TEST(Header, PathTablesPadToSectors) {
    TImageProject p;
    p.AddDirectory(p.Root, "Docs", 16);
    p.PrepareImage(true, nullptr);
    const uint8_t* l = Sector(p, p.IsoPathTableL);
    // The root entry is 8 bytes plus a 1-byte name plus 1 pad byte, so the DOCS entry starts at
    // 10.
    EXPECT_EQ(l[0], 1);
    EXPECT_EQ(Le32(l + 2), 23u);
    // Name length 4 at 10, extent at 12, parent number at 16, name at 18. The table ends at 22 and
    // the rest of the sector is zero.
    EXPECT_EQ(l[10], 4);
    EXPECT_EQ(Le32(l + 12), 24u);
    EXPECT_EQ(l[16], 1);  // parent number, little-endian
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(l + 18), 4), "DOCS");
    for (int i = 22; i < 2048; ++i) ASSERT_EQ(l[i], 0);
    const uint8_t* m = Sector(p, p.IsoPathTableM);
    EXPECT_EQ(Be32(m + 12), 24u);
    // In the big-endian table the parent number's low byte is at 17.
    EXPECT_EQ(m[17], 1);  // parent number, big-endian
    const uint8_t* jl = Sector(p, p.JolietPathTableL);
    // The Joliet name "Docs" is 4 UCS-2 characters, so 8 bytes, with 'D' after its zero high byte.
    EXPECT_EQ(jl[10], 8);
    EXPECT_EQ(jl[19], 'D');

    // 4096 bytes of path table: no padding sector.
    TImageProject q;
    // Root 10 bytes + 405 two-letter names (10 bytes each) + 3 four-letter names (12 bytes each).
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Two characters from 36 give 1296 combinations, so all 405 names differ.
    for (int i = 0; i < 405; ++i)
        q.AddDirectory(q.Root, std::string{letters[i / 36], letters[i % 36]}, 16);
    for (const char* n : {"WXYZ", "WXY0", "WXY1"}) q.AddDirectory(q.Root, n, 16);
    // Without Joliet only the ISO path tables are laid out.
    q.JolietFileSystem = false;
    q.PrepareImage(true, nullptr);
    EXPECT_EQ(q.IsoPathTableBytes, 4096);
    // With 4096 bytes the L table takes exactly two sectors and M follows straight after, with no
    // extra sector.
    EXPECT_EQ(q.IsoPathTableM - q.IsoPathTableL, 2);
}

TEST(Header, BootCatalogues) {
    struct Case {
        size_t bytes;
        uint8_t media, system;
        uint16_t segment, count;
        bool idString;
    } cases[] = {
        {2048, 0, 6, 0x07C0, 4, true}, {1228800, 1, 0, 0, 1, false},   {1474560, 2, 0, 0, 1, false},
        {2949120, 3, 0, 0, 1, false},  {10 * 2048, 4, 0, 0, 1, false},
    };
    fs::path img = fs::temp_directory_path() / ("vl-boot-" + std::to_string(getpid()));
    for (const auto& c : cases) {
        // One temporary file is reused across the cases: it is truncated and refilled to each
        // size.
        std::ofstream(img, std::ios::binary | std::ios::trunc) << std::string(c.bytes, 'B');
        TImageProject p;
        p.BootImageEnabled = true;
        p.BootImageFile = img;
        p.PrepareImage(true, nullptr);
        // With a boot image the boot record takes sector 17, right after the PVD.
        const uint8_t* br = Sector(p, 17);
        EXPECT_EQ(br[0], 0);
        // The identifier's bytes are proven by the boot tests: a BIOS boots the image.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(br + 7), 32),
                  std::string(iso::kBootSystemId, iso::kBootSystemIdLength) + std::string(9, '\0'));
        // Offset 71 of the boot record points at the catalogue sector.
        EXPECT_EQ(Le32(br + 71), static_cast<uint32_t>(p.BootCatalogSector));
        const uint8_t* cat = Sector(p, p.BootCatalogSector);
        uint16_t sum = 0;
        // The 32-byte validation entry is summed as 16 little-endian words. Its checksum makes the
        // total 0 modulo 65536.
        for (int i = 0; i < 32; i += 2)
            sum = static_cast<uint16_t>(sum + (cat[i] | cat[i + 1] << 8));
        EXPECT_EQ(sum, 0) << c.bytes;
        EXPECT_EQ(cat[30], 0x55);
        EXPECT_EQ(cat[31], 0xAA);
        // 0x88 at 32 marks the initial entry as bootable. It is followed by the media byte,
        // segment, system byte, count and the image sector at 40.
        EXPECT_EQ(cat[32], 0x88);
        EXPECT_EQ(cat[33], c.media) << c.bytes;
        EXPECT_EQ(cat[34] | cat[35] << 8, c.segment);
        EXPECT_EQ(cat[36], c.system);
        EXPECT_EQ(cat[38] | cat[39] << 8, c.count);
        EXPECT_EQ(Le32(cat + 40), static_cast<uint32_t>(p.BootImageSector));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(cat + 4), 17) == "Tolve Boot Record",
                  c.idString);
        if (c.bytes == 1474560) {
            EXPECT_EQ(cat[28], 0xAA);
            EXPECT_EQ(cat[29], 0x55);
        }
    }
    fs::remove(img);
}

TEST(Header, AppendedSessionStatesTheWholeVolumeSize) {
    class AtSector : public TImageProject {
      protected:
        // Stands in for the drive query, so the session starts at sector 1000 as if it were
        // appended.
        void LayoutDriveStep() override { SessionStart = 1000; }
    } p;
    p.AddFile(p.Root, FileRec("a.bin", 4096), "/a", 0);
    p.PrepareImage(false, nullptr);
    // Everything moves up by 1000: tables at 1019 to 1022, directories at 1023 and 1024, and file
    // data at 1025.
    EXPECT_EQ(p.IsoPathTableL, 1019);
    EXPECT_EQ(p.FirstFileSector, 1025);
    // An appended session gets no fill up to sector 150, so the padding comes out negative.
    EXPECT_LT(p.PaddingSectors, 0);
    // a.bin takes 2 sectors, 1025 and 1026, so the session ends at 1027 and spans 27 sectors.
    EXPECT_EQ(p.SessionEnd, 1027);
    EXPECT_EQ(p.ImageSectors, 27);
    // The PVD of the new session, at 1016, states the size of the whole volume, 1027, counting the
    // sectors of earlier sessions.
    EXPECT_EQ(Le32(Sector(p, 1016) + 80), 1027u);
    // The header covers sectors 1000 to 1024, that is, 25 sectors before the file data.
    EXPECT_EQ(p.HeaderStream.Size(), 25u * 2048);
}

TEST(Header, MultiExtentRecords) {
    TImageProject p;
    // One byte over 4 GiB does not fit one 32-bit extent length.
    const int64_t big = (int64_t{4} << 30) + 1;
    p.AddFile(p.Root, FileRec("big.bin", big), "/big", 0);
    p.PrepareImage(true, nullptr);
    for (bool joliet : {false, true}) {
        const uint8_t* r = Sector(p, joliet ? p.JolietDirArea : p.IsoDirArea) + 68;
        const uint8_t* r2 = r + r[0];
        // Flag 0x80 on the first record says another record of the same file follows. The last
        // record has no flag.
        EXPECT_EQ(r[25], 0x80);
        EXPECT_EQ(r2[25], 0);
        EXPECT_EQ(Le32(r + 2), 150u);
        // The first extent takes 0xFFFFF800 bytes, the largest whole number of sectors below 4
        // GiB. The second starts 2097151 sectors later and holds the remaining 2049 bytes.
        EXPECT_EQ(Le32(r + 10), 0xFFFFF800u);
        EXPECT_EQ(Le32(r2 + 2), 150u + 0xFFFFF800u / 2048);
        EXPECT_EQ(Le32(r2 + 10), static_cast<uint32_t>(big - 0xFFFFF800LL));
        EXPECT_EQ(r[32], r2[32]);
    }
}
