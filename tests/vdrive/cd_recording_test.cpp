// CD-R/RW recording as the writer does it: track at once, sessions, closing.
#include <gtest/gtest.h>

#include "aspi_client.h"
#include "vdrive/medium.h"

namespace vdrive_test {
namespace {

using vorlane::vdrive::MediumKind;

// Writes `sectors` from `lba` in blocks of 27 sectors, the CD block of the writer.
void WriteRun(uint32_t lba, uint32_t sectors, uint8_t fill) {
    for (uint32_t done = 0; done < sectors; done += 27) {
        uint32_t n = std::min<uint32_t>(27, sectors - done);
        Outcome o = Write(lba + done, n, fill);
        ASSERT_TRUE(o.Ok()) << "at " << lba + done << ": " << o.SenseText();
    }
}

std::vector<uint8_t> Toc(uint8_t format, bool msf, Outcome* out = nullptr) {
    std::vector<uint8_t> d(114, 0);
    Outcome o = AspiClient::Instance().Run(
        {0x43, static_cast<uint8_t>(msf ? 2 : 0), format, 0, 0, 0, 0, 0, 114, 0}, d.data(), 114,
        Dir::In);
    if (out) *out = o;
    return d;
}

TEST(CdRecording, TwoSessionsThenFinalizedDiscRefusesMore) {
    Reset(MediumKind::CdR);
    auto di = DiscInfo();
    EXPECT_EQ(di[2] & 0x03, 0);  // empty
    auto ti = TrackInfo(1);
    EXPECT_EQ(ti[7] & 0x01, 1);
    EXPECT_EQ(Be32At(ti, 12), 0u);
    EXPECT_EQ(Be32At(ti, 16), 359847u);

    // Session 1: data written with multi-session 0 in the page, closed with 3.
    ASSERT_TRUE(SetWritePage(0x01, 0x04).Ok());
    WriteRun(0, 300, 0x11);
    EXPECT_EQ(Be32At(TrackInfo(1), 12), 300u);
    ASSERT_TRUE(SetWritePage(0x01, 0xC4).Ok());
    ASSERT_TRUE(Close(2, 0).Ok());

    di = DiscInfo();
    EXPECT_EQ(di[2] & 0x03, 1);         // appendable
    EXPECT_EQ((di[2] >> 2) & 0x03, 0);  // the new last session is empty
    EXPECT_EQ(di[4], 2);                // the open session counts
    EXPECT_EQ(di[6], 2);
    ti = TrackInfo(1);
    EXPECT_EQ(Be32At(ti, 24), 302u);  // two run-out blocks
    EXPECT_EQ(ti[7] & 0x01, 0);       // no next writable address in a closed track
    ti = TrackInfo(2);
    EXPECT_EQ(Be32At(ti, 8), 302u + 11400u);  // lead-out, lead-in and pregap between sessions
    EXPECT_EQ(Be32At(ti, 12), 11702u);

    auto toc = Toc(1, false);
    EXPECT_EQ(toc[3], 1);  // last complete session
    EXPECT_EQ(Be32At(toc, 8), 0u);
    toc = Toc(0, false);
    EXPECT_EQ(toc[2], 1);
    EXPECT_EQ(toc[3], 1);
    EXPECT_EQ(toc[14], 0xAA);
    EXPECT_EQ(Be32At(toc, 16), 302u);  // lead-out of session 1

    std::vector<uint8_t> data;
    ASSERT_TRUE(Read(299, 1, data).Ok());
    EXPECT_EQ(data[0], 0x11);
    EXPECT_EQ(Read(300, 1, data).SenseText(), "05/21/00");  // run-out is not readable
    EXPECT_EQ(Write(302, 1, 0).SenseText(), "05/21/02");

    // Session 2 at the reported address, then the disc is finalized.
    ASSERT_TRUE(SetWritePage(0x01, 0x04).Ok());
    WriteRun(11702, 100, 0x22);
    ASSERT_TRUE(Close(2, 0).Ok());
    di = DiscInfo();
    EXPECT_EQ(di[2] & 0x03, 2);
    EXPECT_EQ((di[2] >> 2) & 0x03, 3);
    EXPECT_EQ(di[4], 2);
    toc = Toc(1, false);
    EXPECT_EQ(toc[3], 2);
    EXPECT_EQ(toc[6], 2);
    EXPECT_EQ(Be32At(toc, 8), 11702u);

    EXPECT_EQ(Write(11804, 27, 0).SenseText(), "05/21/02");
    Outcome o;
    TrackInfo(0xFF, &o);
    EXPECT_EQ(o.SenseText(), "05/24/00");  // no invisible track on a complete disc
    EXPECT_EQ(Close(2, 0).SenseText(), "05/2C/00");
}

TEST(CdRecording, WriteAwayFromTheNextWritableAddressIsRefused) {
    Reset(MediumKind::CdR);
    ASSERT_TRUE(Write(0, 27, 1).Ok());
    for (uint32_t lba : {0u, 26u, 28u, 1000u}) EXPECT_EQ(Write(lba, 27, 1).SenseText(), "05/21/02");
    EXPECT_TRUE(Write(27, 27, 1).Ok());
}

TEST(CdRecording, TestWriteRecordsNothing) {
    Reset(MediumKind::CdR);
    ASSERT_TRUE(SetWritePage(0x11, 0x04).Ok());  // test write, track at once
    for (uint32_t lba = 0; lba < 270; lba += 27) ASSERT_TRUE(Write(lba, 27, 0x55).Ok());
    ASSERT_TRUE(AspiClient::Instance().Run({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Ok());
    auto di = DiscInfo();
    EXPECT_EQ(di[2] & 0x03, 0);
    auto ti = TrackInfo(1);
    EXPECT_EQ(Be32At(ti, 12), 0u);
    EXPECT_TRUE(ti[6] & 0x40);  // blank
    std::vector<uint8_t> data;
    EXPECT_FALSE(Read(0, 1, data).Ok());
}

TEST(CdRecording, WriteParametersMustSuitTheMedium) {
    Reset(MediumKind::CdR);
    ASSERT_TRUE(SetWritePage(0x02, 0x04).Ok());  // session at once, but no cue sheet follows
    EXPECT_EQ(Write(0, 1, 0).SenseText(), "05/2C/00");
    ASSERT_TRUE(SetWritePage(0x01, 0x04, 0).Ok());  // raw 2352-byte blocks
    EXPECT_EQ(Write(0, 1, 0).SenseText(), "05/64/00");
    EXPECT_EQ(SetWritePage(0x01, 0x04, 5).SenseText(), "05/26/00");  // reserved block type

    Reset(MediumKind::DvdR);
    EXPECT_EQ(SetWritePage(0x01, 0x04).SenseText(), "05/26/00");  // no track at once on DVD-R
    Reset(MediumKind::DvdPlusR);
    EXPECT_EQ(SetWritePage(0x32, 0xC4).SenseText(), "05/26/00");  // DVD+R cannot simulate
}

TEST(CdRecording, AtipTellsCdRFromCdRw) {
    for (auto [kind, byte6] :
         {std::pair{MediumKind::CdR, 0x80}, std::pair{MediumKind::CdRw, 0xC0}}) {
        Reset(kind);
        std::vector<uint8_t> d(26, 0);
        ASSERT_TRUE(AspiClient::Instance()
                        .Run({0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 26, 0}, d.data(), 26, Dir::In)
                        .Ok());
        EXPECT_EQ(d[6] & 0xC0, byte6);
        EXPECT_EQ(d[12] * 4500 + d[13] * 75 + d[14] - 150, 359847);
    }
    Reset(MediumKind::DvdR);
    std::vector<uint8_t> d(26, 0);
    EXPECT_FALSE(AspiClient::Instance()
                     .Run({0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 26, 0}, d.data(), 26, Dir::In)
                     .Ok());
}

TEST(CdRecording, BlankDiscHasNoToc) {
    Reset(MediumKind::CdR);
    Outcome o;
    Toc(0, true, &o);
    EXPECT_EQ(o.SenseText(), "05/24/00");
}

}  // namespace
}  // namespace vdrive_test
