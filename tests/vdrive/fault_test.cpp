// Injected faults, each observed as the device layer sees it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "aspi_client.h"
#include "vdrive/medium.h"
#include "vdrive/timing.h"

namespace vdrive_test {
namespace {

using namespace vorlane::aspi;
using vorlane::vdrive::DriveState;
using vorlane::vdrive::MediumKind;

AspiClient& Aspi() {
    return AspiClient::Instance();
}
Outcome Tur() {
    return Aspi().Run({0x00, 0, 0, 0, 0, 0});
}

TEST(Faults, BusyWritesAreRefusedThenAccepted) {
    Reset(MediumKind::CdR);
    Modify([](DriveState& st) { st.faults.busyWrites = 2; });
    EXPECT_EQ(Write(0, 27, 1).SenseText(), "02/04/08");
    EXPECT_EQ(Write(0, 27, 1).SenseText(), "02/04/08");
    EXPECT_TRUE(Write(0, 27, 1).Ok());

    Modify([](DriveState& st) {
        st.faults.busyWrites = 1;
        st.faults.busyAsTargetStatus = true;
    });
    Outcome o = Write(27, 27, 1);
    EXPECT_EQ(o.status, SS_ERR);
    EXPECT_EQ(o.targStat, 0x08);  // BUSY, no sense data
    EXPECT_EQ(o.sense[0], 0);
    EXPECT_TRUE(Write(27, 27, 1).Ok());
}

// Routine sense for the next commands (of one operation code or any), a
// short answer reported as success, and one field of an answer replaced.
TEST(Faults, AnswersAlteredAsAsked) {
    Reset(MediumKind::CdR);
    ASSERT_TRUE(Write(0, 27, 1).Ok());
    Modify([](DriveState& st) {
        st.faults.senseKind = 1;
        st.faults.senseCount = 1;
        st.faults.senseOpcode = 0x52;
    });
    EXPECT_TRUE(Tur().Ok());  // another operation code answers as ever
    Outcome o;
    TrackInfo(1, &o);
    EXPECT_EQ(o.SenseText(), "06/29/00");
    TrackInfo(1, &o);
    EXPECT_TRUE(o.Ok());

    Modify([](DriveState& st) {
        st.faults.senseKind = 2;
        st.faults.senseCount = 2;
        st.faults.senseOpcode = 256;
    });
    EXPECT_EQ(Tur().SenseText(), "02/04/01");
    EXPECT_EQ(Tur().SenseText(), "02/04/01");
    EXPECT_TRUE(Tur().Ok());

    Modify([](DriveState& st) {
        st.faults.fieldOpcode = 0x52;
        st.faults.fieldOffset = 12;
        st.faults.fieldWidth = 4;
        st.faults.fieldValue = 0x7FFFFFF0;
        st.faults.fieldCount = 1;
    });
    EXPECT_EQ(Be32At(TrackInfo(1), 12), 0x7FFFFFF0u);
    EXPECT_EQ(Be32At(TrackInfo(1), 12), 27u);  // one answer only

    // Success without data: the caller's buffer keeps what it held.
    Modify([](DriveState& st) {
        st.faults.shortOpcode = 0x28;
        st.faults.shortBytes = 0;
        st.faults.shortCount = 1;
    });
    std::vector<uint8_t> data;
    EXPECT_TRUE(Read(0, 1, data).Ok());
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_TRUE(Read(0, 1, data).Ok());
    EXPECT_EQ(data[0], 1);
}

TEST(Faults, MediumErrorAtAnAddress) {
    Reset(MediumKind::CdR);
    Modify([](DriveState& st) { st.faults.mediumErrorLba = 40; });
    EXPECT_TRUE(Write(0, 27, 1).Ok());
    EXPECT_EQ(Write(27, 27, 1).SenseText(), "03/0C/00");
    EXPECT_EQ(Be32At(TrackInfo(1), 12), 27u);  // nothing of the failed write counts
}

TEST(Faults, ReadErrorsThatPassAfterSomeTries) {
    Reset(MediumKind::CdR);
    ASSERT_TRUE(Write(0, 27, 1).Ok());
    Modify([](DriveState& st) {
        st.faults.readErrorLba = 5;
        st.faults.readErrors = 2;
    });
    std::vector<uint8_t> data;
    EXPECT_TRUE(Read(0, 5, data).Ok());  // the sectors before it read
    // Longer reads over it keep failing; two reads of it alone wear it down.
    EXPECT_EQ(Read(4, 2, data).SenseText(), "03/11/00");
    EXPECT_EQ(Read(5, 1, data).SenseText(), "03/11/00");
    EXPECT_EQ(Read(4, 2, data).SenseText(), "03/11/00");
    EXPECT_EQ(Read(5, 1, data).SenseText(), "03/11/00");
    EXPECT_TRUE(Read(5, 1, data).Ok());
    EXPECT_TRUE(Read(4, 2, data).Ok());
}

TEST(Faults, NotReadyForAWhile) {
    Reset(MediumKind::CdR);
    Modify(
        [](DriveState& st) { st.faults.notReadyUntilMs = vorlane::vdrive::WallClockMs() + 400; });
    EXPECT_EQ(Tur().SenseText(), "02/04/01");
    uint8_t inq[36];
    EXPECT_TRUE(Aspi().Run({0x12, 0, 0, 0, 36, 0}, inq, 36, Dir::In).Ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(Tur().Ok());
}

uint32_t heldLeft = 99;

TEST(Faults, SlowCommandsAndASpinUpThatWearsDown) {
    Reset(MediumKind::CdR);
    auto took = [] {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(Tur().Ok());
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    Modify([](DriveState& st) {
        st.faults.delayMs = 100;
        st.faults.heldCommands = 1;
        st.faults.holdMs = 300;
    });
    EXPECT_GE(took(), 400);  // spinning up
    EXPECT_GE(took(), 100);
    Modify([](DriveState& st) { heldLeft = st.faults.heldCommands; });
    EXPECT_EQ(heldLeft, 0u);
    Modify([](DriveState& st) { st.faults = {}; });
}

TEST(Faults, CommandThatNeverCompletesUntilAborted) {
    Reset(MediumKind::CdR);
    Modify([](DriveState& st) { st.faults.hangOpcode = 256; });
    Outcome o = Aspi().Run({0x00, 0, 0, 0, 0, 0}, nullptr, 0, Dir::None, 0, 300);
    EXPECT_FALSE(o.signalled);
    EXPECT_EQ(o.status, SS_ABORTED);
    EXPECT_TRUE(Tur().Ok());
}

// A write that stalls at a sector, and the track the stopped recording
// leaves: open, incomplete, its next writable address after the last block
// written, as drives report an interrupted track.
TEST(Faults, StalledWriteLeavesAnOpenIncompleteTrack) {
    Reset(MediumKind::CdR);
    Modify([](DriveState& st) { st.faults.stallWriteLba = 40; });
    ASSERT_TRUE(Write(0, 27, 1).Ok());
    std::vector<uint8_t> block(27 * 2048, 2);
    Outcome o = Aspi().Run({0x2A, 0, 0, 0, 0, 27, 0, 0, 27, 0}, block.data(),
                           static_cast<uint32_t>(block.size()), Dir::Out, 0, 300);
    EXPECT_FALSE(o.signalled);
    static bool stalled = false;
    Modify([](DriveState& st) {
        stalled = st.faults.writeStalled;
        st.faults = {};
    });
    EXPECT_TRUE(stalled);
    const auto di = DiscInfo();
    EXPECT_EQ(di[2] & 0x03, 1);         // incomplete disc
    EXPECT_EQ((di[2] >> 2) & 0x03, 1);  // incomplete last session
    const auto ti = TrackInfo(1);
    EXPECT_EQ(ti[6] & 0x40, 0);      // not blank
    EXPECT_EQ(ti[7] & 0x03, 0x03);   // next writable and last recorded addresses valid
    EXPECT_EQ(Be32At(ti, 12), 27u);  // after the last block written
    EXPECT_EQ(Be32At(ti, 28), 26u);
}

TEST(Faults, MediumAbsentOrTrayOpen) {
    struct Case {
        void (*inject)(DriveState&);
        const char* sense;
    };
    const Case cases[] = {
        {[](DriveState& st) { st.faults.noMedium = true; }, "02/3A/01"},
        {[](DriveState& st) { st.trayOpen = true; }, "02/3A/02"},
        {[](DriveState& st) { vorlane::vdrive::RemoveMedium(st); }, "02/3A/01"},
    };
    for (const auto& c : cases) {
        Reset(MediumKind::DvdR);
        Modify(c.inject);
        EXPECT_EQ(Tur().SenseText(), c.sense);
        EXPECT_EQ(Write(0, 1, 0).SenseText(), c.sense);
        std::vector<uint8_t> cfg(16, 0);
        ASSERT_TRUE(
            Aspi().Run({0x46, 0x02, 0, 0, 0, 0, 0, 0, 16, 0}, cfg.data(), 16, Dir::In).Ok());
        EXPECT_EQ(cfg[7], 0);  // no current profile
    }
    // Closing the tray brings the medium back.
    Reset(MediumKind::DvdR);
    Modify([](DriveState& st) { st.trayOpen = true; });
    EXPECT_TRUE(Aspi().Run({0x1B, 0, 0, 0, 0x03, 0}).Ok());
    EXPECT_TRUE(Tur().Ok());
}

TEST(Faults, EjectIsRefusedWhileRemovalIsPrevented) {
    Reset(MediumKind::CdR);
    ASSERT_TRUE(Aspi().Run({0x1E, 0, 0, 0, 0x01, 0}).Ok());
    EXPECT_EQ(Aspi().Run({0x1B, 0, 0, 0, 0x02, 0}).SenseText(), "05/53/02");
    ASSERT_TRUE(Aspi().Run({0x1E, 0, 0, 0, 0x00, 0}).Ok());
    EXPECT_TRUE(Aspi().Run({0x1B, 0, 0, 0, 0x02, 0}).Ok());
    EXPECT_EQ(Tur().SenseText(), "02/3A/02");
}

}  // namespace
}  // namespace vdrive_test
