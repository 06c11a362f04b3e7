// The plug-in's entry points: request records, asynchronous completion, abort.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "aspi_client.h"
#include "vdrive/drive.h"
#include "vdrive/medium.h"
#include "vdrive/store.h"

namespace vdrive_test {
namespace {

using namespace vorlane::aspi;
using vorlane::vdrive::MediumKind;

// Each test starts from a blank CD-R on the shared drive. aspi is the process-wide client, so
// nothing else is reset between tests.
class PluginTest : public ::testing::Test {
  protected:
    void SetUp() override { Reset(MediumKind::CdR); }
    AspiClient& aspi = AspiClient::Instance();
};

// Adapter 0 answers the inquiry with one adapter. Asking for adapter 1 gives SS_INVALID_HA, yet
// HaCount still reads 1. Peripheral device type 0x05 is the SCSI CD/DVD class. Target 1 is absent
// unless its directory exists. Disk info gives SS_ERR and the unknown command 0x05 gives
// SS_INVALID_CMD.
TEST_F(PluginTest, ReportsOneAdapterWithTheDriveOnTargetZero) {
    EXPECT_EQ(aspi.SupportInfo(), 0x0101u);

    HostAdapterInquiryRecord ha{};
    ha.Header.Command = SC_HA_INQUIRY;
    EXPECT_EQ(aspi.Send(&ha), SS_COMP);
    EXPECT_EQ(ha.Header.Status, SS_COMP);
    EXPECT_EQ(ha.HaCount, 1);
    ha = {};
    ha.Header.Command = SC_HA_INQUIRY;
    ha.Header.HaId = 1;
    EXPECT_EQ(aspi.Send(&ha), SS_INVALID_HA);
    EXPECT_EQ(ha.HaCount, 1);

    DeviceTypeRecord dt{};
    dt.Header.Command = SC_GET_DEV_TYPE;
    EXPECT_EQ(aspi.Send(&dt), SS_COMP);
    EXPECT_EQ(dt.DeviceType, 0x05);
    dt = {};
    dt.Header.Command = SC_GET_DEV_TYPE;
    dt.Target = 1;  // not declared in this directory
    EXPECT_EQ(aspi.Send(&dt), SS_NO_DEVICE);

    DiskInfoRecord di{};
    di.Header.Command = SC_GET_DISK_INFO;
    EXPECT_EQ(aspi.Send(&di), SS_ERR);

    RequestHeader other{};
    other.Command = 0x05;
    EXPECT_EQ(aspi.Send(&other), SS_INVALID_CMD);
}

// With SRB_EVENT_NOTIFY, Send returns SS_PENDING and a worker finishes later, signalling the
// eventfd carried in PostProc. A count of 1 means one signal by the time of the read. Status is
// loaded with acquire order before the data is checked. The allocation length is 0x80 (128);
// vendor is bytes 8–15 and product 16–31.
TEST_F(PluginTest, InquiryCompletesAsynchronouslyAndSignalsTheEventOnce) {
    uint8_t data[128] = {};
    CommandBlock b{};
    b.Header.Command = SC_EXEC_SCSI_CMD;
    b.Header.Flags = SRB_EVENT_NOTIFY | SRB_DIR_IN;
    b.BufLen = sizeof data;
    b.BufPointer = reinterpret_cast<uintptr_t>(data);
    b.CDBLen = 6;
    uint8_t cdb[6] = {0x12, 0, 0, 0, 0x80, 0};
    std::memcpy(b.CDB, cdb, 6);
    int fd = eventfd(0, EFD_CLOEXEC);
    b.PostProc = static_cast<uint64_t>(fd);
    EXPECT_EQ(aspi.Send(&b), SS_PENDING);
    eventfd_t count = 0;
    ASSERT_EQ(eventfd_read(fd, &count), 0);  // blocks until the worker signals
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(__atomic_load_n(&b.Header.Status, __ATOMIC_ACQUIRE), SS_COMP);
    close(fd);
    EXPECT_EQ(data[0], 0x05);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 8), "VORLANE ");
    EXPECT_NE(std::string(reinterpret_cast<char*>(data + 16), 16).find("VIRTUAL"),
              std::string::npos);
}

// The checks build on one record: an empty CDB, then a length of 512 with no buffer address, then
// target 5. A null request pointer gives SS_ERR.
TEST_F(PluginTest, RefusesMalformedRequests) {
    CommandBlock b{};
    b.Header.Command = SC_EXEC_SCSI_CMD;
    b.CDBLen = 0;
    EXPECT_EQ(aspi.Send(&b), SS_INVALID_SRB);
    b.CDBLen = 10;
    b.BufLen = 512;  // no buffer address
    EXPECT_EQ(aspi.Send(&b), SS_INVALID_SRB);
    b.BufLen = 0;
    b.Target = 5;
    EXPECT_EQ(aspi.Send(&b), SS_NO_DEVICE);
    EXPECT_EQ(aspi.Send(nullptr), SS_ERR);
}

// An unknown operation ends in CHECK CONDITION (target status 0x02) with fixed-format sense,
// response code 0x70. The additional length 10 plus the 8 header bytes gives 18.
TEST_F(PluginTest, UnknownOperationGivesFixedFormatSense) {
    Outcome o = aspi.Run({0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(o.status, SS_ERR);
    EXPECT_EQ(o.targStat, 0x02);
    EXPECT_EQ(o.sense[0], 0x70);
    EXPECT_EQ(o.sense[7], 10);  // additional length of an 18-byte record
    EXPECT_EQ(o.SenseText(), "05/20/00");

    // REQUEST SENSE returns the same record once, then no sense.
    uint8_t s[18] = {};
    // In REQUEST SENSE data the sense key is byte 2 and the ASC is byte 12. The second request
    // finds ASC 0, so the pending sense was consumed.
    EXPECT_TRUE(aspi.Run({0x03, 0, 0, 0, 18, 0}, s, 18, Dir::In).Ok());
    EXPECT_EQ(s[2], 0x05);
    EXPECT_EQ(s[12], 0x20);
    EXPECT_TRUE(aspi.Run({0x03, 0, 0, 0, 18, 0}, s, 18, Dir::In).Ok());
    EXPECT_EQ(s[12], 0x00);
}

// The zeroed CDB makes this TEST UNIT READY, the operation the fault hangs. The eventfd is
// non-blocking, so the read below fails instead of waiting when no signal came. After 200 ms the
// request must still be pending.
TEST_F(PluginTest, AbortWithdrawsAHangingRequestAndLeavesItAlone) {
    Modify([](vorlane::vdrive::DriveState& st) { st.faults.hangOpcode = 0x00; });
    CommandBlock b{};
    b.Header.Command = SC_EXEC_SCSI_CMD;
    b.Header.Flags = SRB_EVENT_NOTIFY;
    b.CDBLen = 6;  // TEST UNIT READY
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    b.PostProc = static_cast<uint64_t>(fd);
    ASSERT_EQ(aspi.Send(&b), SS_PENDING);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(__atomic_load_n(&b.Header.Status, __ATOMIC_ACQUIRE), SS_PENDING);

    // The abort names the hanging request by its address. After it completes, the request's status
    // is SS_ABORTED and its event was never signalled.
    AbortRecord a{};
    a.Header.Command = SC_ABORT_SRB;
    a.Request = reinterpret_cast<uintptr_t>(&b);
    EXPECT_EQ(aspi.Send(&a), SS_COMP);
    EXPECT_EQ(b.Header.Status, SS_ABORTED);
    eventfd_t v = 0;
    EXPECT_NE(eventfd_read(fd, &v), 0);  // never signalled
    close(fd);

    // The fault was one-shot and the worker is free for the next request.
    EXPECT_TRUE(aspi.Run({0x00, 0, 0, 0, 0, 0}).Ok());
    // Aborting a request that is not known fails.
    EXPECT_EQ(aspi.Send(&a), SS_ABORT_FAIL);
}

// Opening a drive with index 1 in DriveDir(PluginDir(), 1) creates target 1; the directory
// outlives the object. Target 1 must report a product other than "VIRTUAL RECORDER". Write goes to
// target 0, so target 1's next writable address stays 0.
TEST_F(PluginTest, SecondDriveAppearsOnTargetOneWhenDeclared) {
    {
        vorlane::vdrive::VirtualDrive second(vorlane::vdrive::DriveDir(PluginDir(), 1), 1);
        std::string error;
        ASSERT_TRUE(second.Open(&error)) << error;
    }
    DeviceTypeRecord dt{};
    dt.Header.Command = SC_GET_DEV_TYPE;
    dt.Target = 1;
    EXPECT_EQ(aspi.Send(&dt), SS_COMP);
    uint8_t data[36] = {};
    ASSERT_TRUE(aspi.Run({0x12, 0, 0, 0, 36, 0}, data, 36, Dir::In, 1).Ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 8), "VORLANE ");
    EXPECT_NE(std::string(reinterpret_cast<char*>(data + 16), 16), "VIRTUAL RECORDER");
    // Each drive has its own disc.
    ASSERT_TRUE(Write(0, 27, 1).Ok());
    std::vector<uint8_t> ti(40);
    ASSERT_TRUE(aspi.Run({0x52, 1, 0, 0, 0, 1, 0, 0, 40, 0}, ti.data(), 40, Dir::In, 1).Ok());
    EXPECT_EQ(Be32At(ti, 12), 0u);
}

}  // namespace
}  // namespace vdrive_test
