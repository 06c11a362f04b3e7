// WaitUntilReady: the polling steps, the DVD-RAM shortcut and the time budget.
#include <gtest/gtest.h>

#include <string>

#include "mock_transport.h"

namespace vorlane::test {
namespace {

// A drive that reports "not ready" (ASC 04h) to the first `notReadyCommands`
// commands and is ready afterwards; REQUEST SENSE reports the same state.
struct SlowDrive {
    int notReadyCommands = 0;
    int seen = 0;
    std::string ops;  // operation codes in order, two hex digits each

    uint8_t operator()(aspi::CommandBlock& b, uint8_t* d) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02X", b.CDB[0]);
        ops += hex;
        bool notReady = seen++ < notReadyCommands;
        if (b.CDB[0] == 0x03) {
            d[0] = 0x70;
            d[12] = notReady ? 0x04 : 0x00;
            return aspi::SS_COMP;
        }
        if (b.CDB[0] == 0x51 && !notReady) {
            d[0] = 0x00;
            d[1] = 0x20;
        }
        if (!notReady) return aspi::SS_COMP;
        PutSense(b, 0x02, 0x04, 0x07);
        return aspi::SS_ERR;
    }
};

class DiscTypeDevice : public RecordingDevice {
  public:
    uint16_t discType = 0;

  protected:
    uint16_t ReadyWaitDiscType() const override { return discType; }
};

class WaitReady : public ::testing::Test {
  protected:
    void SetUp() override {
        MockTransport::Install();
        MockTransport::Get().handler = std::ref(drive);
        SetSlowReadyDrive(false);
    }
    void TearDown() override { MockTransport::Uninstall(); }
    SlowDrive drive;
};

TEST_F(WaitReady, ReadyDrive) {
    DiscTypeDevice dev;
    EXPECT_TRUE(dev.WaitUntilReady(1000, 1));
    EXPECT_EQ(drive.ops, "5100");
    EXPECT_EQ(DiscInformation()[0], 0x20) << "length word in host order";
}

TEST_F(WaitReady, PollsDiscInformationWhileNotReady) {
    drive.notReadyCommands = 3;
    DiscTypeDevice dev;
    EXPECT_TRUE(dev.WaitUntilReady(1000, 1));
    EXPECT_EQ(drive.ops, "5151515100");
}

TEST_F(WaitReady, DvdRamSkipsDiscInformationAndEndsWithRequestSense) {
    drive.notReadyCommands = 2;
    DiscTypeDevice dev;
    dev.discType = 6;
    EXPECT_TRUE(dev.WaitUntilReady(1000, 1));
    EXPECT_EQ(drive.ops, "00000003");
}

TEST_F(WaitReady, GivesUpWhenTheBudgetWouldGoNegative) {
    drive.notReadyCommands = 1000;
    DiscTypeDevice dev;
    EXPECT_FALSE(dev.WaitUntilReady(50, 10));
    // 50 ms in steps of 10: the sixth step would leave -10.
    EXPECT_EQ(drive.ops, "515151515151");
}

TEST_F(WaitReady, RequestSenseStepHasItsOwnBudget) {
    drive.notReadyCommands = 1000;
    DiscTypeDevice dev;
    dev.discType = 6;
    EXPECT_FALSE(dev.WaitUntilReady(30, 10));
    EXPECT_EQ(drive.ops, "00000000");
}

TEST_F(WaitReady, LongReadyWaitModelsWaitFirst) {
    DiscTypeDevice dev;
    dev.LongReadyWait = true;
    drive.notReadyCommands = 0;
    // 1500 ms pass before the first TEST UNIT READY: with 1000 ms the drive is
    // never asked whether it is ready, and the first disc-information poll ends it.
    EXPECT_FALSE(dev.WaitUntilReady(1000, 1));
    EXPECT_EQ(drive.ops, "51");
}

}  // namespace
}  // namespace vorlane::test
