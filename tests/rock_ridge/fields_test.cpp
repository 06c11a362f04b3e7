// Rock Ridge fields: what the encoder writes reads back the same through the
// reader, continuation areas stay within their sectors, and hostile areas are
// refused within bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "image/iso_fields.h"
#include "image/rock_ridge.h"
#include "image/rock_ridge_reader.h"

namespace vorlane::rock {
namespace {

// Sectors of continuation areas, read back by the parser.
class AreaDisc : public SectorReader {
  public:
    // Sectors keyed by their LBA. A sector missing from the map makes ReadSectors fail, which
    // stands for an unreadable sector such as 77 in the hostile cases.
    std::map<uint32_t, std::vector<uint8_t>> sectors;
    // Counts calls to ReadSectors, not sectors read; the hostile test bounds it at 16.
    int reads = 0;
    int SessionCount() override { return 1; }
    // Every track starts at LBA 0, so the sector numbers that areas are placed at are absolute.
    bool TrackStart(int, uint32_t& lba) override {
        lba = 0;
        return true;
    }
    bool ReadSectors(uint32_t lba, uint32_t count, uint8_t* buffer) override {
        ++reads;
        for (uint32_t i = 0; i < count; ++i) {
            auto it = sectors.find(lba + i);
            // The read fails at the first missing sector; sectors before it have already been
            // copied into buffer.
            if (it == sectors.end()) return false;
            std::memcpy(buffer + 2048 * i, it->second.data(), 2048);
        }
        return true;
    }
    // Each area's offset is counted from sector first. For example, an area at 2100 with first 100
    // goes to sector 101 at byte 52.
    void Place(uint32_t first, const TSystemUse& use) {
        for (const auto& [at, bytes] : use.Areas) {
            auto& s = sectors[first + static_cast<uint32_t>(at / 2048)];
            // Resizing rather than assigning keeps the areas of other records that were already
            // placed in the same sector.
            s.resize(2048);
            std::memcpy(s.data() + at % 2048, bytes.data(), bytes.size());
        }
    }
};

// The mode depends on whether a link target is given: 0100644 for a regular file, 0120777 for a
// symbolic link. The fixed owner, serial and times let the round trip compare them.
TRockInfo Sample(const std::string& name, const std::string& link = "") {
    TRockInfo i;
    i.Present = true;
    i.Name = name;
    i.Mode = link.empty() ? 0100644 : 0120777;
    i.Links = 2;
    i.Uid = 1000;
    i.Gid = 100;
    i.Serial = 7;
    i.MTime = 1614834367;
    i.ATime = 1614834368;
    i.CTime = 1614834369;
    i.LinkTarget = link;
    return i;
}

// Names and link targets of every shape, in records with much or little room:
// everything that is written comes back, through chained areas where needed.
TEST(RockRidgeFields, WhatIsWrittenReadsBack) {
    // A field's length is a single byte, so a 300-byte component cannot fit into one SL field and
    // has to be split across several.
    const std::string longPart(300, 'p');
    const struct {
        const char* what;
        TRockInfo info;
        // The system-use bytes left in the directory record. 28 is exactly the size of one CE
        // field.
        size_t room;
    } cases[] = {
        {"short name, all in the record", Sample("README"), 200},
        {"255-byte name: two NM fields", Sample(std::string(255, 'n')), 200},
        {"room for a CE only", Sample("tiny"), 28},
        {"absolute link", Sample("abs", "/etc/hostname"), 200},
        {"relative link with . and ..", Sample("rel", "../a/./b"), 200},
        {"link with a component over one field", Sample("big", "x/" + longPart + "/y"), 200},
        {"link target of 4095 bytes", Sample("huge", std::string(4095, 'q')), 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TContinuationSpace space;
        const TSystemUse use =
            SplitSystemUse(Fields(c.info, TRecordKind::Entry, false), c.room, space, 100);
        ASSERT_LE(use.InRecord.size(), c.room);
        // No area may cross a sector end: its offset within the sector plus its size must stay at
        // 2048 or below.
        for (const auto& [at, bytes] : use.Areas) EXPECT_LE(at % 2048 + bytes.size(), 2048u);
        AreaDisc disc;
        disc.Place(100, use);
        const auto* p = reinterpret_cast<const uint8_t*>(use.InRecord.data());
        const TReadRecord r = ReadRecord(p, use.InRecord.size(), disc);
        ASSERT_EQ(r.Problem, "");
        EXPECT_EQ(r.Info.Name, c.info.Name);
        EXPECT_EQ(r.Info.LinkTarget, c.info.LinkTarget);
        EXPECT_EQ(r.Info.Mode, c.info.Mode);
        EXPECT_EQ(r.Info.Uid, 1000u);
        EXPECT_EQ(r.Info.MTime, c.info.MTime);
        EXPECT_EQ(r.Info.ATime, c.info.ATime);
        EXPECT_EQ(r.Info.CTime, c.info.CTime);
    }
}

// Areas of many records are packed, never across a sector, and each record's
// chain points at its own area.
TEST(RockRidgeFields, AreasOfManyRecordsShareSectorsWithoutStraddling) {
    TContinuationSpace space;
    std::vector<std::pair<std::string, TSystemUse>> records;
    for (int i = 0; i < 40; ++i) {
        // The names are 180 to 219 bytes long, with letters cycling through a to z. With 200 bytes
        // of room, each one spills into an area.
        const std::string name = std::string(180 + i, 'a' + i % 26);
        records.emplace_back(
            name, SplitSystemUse(Fields(Sample(name), TRecordKind::Entry, false), 200, space, 500));
    }
    // The one TContinuationSpace is shared by all 40 records, so their areas are packed together.
    EXPECT_GT(space.Sectors(), 2);
    AreaDisc disc;
    // All areas sit on one disc, so each record's CE chain has to find its own area among the
    // others.
    for (const auto& [_, use] : records) disc.Place(500, use);
    for (const auto& [name, use] : records) {
        for (const auto& [at, bytes] : use.Areas) EXPECT_LE(at % 2048 + bytes.size(), 2048u);
        const auto* p = reinterpret_cast<const uint8_t*>(use.InRecord.data());
        EXPECT_EQ(ReadRecord(p, use.InRecord.size(), disc).Info.Name, name);
    }
}

// The root's "." record declares the extension: SP first, ER (in its area).
TEST(RockRidgeFields, RootRecordDeclaresTheExtension) {
    TContinuationSpace space;
    const TSystemUse use =
        SplitSystemUse(Fields(Sample(""), TRecordKind::Dot, true), 255 - 34, space, 30);
    ASSERT_GE(use.InRecord.size(), 7u);
    EXPECT_EQ(use.InRecord.substr(0, 2), "SP");
    ASSERT_EQ(use.Areas.size(), 1u);
    EXPECT_NE(use.Areas[0].second.find("IEEE_P1282"), std::string::npos);
    AreaDisc disc;
    disc.Place(30, use);
    // Starting at 9 shows that VolumeHasRockRidge overwrites skip with the SP field's value of 0.
    uint8_t skip = 9;
    EXPECT_TRUE(VolumeHasRockRidge(reinterpret_cast<const uint8_t*>(use.InRecord.data()),
                                   use.InRecord.size(), disc, skip));
    EXPECT_EQ(skip, 0);
}

std::string Field(const char* sig, const std::string& data) {
    // The header is the two signature bytes, the total length (4 plus the data size) and version
    // 1. For example, Field("NM", "\0ok") is 7 bytes long.
    std::string f = {sig[0], sig[1], static_cast<char>(4 + data.size()), 1};
    return f + data;
}

std::string Ce(uint32_t sector, uint32_t offset, uint32_t length) {
    // The 28 bytes are the 4-byte header followed by three both-endian 32-bit values at 4, 12 and
    // 20: sector, offset and length.
    std::string f(28, '\0');
    f[0] = 'C';
    f[1] = 'E';
    f[2] = 28;
    f[3] = 1;
    auto* p = reinterpret_cast<uint8_t*>(f.data());
    iso::Both32(p + 4, sector);
    iso::Both32(p + 12, offset);
    iso::Both32(p + 20, length);
    return f;
}

// Areas a hostile disc may carry: each is refused (no name, no attributes)
// and the parser reads a bounded number of sectors.
TEST(RockRidgeFields, HostileAreasAreRefusedWithinBounds) {
    // A valid NM (flags 0, name "ok"), so each case fails only on what follows it.
    const std::string nm = Field("NM", std::string(1, '\0') + "ok");
    const struct {
        const char* what;
        std::string area;
        std::string sector;  // content of sector 9, if any
    } cases[] = {
        {"field longer than its area", nm + std::string{'P', 'X', 60, 1}, ""},
        {"CE loop on itself", nm + Ce(9, 0, 28), Ce(9, 0, 28)},
        {"CE past its sector", nm + Ce(9, 2000, 100), ""},
        {"CE to an unreadable sector", nm + Ce(77, 0, 10), ""},
        {"name with a slash", Field("NM", std::string(1, '\0') + "a/b"), ""},
        {"name with NUL", Field("NM", std::string(1, '\0') + std::string("a\0b", 3)), ""},
        {"name \"..\"", Field("NM", std::string(1, '\0') + ".."), ""},
        {"name over 255 bytes",
         Field("NM", std::string(1, '\1') + std::string(200, 'a')) +
             Field("NM", std::string(1, '\0') + std::string(100, 'a')),
         ""},
        {"link component with a slash", nm + Field("SL", std::string{0, 0, 3} + "a/b"), ""},
        {"link component longer than its field", nm + Field("SL", std::string{0, 0, 50} + "ab"),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AreaDisc disc;
        // Sector 9 exists only when a case supplies it. Otherwise a CE pointing there fails to
        // read.
        if (!c.sector.empty()) {
            disc.sectors[9].assign(2048, 0);
            std::memcpy(disc.sectors[9].data(), c.sector.data(), c.sector.size());
        }
        const TReadRecord r =
            ReadRecord(reinterpret_cast<const uint8_t*>(c.area.data()), c.area.size(), disc);
        EXPECT_NE(r.Problem, "");
        EXPECT_FALSE(r.HasName);
        EXPECT_FALSE(r.Info.Present);
        // This bound holds even for the CE that points at itself, so following the chain must
        // stop.
        EXPECT_LE(disc.reads, 16);
    }
}

}  // namespace
}  // namespace vorlane::rock
