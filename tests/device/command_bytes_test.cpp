// Every command wrapper against a recording transport: CDB bytes, flags,
// transfer length and time limit, then the conversions some wrappers make.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device/byte_order.h"
#include "mock_transport.h"
#include "platform/datetime.h"

namespace vorlane::test {
namespace {

// One row of the wrapper table: the call to make and what the transport must then see. This covers
// the CDB bytes, the header flags, the buffer length and the time limit the device recorded.
struct WrapperCase {
    std::string name;
    std::function<void(TSCSIDevice&)> call;
    std::vector<uint8_t> cdb;  // CDBLen bytes
    uint8_t flags;
    uint32_t bufLen;
    int timeoutMs;
};

// Shared data buffer for the table calls. It is larger than the biggest transfer, Write10's 55296
// bytes.
uint8_t gData[70000];

// Flags follow one pattern: 0x40 alone when nothing moves, 0x48 when data comes in, 0x50 when data
// goes out. Multi-byte fields are big-endian. Read10 puts LBA 0x12345678 in bytes 2..5 and count
// 0x0102 in 7..8. SetCdSpeed(0, 0) sends 0xFFFF for both speeds. SetCdSpeed(7056, 1385) sends
// 0x1B90 and 0x0569. ModeSense10 with defaults ORs 0x80 into the page code, giving 0xAA. Its
// fourth argument, not its third, is the allocation length.
std::vector<WrapperCase> Cases() {
    return {
        {"TestUnitReady",
         [](TSCSIDevice& d) { d.TestUnitReady(5000); },
         {0x00, 0, 0, 0, 0, 0},
         0x40,
         0,
         5000},
        {"RezeroUnit",
         [](TSCSIDevice& d) { d.RezeroUnit(); },
         {0x01, 0, 0, 0, 0, 0},
         0x40,
         0,
         10000},
        {"RequestSense",
         [](TSCSIDevice& d) { d.RequestSense(gData, 40); },
         {0x03, 0, 0, 0, 0x28, 0},
         0x48,
         40,
         10000},
        {"FormatUnit",
         [](TSCSIDevice& d) { d.FormatUnit(0x11, gData, 12); },
         {0x04, 0x11, 0, 0, 0, 0},
         0x50,
         12,
         10000},
        {"Inquiry",
         [](TSCSIDevice& d) { d.Inquiry(); },
         {0x12, 0, 0, 0, 0x80, 0},
         0x48,
         128,
         10000},
        {"StartStopUnit eject",
         [](TSCSIDevice& d) { d.StartStopUnit(true); },
         {0x1B, 0, 0, 0, 0x02, 0},
         0x40,
         0,
         20000},
        {"StartStopUnit load",
         [](TSCSIDevice& d) { d.StartStopUnit(false); },
         {0x1B, 0, 0, 0, 0x03, 0},
         0x40,
         0,
         20000},
        {"PreventAllow prevent",
         [](TSCSIDevice& d) { d.PreventAllowMediumRemoval(false); },
         {0x1E, 0, 0, 0, 0x01, 0},
         0x40,
         0,
         10000},
        {"PreventAllow allow",
         [](TSCSIDevice& d) { d.PreventAllowMediumRemoval(true); },
         {0x1E, 0, 0, 0, 0x00, 0},
         0x40,
         0,
         10000},
        {"ReadFormatCapacities",
         [](TSCSIDevice& d) {
             // The outputs are unused; only the block sent matters here.
             uint32_t b, l;
             d.ReadFormatCapacities(b, l);
         },
         {0x23, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0},
         0x48,
         248,
         10000},
        {"ReadCapacity",
         [](TSCSIDevice& d) {
             uint32_t a, b;
             d.ReadCapacity(a, b);
         },
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0x48,
         8,
         10000},
        {"Read10",
         [](TSCSIDevice& d) { d.Read10(0x12345678, 0x0102, gData, 4096); },
         {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x01, 0x02, 0},
         0x48,
         4096,
         10000},
        {"Write10",
         [](TSCSIDevice& d) { d.Write10(0x00ABCDEF, 27, gData, 55296, 0x50); },
         {0x2A, 0, 0x00, 0xAB, 0xCD, 0xEF, 0, 0x00, 0x1B, 0},
         0x50,
         55296,
         120000},
        {"SynchronizeCache immed",
         [](TSCSIDevice& d) { d.SynchronizeCache(1800000, true); },
         {0x35, 0x02, 0, 0, 0, 0, 0, 0, 0, 0},
         0x40,
         0,
         1800000},
        {"SynchronizeCache",
         [](TSCSIDevice& d) { d.SynchronizeCache(30000, false); },
         {0x35, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
         0x40,
         0,
         30000},
        {"ReadTocPmaAtip ATIP msf",
         [](TSCSIDevice& d) { d.ReadTocPmaAtip(4, gData, 26, 0, true, 0); },
         {0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 0x1A, 0},
         0x48,
         26,
         10000},
        {"ReadTocPmaAtip track control",
         [](TSCSIDevice& d) { d.ReadTocPmaAtip(1, gData, 255, 0xAA, false, 0x80); },
         {0x43, 0x00, 0x01, 0, 0, 0, 0xAA, 0, 0xFF, 0x80},
         0x48,
         255,
         10000},
        {"GetConfiguration",
         [](TSCSIDevice& d) { d.GetConfiguration(2, 0x002A, gData, 114); },
         {0x46, 0x02, 0, 0x2A, 0, 0, 0, 0, 0x72, 0},
         0x48,
         114,
         30000},
        {"GetConfiguration wide feature and length",
         [](TSCSIDevice& d) { d.GetConfiguration(1, 0x0123, gData, 0x1FF); },
         {0x46, 0x01, 0, 0x23, 0, 0, 0, 0, 0xFF, 0},
         0x48,
         0x1FF,
         30000},
        {"ReadDiscInformation",
         [](TSCSIDevice& d) { d.ReadDiscInformation(gData, 56); },
         {0x51, 0, 0, 0, 0, 0, 0, 0, 0x38, 0},
         0x48,
         56,
         10000},
        {"ReadTrackInformation low byte",
         [](TSCSIDevice& d) { d.ReadTrackInformation(300); },
         {0x52, 0x01, 0, 0, 0, 0x2C, 0, 0, 0x28, 0},
         0x48,
         40,
         60000},
        {"ReserveTrack",
         [](TSCSIDevice& d) { d.ReserveTrack(0x01020304); },
         {0x53, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0},
         0x40,
         0,
         10000},
        {"SendOpcInformation",
         [](TSCSIDevice& d) { d.SendOpcInformation(); },
         {0x54, 0x01, 0, 0, 0, 0, 0, 0, 0, 0},
         0x40,
         0,
         150000},
        {"ModeSelect10",
         [](TSCSIDevice& d) { d.ModeSelect10(gData, 60); },
         {0x55, 0x10, 0, 0, 0, 0, 0, 0, 0x3C, 0},
         0x50,
         60,
         10000},
        {"ModeSense10 defaults",
         [](TSCSIDevice& d) { d.ModeSense10(0x2A, gData, 255, 255, true); },
         {0x5A, 0, 0xAA, 0, 0, 0, 0, 0x00, 0xFF, 0},
         0x48,
         255,
         20000},
        {"ModeSense10 current",
         [](TSCSIDevice& d) { d.ModeSense10(0x05, gData, 511, 512, false); },
         {0x5A, 0, 0x05, 0, 0, 0, 0, 0x02, 0x00, 0},
         0x48,
         512,
         20000},
        {"CloseTrackSession track immed",
         [](TSCSIDevice& d) { d.CloseTrackSession(true, true, false); },
         {0x5B, 0x01, 0x01, 0, 0, 0xFF, 0, 0, 0, 0},
         0x40,
         0,
         180000},
        {"CloseTrackSession session",
         [](TSCSIDevice& d) { d.CloseTrackSession(false, false, false); },
         {0x5B, 0x00, 0x02, 0, 0, 0x00, 0, 0, 0, 0},
         0x40,
         0,
         180000},
        {"CloseTrackSession special",
         [](TSCSIDevice& d) { d.CloseTrackSession(false, false, true); },
         {0x5B, 0x00, 0x05, 0, 0, 0x00, 0, 0, 0, 0},
         0x40,
         0,
         180000},
        {"CloseTrackSessionRaw",
         [](TSCSIDevice& d) { d.CloseTrackSessionRaw(true, 3, 4, 5, 6); },
         {0x5B, 0x01, 0x03, 0x04, 0x05, 0x06, 0, 0, 0, 0},
         0x40,
         0,
         180000},
        {"ReadBufferCapacity",
         [](TSCSIDevice& d) {
             uint32_t a, b;
             d.ReadBufferCapacity(a, b);
         },
         {0x5C, 0, 0, 0, 0, 0, 0, 0, 0x20, 0},
         0x48,
         32,
         10000},
        {"SendCueSheet",
         [](TSCSIDevice& d) { d.SendCueSheet(gData, 0x0123); },
         {0x5D, 0, 0, 0, 0, 0, 0, 0x01, 0x23, 0},
         0x50,
         0x123,
         30000},
        {"SetStreaming",
         [](TSCSIDevice& d) { d.SetStreaming(gData, 28); },
         {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x1C, 0},
         0x50,
         28,
         10000},
        {"SetCdSpeed maximum",
         [](TSCSIDevice& d) { d.SetCdSpeed(0, 0); },
         {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
         0x40,
         0,
         10000},
        {"SetCdSpeed values",
         [](TSCSIDevice& d) { d.SetCdSpeed(7056, 1385); },
         {0xBB, 0, 0x1B, 0x90, 0x05, 0x69, 0, 0, 0, 0, 0, 0},
         0x40,
         0,
         10000},
        {"SendDvdStructure",
         [](TSCSIDevice& d) { d.SendDvdStructure(0x0F, gData, 22); },
         {0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0x00, 0x16, 0, 0},
         0x50,
         22,
         10000},
        {"SetWriteSpeed",
         [](TSCSIDevice& d) {
             // ReadSpeed set beforehand lands in CDB bytes 2-3 (4234 = 0x108A). The requested
             // write speed goes to bytes 4-5 (2822 = 0x0B06).
             d.ReadSpeed = 4234;
             d.SetWriteSpeed(2822);
         },
         {0xBB, 0, 0x10, 0x8A, 0x0B, 0x06, 0, 0, 0, 0, 0, 0},
         0x40,
         0,
         10000},
    };
}

// The mock transport is installed per test, so every command a device sends is recorded, not sent
// to hardware.
class CommandBytes : public ::testing::Test {
  protected:
    void SetUp() override { MockTransport::Install(); }
    void TearDown() override { MockTransport::Uninstall(); }
};

// Each case runs on a fresh device and must send exactly one block. The CDB is compared over all
// 16 bytes, so bytes past CDBLen must stay zero. BufPointer must be null exactly when no data
// moves.
TEST_F(CommandBytes, EveryWrapperSendsItsBlock) {
    for (const WrapperCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The mock is installed once per test, not per case, so earlier cases' blocks must be
        // cleared.
        MockTransport::Get().sent.clear();
        RecordingDevice dev;
        c.call(dev);
        auto& sent = MockTransport::Get().sent;
        ASSERT_EQ(sent.size(), 1u);
        const aspi::CommandBlock& b = sent[0].block;
        EXPECT_EQ(b.Header.Command, aspi::SC_EXEC_SCSI_CMD);
        EXPECT_EQ(b.Header.Flags, c.flags);
        EXPECT_EQ(b.CDBLen, c.cdb.size());
        EXPECT_EQ(b.BufLen, c.bufLen);
        EXPECT_EQ(b.BufPointer == 0, c.bufLen == 0);
        EXPECT_EQ(b.SenseLen, 24);
        std::vector<uint8_t> cdb(b.CDB, b.CDB + 16);
        std::vector<uint8_t> expected = c.cdb;
        expected.resize(16, 0);
        EXPECT_EQ(cdb, expected);
        ASSERT_EQ(dev.timeouts.size(), 1u);
        EXPECT_EQ(dev.timeouts[0], c.timeoutMs);
        EXPECT_NE(uint64_t{b.PostProc}, 0u) << "every command asks for completion notification";
    }
}

// SelectAddress(2, 3, 5) puts LUN 5 into bits 5-7 of CDB byte 1 (5 << 5 = 0xA0). That is ORed with
// the immediate bit 0x02 to give 0xA2. The adapter, target and LUN also fill the block's address
// fields.
TEST_F(CommandBytes, LunGoesIntoTheTopBitsOfCdbByteOne) {
    RecordingDevice dev;
    dev.SelectAddress(2, 3, 5);
    dev.SynchronizeCache(30000, true);
    const aspi::CommandBlock& b = MockTransport::Get().sent.at(0).block;
    EXPECT_EQ(b.CDB[1], 0xA2);
    EXPECT_EQ(b.Header.HaId, 2);
    EXPECT_EQ(b.Target, 3);
    EXPECT_EQ(b.Lun, 5);
}

// Data going out is copied into the shared transfer buffer, and the block points at that buffer
// rather than at the caller's array.
TEST_F(CommandBytes, DataOutCarriesTheCallersBytes) {
    RecordingDevice dev;
    uint8_t page[60];
    for (int i = 0; i < 60; ++i) page[i] = static_cast<uint8_t>(i * 3);
    dev.ModeSelect10(page, 60);
    EXPECT_EQ(MockTransport::Get().sent.at(0).dataOut, std::vector<uint8_t>(page, page + 60));
    EXPECT_EQ(uint64_t{MockTransport::Get().sent.at(0).block.BufPointer},
              reinterpret_cast<uintptr_t>(TransferBuffer()));
}

// The timestamp goes as DVD structure format 0x0F with 22 bytes. That is an 8-byte header whose
// length field is 0x0014 = 22 - 2, then 14 ASCII digits of year, month, day, hour, minute and
// second.
TEST_F(CommandBytes, DvdTimestampParameterList) {
    RecordingDevice dev;
    DateParts p;
    p.year = 2026;
    p.month = 3;
    p.day = 7;
    p.hour = 9;
    p.minute = 5;
    p.second = 4;
    ASSERT_TRUE(dev.SendDvdTimestamp(EncodeDateTime(p)));
    const SentCommand& s = MockTransport::Get().sent.at(0);
    EXPECT_EQ(s.block.CDB[0], 0xBF);
    EXPECT_EQ(s.block.CDB[7], 0x0F);
    EXPECT_EQ(s.block.CDB[9], 22);
    ASSERT_EQ(s.dataOut.size(), 22u);
    std::vector<uint8_t> head(s.dataOut.begin(), s.dataOut.begin() + 8);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x00, 0x14, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(s.dataOut.begin() + 8, s.dataOut.end()), "20260307090504");
}

// The allocation length field holds one byte, so 300 is refused before anything reaches the
// transport, and LastError says why.
TEST_F(CommandBytes, TocLengthAbove255IsRefusedBeforeSending) {
    RecordingDevice dev;
    uint8_t buf[300];
    EXPECT_FALSE(dev.ReadTocPmaAtip(0, buf, 300, 0, false, 0));
    EXPECT_TRUE(MockTransport::Get().sent.empty());
    EXPECT_FALSE(dev.LastError.empty());
}

// The handler records the flag as each command sees it. Eject and allow run with the flag forced
// true even though it was set false, and it reads false again afterwards. Prevent runs with it
// false, as left.
TEST_F(CommandBytes, CloseAfterCommandAroundLoadAndLock) {
    std::vector<bool> during;
    MockTransport::Get().handler = [&](aspi::CommandBlock&, uint8_t*) {
        during.push_back(CloseAfterCommand());
        return aspi::SS_COMP;
    };
    RecordingDevice dev;
    SetCloseAfterCommand(false);
    dev.StartStopUnit(true);
    EXPECT_FALSE(CloseAfterCommand());
    dev.PreventAllowMediumRemoval(false);  // prevent: flag left as it is during the command
    dev.PreventAllowMediumRemoval(true);
    EXPECT_FALSE(CloseAfterCommand());
    EXPECT_EQ(during, (std::vector<bool>{true, false, true}));
    // Sets the flag back to true so that later tests do not start with it false.
    SetCloseAfterCommand(true);
}

// A plain device with no address selected never sends the block and reports failure. A selected
// device with the mock's default answer succeeds.
TEST_F(CommandBytes, Write10WithoutADriveIsNoSuccess) {
    TSCSIDevice dev;  // nothing selected: the block is never sent
    uint8_t buf[2048] = {};
    EXPECT_FALSE(dev.Write10(0, 1, buf, sizeof(buf), 0x50));
    RecordingDevice selected;
    EXPECT_TRUE(selected.Write10(0, 1, buf, sizeof(buf), 0x50));
}

// --- Conversions ---

TEST_F(CommandBytes, ReadTrackInformationTurnsFieldsToHostOrder) {
    // Fills the 40 answer bytes with 1..40 so each field's byte order can be checked. The 16-bit
    // field at 0 reads 0x0102 and each 32-bit field at 8..28 reads from bytes at+1..at+4, for
    // example 0x090A0B0C at 8. Bytes outside those fields keep their sent values.
    MockTransport::Get().handler = [](aspi::CommandBlock&, uint8_t* d) {
        for (int i = 0; i < 40; ++i) d[i] = static_cast<uint8_t>(i + 1);
        return aspi::SS_COMP;
    };
    RecordingDevice dev;
    ASSERT_TRUE(dev.ReadTrackInformation(1));
    EXPECT_EQ(GetHost16(dev.TrackInfo), 0x0102);
    EXPECT_EQ(dev.TrackInfo[2], 3);  // other bytes as sent
    for (int at : {8, 12, 16, 20, 24, 28})
        EXPECT_EQ(GetHost32(dev.TrackInfo + at),
                  uint32_t((at + 1) << 24 | (at + 2) << 16 | (at + 3) << 8 | (at + 4)));
    EXPECT_EQ(dev.TrackInfo[32], 33);

    // A failed command with sense 5/24 makes the call return false and leaves all 40 bytes of
    // TrackInfo zero.
    MockTransport::Get().handler = [](aspi::CommandBlock& b, uint8_t*) {
        PutSense(b, 5, 0x24, 0);
        return aspi::SS_ERR;
    };
    EXPECT_FALSE(dev.ReadTrackInformation(1));
    EXPECT_EQ(std::vector<uint8_t>(dev.TrackInfo, dev.TrackInfo + 40), std::vector<uint8_t>(40, 0));
}

// The LBA and block length are written only after success. On failure the caller's 7 and 9 stay as
// they were.
TEST_F(CommandBytes, ReadCapacityOutputsOnlyOnSuccess) {
    MockTransport::Get().handler = [](aspi::CommandBlock&, uint8_t* d) {
        PutBE32(d, 359846);
        PutBE32(d + 4, 2048);
        return aspi::SS_COMP;
    };
    RecordingDevice dev;
    uint32_t lba = 7, len = 9;
    ASSERT_TRUE(dev.ReadCapacity(lba, len));
    EXPECT_EQ(lba, 359846u);
    EXPECT_EQ(len, 2048u);
    MockTransport::Get().handler = [](aspi::CommandBlock&, uint8_t*) { return aspi::SS_ERR; };
    lba = 7;
    len = 9;
    EXPECT_FALSE(dev.ReadCapacity(lba, len));
    EXPECT_EQ(lba, 7u);
    EXPECT_EQ(len, 9u);
}

// Size is read at offset 4 and free space at 8. A free value of 0xFFFFFFFF is passed out as is,
// but DeviceFreeBufferSize then takes the buffer size (2 MiB). After a failure,
// DeviceFreeBufferSize becomes 0 while the free output keeps its last value, 12345.
TEST_F(CommandBytes, ReadBufferCapacityAndItsFields) {
    uint32_t blank = 0xFFFFFFFF;
    MockTransport::Get().handler = [&](aspi::CommandBlock&, uint8_t* d) {
        PutBE32(d + 4, 2 * 1024 * 1024);
        PutBE32(d + 8, blank);
        return aspi::SS_COMP;
    };
    RecordingDevice dev;
    uint32_t size = 0, free = 0;
    ASSERT_TRUE(dev.ReadBufferCapacity(size, free));
    EXPECT_EQ(size, 2u * 1024 * 1024);
    EXPECT_EQ(free, 0xFFFFFFFFu);
    EXPECT_EQ(dev.DeviceBufferSize, size);
    EXPECT_EQ(dev.DeviceFreeBufferSize, dev.DeviceBufferSize);
    blank = 12345;
    ASSERT_TRUE(dev.ReadBufferCapacity(size, free));
    EXPECT_EQ(dev.DeviceFreeBufferSize, 12345u);
    MockTransport::Get().handler = [](aspi::CommandBlock&, uint8_t*) { return aspi::SS_ERR; };
    EXPECT_FALSE(dev.ReadBufferCapacity(size, free));
    EXPECT_EQ(dev.DeviceFreeBufferSize, 0u);
    EXPECT_EQ(free, 12345u);
}

// Each answer has three descriptors with block counts 111, 222 and 333, so the expected count
// shows which descriptor was chosen. The top byte of each type word differs by case; 0x98 and 0x94
// are format types 0x26 and 0x25 shifted left by 2. The block length reported is 2048 in every
// case.
TEST_F(CommandBytes, ReadFormatCapacitiesChoosesTheDescriptor) {
    struct Case {
        uint32_t type1, type2, type3;
        uint32_t expected;
    } cases[] = {
        {0x00000800, 0x00000800, 0x00000800, 111}, {0x02000800, 0x00000800, 0x00000800, 222},
        {0x02000800, 0x98000000, 0x00000800, 222}, {0x02000800, 0x94000800, 0x00000800, 333},
        {0x02000800, 0x94000800, 0x01000800, 111},
    };
    RecordingDevice dev;
    for (const Case& c : cases) {
        MockTransport::Get().handler = [&](aspi::CommandBlock&, uint8_t* d) {
            uint32_t types[3] = {c.type1, c.type2, c.type3};
            d[3] = 24;  // capacity list length: three descriptors
            for (int n = 0; n < 3; ++n) {
                PutBE32(d + 4 + 8 * n, 111u * (n + 1));
                PutBE32(d + 8 + 8 * n, types[n]);
            }
            return aspi::SS_COMP;
        };
        uint32_t blocks = 0, length = 0;
        ASSERT_TRUE(dev.ReadFormatCapacities(blocks, length));
        EXPECT_EQ(blocks, c.expected) << std::hex << c.type1 << " " << c.type2 << " " << c.type3;
        EXPECT_EQ(length, 2048u);
    }
}

// What a command moved is what counts: a drive or bridge that moves fewer
// bytes than asked and reports success leaves the rest unread, not filled
// with an earlier answer or taken for data.
TEST_F(CommandBytes, ShortTransfersAreNotTakenForAnswers) {
    // With residuals on, the mock reports as moved only the byte count in m.moved, whatever was
    // asked. Each call must then judge success by what arrived. Track information needs 28 bytes,
    // disc information 34, READ (10) every requested byte and READ CAPACITY all 8. On success
    // LastTransferred equals the bytes moved.
    MockTransport& m = MockTransport::Get();
    m.residuals = true;
    m.handler = [](aspi::CommandBlock& b, uint8_t* d) {
        if (d) std::memset(d, 0x11, b.BufLen);  // what the mock "moves" is cut by the residual
        // 0x52 and 0x51 are the opcodes of the track and disc information wrappers in the table
        // above. Their answers get only the declared length, so the size check rests on bytes
        // moved alone.
        if (d && b.CDB[0] == 0x52) {
            std::memset(d, 0, b.BufLen);
            d[1] = 34;  // data length of a full track information answer
        }
        if (d && b.CDB[0] == 0x51) {
            std::memset(d, 0, b.BufLen);
            d[1] = 32;
        }
        return aspi::SS_COMP;
    };
    struct Case {
        const char* name;
        uint32_t moved;
        bool expected;
        std::function<bool(RecordingDevice&)> call;
    };
    // Static so that the capture-less lambdas in the table can refer to it.
    static uint8_t sector[4096];
    const Case cases[] = {
        {"track information, 20 bytes", 20, false,
         [](auto& d) { return d.ReadTrackInformation(1); }},
        {"track information, 28 bytes", 28, true,
         [](auto& d) { return d.ReadTrackInformation(1); }},
        {"disc information, 6 bytes", 6, false, [](auto& d) { return d.RefreshDiscInformation(); }},
        {"disc information, 34 bytes", 34, true,
         [](auto& d) { return d.RefreshDiscInformation(); }},
        {"READ (10) without data", 0, false, [](auto& d) { return d.Read10(16, 1, sector, 2048); }},
        {"READ (10) of one of two sectors", 2048, false,
         [](auto& d) { return d.Read10(16, 2, sector, 4096); }},
        {"READ (10) whole", 4096, true, [](auto& d) { return d.Read10(16, 2, sector, 4096); }},
        {"READ CAPACITY, 4 bytes", 4, false,
         [](auto& d) {
             uint32_t a, b;
             return d.ReadCapacity(a, b);
         }},
    };
    for (const Case& c : cases) {
        RecordingDevice dev;
        m.moved = c.moved;
        EXPECT_EQ(c.call(dev), c.expected) << c.name;
        if (c.expected) {
            EXPECT_EQ(dev.LastTransferred, c.moved) << c.name;
        }
    }

    // MODE SENSE: the bytes after the 10 moved stay cleared, whatever the
    // shared transfer buffer held before.
    RecordingDevice dev;
    // Fills the shared buffer with 0xEE first. That way any byte past the 10 moved that came from
    // an earlier answer would show as 0xEE, not 0.
    std::memset(TransferBuffer(), 0xEE, 300);
    m.moved = 10;
    uint8_t buf[300];
    ASSERT_TRUE(dev.ModeSense10(0x2A, buf, 299, 128, false));
    EXPECT_EQ(buf[9], 0x11);
    EXPECT_EQ(buf[10], 0);
    EXPECT_EQ(buf[127], 0);
}

// On failure, buf[0..99] is cleared and byte 100 is left untouched, so the clear runs through the
// index given as the third argument. On success 128 bytes are copied, the transfer length, and
// byte 128 is left untouched.
TEST_F(CommandBytes, ModeSenseClearsThenCopies) {
    RecordingDevice dev;
    uint8_t buf[300];
    std::memset(buf, 0xEE, sizeof(buf));
    MockTransport::Get().handler = [](aspi::CommandBlock&, uint8_t*) { return aspi::SS_ERR; };
    EXPECT_FALSE(dev.ModeSense10(0x2A, buf, 99, 128, false));
    EXPECT_EQ(buf[99], 0);
    EXPECT_EQ(buf[100], 0xEE);
    MockTransport::Get().handler = [](aspi::CommandBlock& b, uint8_t* d) {
        for (uint32_t i = 0; i < b.BufLen; ++i) d[i] = static_cast<uint8_t>(i);
        return aspi::SS_COMP;
    };
    EXPECT_TRUE(dev.ModeSense10(0x2A, buf, 99, 128, false));
    EXPECT_EQ(buf[127], 127);
    EXPECT_EQ(buf[128], 0xEE);
}

// MsfToLba(0, 79, 59, 74) = 355500 + 4425 + 74 = 359999. The first argument is worth 60 minutes of
// 4500 frames, so 1 gives 270000.
TEST(ByteOrder, Helpers) {
    EXPECT_EQ(SwapWord(0x1234), 0x3412);
    EXPECT_EQ(SwapDword(0x12345678u), 0x78563412u);
    uint32_t v = 0x11223344, out = 0;
    ReverseCopy(&v, &out, 4);
    EXPECT_EQ(out, 0x44332211u);
    EXPECT_EQ(MsfToLba(0, 79, 59, 74), 79 * 4500 + 59 * 75 + 74);
    EXPECT_EQ(MsfToLba(1, 0, 0, 0), 270000);
}

}  // namespace
}  // namespace vorlane::test
