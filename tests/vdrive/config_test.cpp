// What the drive says about itself and the medium: profiles, features, mode pages, speeds.
#include <gtest/gtest.h>

#include "aspi_client.h"
#include "vdrive/medium.h"

namespace vdrive_test {
namespace {

using vorlane::vdrive::MediumKind;

AspiClient& Aspi() {
    return AspiClient::Instance();
}

std::vector<uint8_t> Config(uint8_t rt, uint16_t start) {
    std::vector<uint8_t> d(114, 0);
    EXPECT_TRUE(Aspi()
                    .Run({0x46, rt, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                          0, 0, 0, 0, 114, 0},
                         d.data(), 114, Dir::In)
                    .Ok());
    return d;
}

std::vector<uint8_t> ModeSense(uint8_t page, uint16_t len = 255) {
    std::vector<uint8_t> d(len, 0);
    EXPECT_TRUE(Aspi()
                    .Run({0x5A, 0, page, 0, 0, 0, 0, static_cast<uint8_t>(len >> 8),
                          static_cast<uint8_t>(len), 0},
                         d.data(), len, Dir::In)
                    .Ok());
    return d;
}

TEST(DriveConfig, CurrentProfileFollowsTheMedium) {
    const std::pair<MediumKind, uint16_t> table[] = {
        {MediumKind::CdR, 0x09},
        {MediumKind::CdRw, 0x0A},
        {MediumKind::DvdR, 0x11},
        {MediumKind::DvdRam, 0x12},
        {MediumKind::DvdRwRestricted, 0x13},
        {MediumKind::DvdRwSequential, 0x14},
        {MediumKind::DvdPlusRw, 0x1A},
        {MediumKind::DvdPlusR, 0x1B},
    };
    for (auto [kind, profile] : table) {
        Reset(kind);
        auto d = Config(2, 0);
        EXPECT_EQ(d[6] << 8 | d[7], profile) << static_cast<int>(kind);
        // The profile list marks exactly that profile as current.
        int current = 0;
        for (int i = 0; i < d[11]; i += 4)
            if (d[12 + i + 2] & 1) {
                ++current;
                EXPECT_EQ(d[12 + i] << 8 | d[12 + i + 1], profile);
            }
        EXPECT_EQ(current, 1);
    }
}

TEST(DriveConfig, WriteFeaturesAsTheCapabilityScanReadsThem) {
    Reset(MediumKind::DvdPlusRw);
    auto d = Config(2, 0x002A);
    EXPECT_EQ(d[8] << 8 | d[9], 0x002A);
    EXPECT_EQ(d[12], 0x01);   // DVD+RW write
    EXPECT_EQ(d[10] & 1, 1);  // current
    d = Config(2, 0x002F);
    EXPECT_EQ(d[8] << 8 | d[9], 0x002F);
    EXPECT_EQ(d[10] & 1, 0);  // not current with a DVD+RW inside
    d = Config(2, 0x0099);    // a feature the drive lacks: header only
    EXPECT_EQ(d[3], 4);
}

TEST(DriveConfig, CapabilitiesPageAndSpeedSnapping) {
    Reset(MediumKind::CdR);
    auto d = ModeSense(0x2A);
    ASSERT_EQ(d[8] & 0x3F, 0x2A);
    const uint8_t* p = d.data() + 8;
    EXPECT_TRUE(p[3] & 0x01);             // CD-R write
    EXPECT_TRUE(p[3] & 0x04);             // test write
    EXPECT_TRUE(p[3] & 0x10);             // DVD-R write
    EXPECT_TRUE(p[4] & 0x80);             // BUFE
    EXPECT_EQ(p[12] << 8 | p[13], 2048);  // buffer KB
    EXPECT_EQ(p[18] << 8 | p[19], 8467);  // 48x
    ASSERT_TRUE(Aspi().Run({0xBB, 0, 0xFF, 0xFF, 0x13, 0x88, 0, 0, 0, 0, 0, 0}).Ok());  // 5000
    p = (d = ModeSense(0x2A)).data() + 8;
    EXPECT_EQ(p[20] << 8 | p[21], 4234);  // snapped down to 24x
    EXPECT_EQ(p[28] << 8 | p[29], 4234);
    ASSERT_TRUE(Aspi().Run({0xBB, 0, 0xFF, 0xFF, 0, 2, 0, 0, 0, 0, 0, 0}).Ok());
    p = (d = ModeSense(0x2A)).data() + 8;
    EXPECT_EQ(p[20] << 8 | p[21], 706);  // the slowest offered
    // Unsupported pages and saved values are refused.
    std::vector<uint8_t> buf(128);
    EXPECT_EQ(
        Aspi().Run({0x5A, 0, 0x30, 0, 0, 0, 0, 0, 128, 0}, buf.data(), 128, Dir::In).SenseText(),
        "05/24/00");
    EXPECT_EQ(
        Aspi().Run({0x5A, 0, 0xC5, 0, 0, 0, 0, 0, 128, 0}, buf.data(), 128, Dir::In).SenseText(),
        "05/39/00");
}

TEST(DriveConfig, WriteParametersPageRoundTrips) {
    Reset(MediumKind::DvdR);
    ASSERT_TRUE(SetWritePage(0x60, 0xE5).Ok());  // BUFE, link size valid, incremental
    auto d = ModeSense(0x05, 512);
    ASSERT_EQ(d[8], 0x05);
    EXPECT_EQ(d[9], 50);
    EXPECT_EQ(d[10], 0x60);
    EXPECT_EQ(d[11], 0xE5);
    EXPECT_EQ(d[0] << 8 | d[1], 8 + 52 - 2);
}

TEST(DriveConfig, BufferCapacityDrainsAtTheWriteSpeed) {
    Reset(MediumKind::CdR, 1.0);
    std::vector<uint8_t> d(32, 0);
    ASSERT_TRUE(Aspi().Run({0x5C, 0, 0, 0, 0, 0, 0, 0, 32, 0}, d.data(), 32, Dir::In).Ok());
    EXPECT_EQ(Be32At(d, 4), 2u * 1024 * 1024);
    EXPECT_EQ(Be32At(d, 8), 2u * 1024 * 1024);  // empty
    // At 4x (706 kB/s) ten blocks of 27 sectors take about 0.8 s to drain.
    ASSERT_TRUE(Aspi().Run({0xBB, 0, 0xFF, 0xFF, 0x02, 0xC2, 0, 0, 0, 0, 0, 0}).Ok());
    for (uint32_t lba = 0; lba < 270; lba += 27) ASSERT_TRUE(Write(lba, 27, 1).Ok());
    ASSERT_TRUE(Aspi().Run({0x5C, 0, 0, 0, 0, 0, 0, 0, 32, 0}, d.data(), 32, Dir::In).Ok());
    EXPECT_LT(Be32At(d, 8), 2u * 1024 * 1024 - 200 * 1024);
    EXPECT_GE(Be32At(d, 8), 2u * 1024 * 1024 - 270 * 2048);
    // SYNCHRONIZE CACHE waits until the buffer is empty.
    ASSERT_TRUE(Aspi().Run({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Ok());
    ASSERT_TRUE(Aspi().Run({0x5C, 0, 0, 0, 0, 0, 0, 0, 32, 0}, d.data(), 32, Dir::In).Ok());
    EXPECT_EQ(Be32At(d, 8), 2u * 1024 * 1024);
}

}  // namespace
}  // namespace vdrive_test
