// DVD recording sequences: DVD-R reservation and closes, DVD+R sessions,
// DVD+RW formatting and overwriting, DVD-RW blanking and quick formatting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "aspi_client.h"
#include "vdrive/medium.h"

namespace vdrive_test {
namespace {

using vorlane::vdrive::MediumKind;

AspiClient& Aspi() {
    return AspiClient::Instance();
}

void WriteRun(uint32_t lba, uint32_t sectors, uint8_t fill) {
    for (uint32_t done = 0; done < sectors; done += 32) {
        uint32_t n = std::min<uint32_t>(32, sectors - done);
        Outcome o = Write(lba + done, n, fill);
        ASSERT_TRUE(o.Ok()) << "at " << lba + done << ": " << o.SenseText();
    }
}

Outcome Format(uint32_t blocks, uint8_t byte4, uint32_t param, uint8_t header1 = 0x82) {
    std::vector<uint8_t> list{0,
                              header1,
                              0,
                              8,
                              static_cast<uint8_t>(blocks >> 24),
                              static_cast<uint8_t>(blocks >> 16),
                              static_cast<uint8_t>(blocks >> 8),
                              static_cast<uint8_t>(blocks),
                              byte4,
                              static_cast<uint8_t>(param >> 16),
                              static_cast<uint8_t>(param >> 8),
                              static_cast<uint8_t>(param)};
    return Aspi().Run({0x04, 0x11, 0, 0, 0, 0}, list.data(), 12, Dir::Out);
}

uint16_t CurrentProfile() {
    std::vector<uint8_t> d(114, 0);
    Aspi().Run({0x46, 0x02, 0, 0, 0, 0, 0, 0, 114, 0}, d.data(), 114, Dir::In);
    return static_cast<uint16_t>(d[6] << 8 | d[7]);
}

bool WaitReady(int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (Aspi().Run({0x00, 0, 0, 0, 0, 0}).Ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(DvdRecording, DvdMinusRWithReservationAndTheThreeCloses) {
    Reset(MediumKind::DvdR);
    ASSERT_TRUE(SetWritePage(0x20, 0xE5).Ok());
    // The writer's performance descriptor: LBA 0 to 2,298,495, 43,965 kB read and
    // 1418 kB written per 1000 ms.
    std::vector<uint8_t> perf(28, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) perf[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put(8, 2298495);
    put(12, 43965);
    put(16, 1000);
    put(20, 1418);
    put(24, 1000);
    EXPECT_TRUE(
        Aspi().Run({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, perf.data(), 28, Dir::Out).Ok());
    std::vector<uint8_t> stamp(22, 0);
    stamp[1] = 20;
    std::memcpy(stamp.data() + 8, "20261213013000", 14);
    EXPECT_TRUE(
        Aspi().Run({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, stamp.data(), 22, Dir::Out).Ok());
    ASSERT_TRUE(Aspi().Run({0x53, 0, 0, 0, 0, 0, 0, 0x03, 0xE8, 0, 0, 0}).Ok());  // 1000 sectors

    auto t1 = TrackInfo(1);
    EXPECT_TRUE(t1[6] & 0x80);                // reserved track
    EXPECT_EQ(Be32At(t1, 24), 1008u);         // rounded up to whole ECC blocks
    EXPECT_EQ(Be32At(t1, 8 + 4 * 2), 1008u);  // free blocks
    EXPECT_EQ(Be32At(TrackInfo(2), 8), 1008u);

    WriteRun(0, 1000, 0x42);
    EXPECT_TRUE(Close(1, 1).Ok());
    EXPECT_TRUE(Close(1, 2).Ok());  // the empty invisible track
    EXPECT_TRUE(Close(2, 3).Ok());

    auto di = DiscInfo();
    EXPECT_EQ(di[2] & 0x03, 1);  // multi-session in the page: appendable
    EXPECT_EQ(di[4], 2);
    t1 = TrackInfo(1);
    EXPECT_EQ(t1[7] & 0x01, 0);
    EXPECT_EQ(Be32At(t1, 24), 1008u);
    auto t2 = TrackInfo(2);
    EXPECT_EQ(t2[3], 2);  // first track of the second session
    EXPECT_GT(Be32At(t2, 12), 1008u);
    std::vector<uint8_t> data;
    EXPECT_TRUE(Read(999, 1, data).Ok());
    EXPECT_FALSE(Read(1000, 1, data).Ok());  // reserved but never written
}

TEST(DvdRecording, DvdPlusRSessionsAndFinalization) {
    Reset(MediumKind::DvdPlusR);
    ASSERT_TRUE(SetWritePage(0x22, 0xC4).Ok());
    WriteRun(0, 64, 1);
    EXPECT_TRUE(Close(1, 1).Ok());
    EXPECT_TRUE(Close(2, 0xFF).Ok());
    auto di = DiscInfo();
    EXPECT_EQ(di[2] & 0x03, 1);
    uint32_t next = Be32At(TrackInfo(di[6]), 12);
    EXPECT_GT(next, 64u);
    WriteRun(next, 32, 2);
    EXPECT_TRUE(Close(1, di[6]).Ok());
    EXPECT_TRUE(Close(5, 0).Ok());
    EXPECT_EQ(DiscInfo()[2] & 0x03, 2);
}

TEST(DvdRecording, DvdPlusRwFormattedThenOverwrittenAtSectorZero) {
    Reset(MediumKind::DvdPlusRw);
    EXPECT_EQ(Write(0, 32, 0).Asc(), 0x30);  // not formatted
    std::vector<uint8_t> caps(248, 0);
    ASSERT_TRUE(Aspi().Run({0x23, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0}, caps.data(), 248, Dir::In).Ok());
    EXPECT_EQ(caps[16], 0x98);  // descriptor 2: DVD+RW basic format
    EXPECT_EQ(Be32At(caps, 16), 0x98000000u);

    ASSERT_TRUE(Format(2295104, 0x98, 0).Ok());
    ASSERT_TRUE(WaitReady(5000));
    WriteRun(0, 320, 0xAA);
    ASSERT_TRUE(Write(0, 1, 0xBB).Ok());  // random overwrite
    std::vector<uint8_t> data;
    ASSERT_TRUE(Read(0, 2, data).Ok());
    EXPECT_EQ(data[0], 0xBB);
    EXPECT_EQ(data[2048], 0xAA);
    ASSERT_TRUE(Read(100000, 1, data).Ok());  // formatted, never written: zeros
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(Write(2295100, 32, 0).SenseText(), "05/21/00");
    EXPECT_TRUE(Close(3, 0xFF).Ok());
    EXPECT_EQ(DiscInfo()[7] & 0x03, 3);  // background format complete
}

TEST(DvdRecording, DvdRwBlankReportsProgressThenTheDiscIsEmpty) {
    Reset(MediumKind::DvdRwSequential, 0.05);
    ASSERT_TRUE(SetWritePage(0x20, 0xC5).Ok());
    WriteRun(0, 64, 7);
    ASSERT_TRUE(Close(2, 0, false).Ok());
    ASSERT_EQ(DiscInfo()[2] & 0x03, 1);

    ASSERT_TRUE(Aspi().Run({0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Ok());  // quick, Immed
    Outcome tur = Aspi().Run({0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(tur.SenseText(), "02/04/07");
    EXPECT_TRUE(tur.sense[15] & 0x80);  // progress indication valid
    Outcome di;
    DiscInfo(&di);
    EXPECT_EQ(di.Asc(), 0x04);
    uint8_t s[18] = {};
    ASSERT_TRUE(Aspi().Run({0x03, 0, 0, 0, 18, 0}, s, 18, Dir::In).Ok());
    EXPECT_EQ(s[12], 0x04);
    EXPECT_EQ(s[13], 0x07);

    ASSERT_TRUE(WaitReady(10000));
    EXPECT_EQ(DiscInfo()[2] & 0x03, 0);
    EXPECT_EQ(CurrentProfile(), 0x0014);
    EXPECT_EQ(Be32At(TrackInfo(1), 12), 0u);
    ASSERT_TRUE(Aspi().Run({0x03, 0, 0, 0, 18, 0}, s, 18, Dir::In).Ok());
    EXPECT_EQ(s[12], 0x00);

    Reset(MediumKind::CdR);
    EXPECT_EQ(Aspi().Run({0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).SenseText(), "05/30/00");
}

TEST(DvdRecording, DvdRwQuickFormatGoesToRestrictedOverwrite) {
    Reset(MediumKind::DvdRwSequential);
    ASSERT_TRUE(Format(1000, 0x54, 16, 0xA2).Ok());
    ASSERT_TRUE(WaitReady(5000));
    EXPECT_EQ(CurrentProfile(), 0x0013);
    WriteRun(0, 64, 3);
    ASSERT_TRUE(Write(10, 1, 4).Ok());                      // random write inside
    EXPECT_TRUE(Write(1008, 32, 5).Ok());                   // appending at the end grows the area
    EXPECT_EQ(Write(5000, 32, 5).SenseText(), "05/21/00");  // a gap is not allowed
    ASSERT_TRUE(Close(2, 0, true).Ok());
    EXPECT_EQ(Write(1040, 32, 5).SenseText(), "05/21/00");  // closed: no more growth
    EXPECT_TRUE(Format(2000, 0x4C, 16).Ok());               // quick grow
    EXPECT_TRUE(Write(1040, 32, 5).Ok());
}

constexpr uint32_t kDvdSectors = 2295104;

// READ FORMAT CAPACITIES: the descriptors after the header, as (blocks, byte 4, parameter).
struct Capacity {
    uint32_t blocks;
    uint8_t type;
    uint32_t param;
    bool operator==(const Capacity&) const = default;
};
std::vector<Capacity> FormatCapacities() {
    std::vector<uint8_t> d(248, 0);
    EXPECT_TRUE(Aspi().Run({0x23, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0}, d.data(), 248, Dir::In).Ok());
    std::vector<Capacity> out;
    for (size_t at = 4; at + 8 <= 4u + d[3]; at += 8)
        out.push_back({Be32At(d, at), d[at + 4], Be32At(d, at + 4) & 0xFFFFFF});
    return out;
}

// What READ TRACK INFORMATION says of track 1 of a restricted-overwrite disc.
struct RoTrack {
    bool nwaValid;
    uint32_t next, free, size;
};
RoTrack TrackOne() {
    auto t = TrackInfo(1);
    return {(t[7] & 0x01) != 0, Be32At(t, 12), Be32At(t, 16), Be32At(t, 24)};
}

TEST(DvdRecording, QuickFormattedDvdRwGrowsOverTheWholeDiscSessionAfterSession) {
    Reset(MediumKind::DvdRwSequential);
    ASSERT_TRUE(Format(1000, 0x54, 16, 0xA2).Ok());
    ASSERT_TRUE(WaitReady(5000));

    // Intermediate state: the last border is open, the disc can hold its full size.
    auto di = DiscInfo();
    EXPECT_EQ(di[2] & 0x0F, 0x05);  // incomplete session, incomplete disc
    const Capacity current{kDvdSectors, 0x02, 2048};
    EXPECT_EQ(FormatCapacities(), (std::vector<Capacity>{current,
                                                         {kDvdSectors, 0x40, 16},
                                                         {kDvdSectors - 1008, 0x4C, 16},
                                                         {kDvdSectors, 0x54, 16}}));
    RoTrack t = TrackOne();
    EXPECT_TRUE(t.nwaValid);
    EXPECT_EQ(t.next, 0u);
    EXPECT_EQ(t.free, kDvdSectors);
    EXPECT_EQ(t.size, 1008u);

    // A first session of 3,000 sectors runs past the quick-formatted 1,008.
    WriteRun(0, 3008, 1);
    ASSERT_TRUE(Close(2, 0, true).Ok());
    ASSERT_TRUE(WaitReady(5000));
    EXPECT_EQ(DiscInfo()[2] & 0x0F, 0x0E);  // complete
    t = TrackOne();
    EXPECT_EQ(t.next, 3008u);
    EXPECT_EQ(t.free, kDvdSectors - 3008);
    EXPECT_EQ(t.size, 3008u);
    EXPECT_EQ(Be32At(TrackInfo(1), 28), 3007u);  // last recorded address
    EXPECT_EQ(FormatCapacities()[2], (Capacity{kDvdSectors - 3008, 0x4C, 16}));
    EXPECT_EQ(Write(3008, 32, 2).SenseText(), "05/21/00");  // border closed

    // Quick grow with no blocks reopens the border; a second session of 20,000
    // sectors follows the first.
    EXPECT_EQ(Format(kDvdSectors, 0x4C, 16).SenseText(), "05/26/00");  // more than is left
    ASSERT_TRUE(Format(0, 0x4C, 16).Ok());
    ASSERT_TRUE(WaitReady(5000));
    EXPECT_EQ(DiscInfo()[2] & 0x0F, 0x05);
    WriteRun(3008, 20000, 2);
    ASSERT_TRUE(Close(2, 0, true).Ok());
    ASSERT_TRUE(WaitReady(5000));
    t = TrackOne();
    EXPECT_EQ(t.next, 23008u);
    EXPECT_EQ(t.free, kDvdSectors - 23008);
    std::vector<uint8_t> data;
    ASSERT_TRUE(Read(3007, 2, data).Ok());
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[2048], 2);

    // Quick grow by a number of blocks adds them (rounded to ECC blocks) to the border.
    ASSERT_TRUE(Format(100, 0x4C, 16).Ok());
    ASSERT_TRUE(WaitReady(5000));
    EXPECT_EQ(TrackOne().size, 23008u + 112);
}

TEST(DvdRecording, FullyFormattedDvdRwReportsWhatIsLeftAfterItsData) {
    Reset(MediumKind::DvdRwRestricted);
    EXPECT_EQ(FormatCapacities(),
              (std::vector<Capacity>{
                  {kDvdSectors, 0x02, 2048}, {kDvdSectors, 0x40, 16}, {kDvdSectors, 0x54, 16}}));
    RoTrack t = TrackOne();
    EXPECT_EQ(t.next, 0u);
    EXPECT_EQ(t.free, kDvdSectors);
    EXPECT_EQ(DiscInfo()[2] & 0x0F, 0x0E);

    WriteRun(0, 500, 1);  // ends inside an ECC block: the next one is writable
    t = TrackOne();
    EXPECT_TRUE(t.nwaValid);
    EXPECT_EQ(t.next, 512u);
    EXPECT_EQ(t.free, kDvdSectors - 512);
    EXPECT_EQ(t.size, kDvdSectors);

    ASSERT_TRUE(Format(0, 0x4C, 16).Ok());  // nothing to grow: the disc stays as it is
    ASSERT_TRUE(WaitReady(5000));
    EXPECT_EQ(DiscInfo()[2] & 0x0F, 0x0E);
    std::vector<uint8_t> data;
    ASSERT_TRUE(Read(499, 1, data).Ok());
    EXPECT_EQ(data[0], 1);
    ASSERT_TRUE(Write(kDvdSectors - 32, 32, 3).Ok());  // random writes up to the end
    EXPECT_FALSE(TrackOne().nwaValid);
    EXPECT_EQ(TrackOne().free, 0u);
}

}  // namespace
}  // namespace vdrive_test
