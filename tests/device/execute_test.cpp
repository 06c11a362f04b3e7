// ExecuteCommand: refusal without a drive, completion through the event, the
// one-shot failure trace line and the misaligned-buffer line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "device/operation_names.h"
#include "mock_transport.h"

namespace vorlane::test {
namespace {

class Execute : public ::testing::Test {
  protected:
    void SetUp() override { MockTransport::Install(); }
    void TearDown() override { MockTransport::Uninstall(); }
};

// Formats the low byte as two upper-case hex digits. The buffer of 4 holds both digits and the
// terminator.
std::string Hex2(unsigned v) {
    char b[4];
    std::snprintf(b, sizeof(b), "%02X", v & 0xFF);
    return b;
}

TEST_F(Execute, RefusedWithoutDriveOrTransport) {
    TSCSIDevice dev;
    MockTransport::Get().sent.clear();
    aspi::CommandBlock b{};
    b.Header.Flags = 0x40;
    b.CDBLen = 6;
    dev.LastError = "OLD";
    // No drive is selected here. The call returns kNotSent without writing the block, sends
    // nothing and still clears LastError.
    EXPECT_EQ(dev.ExecuteCommand(b, 5000), kNotSent);
    EXPECT_EQ(b.Header.Status, 0);
    EXPECT_EQ(b.Header.Command, 0) << "the block is not touched";
    EXPECT_EQ(dev.LastError, "");
    EXPECT_TRUE(MockTransport::Get().sent.empty());

    RecordingDevice selected;
    MockTransport::Uninstall();
    // After Uninstall even a selected device reports the transport as not initialized. Install is
    // called again so TearDown's Uninstall stays balanced.
    EXPECT_FALSE(selected.ASPIInitialized());
    EXPECT_EQ(selected.ExecuteCommand(b, 5000), kNotSent);
    MockTransport::Install();
}

TEST_F(Execute, WaitsForAnAsynchronousCompletion) {
    std::thread worker;
    // With signalEvents off, only the worker thread completes the request. It stores the status
    // and then writes an 8-byte count of 1 to the descriptor in PostProc.
    MockTransport::Get().signalEvents = false;
    MockTransport::Get().handler = [&](aspi::CommandBlock& b, uint8_t*) {
        // The worker holds a reference to the block, so it is joined before the test ends.
        worker = std::thread([&b] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::atomic_ref<uint8_t>(b.Header.Status).store(aspi::SS_COMP);
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(static_cast<int>(b.PostProc), &one, 8);
        });
        return aspi::SS_PENDING;
    };
    RecordingDevice dev;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(dev.TestUnitReady(5000));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    worker.join();
    // Finishing well under the 5000 ms limit, with no abort, shows the wait ends on the completion
    // signal.
    EXPECT_LT(ms, 5000);
    EXPECT_TRUE(MockTransport::Get().aborts.empty());
}

TEST_F(Execute, StaleSignalDoesNotEndTheNextWait) {
    // A completion signal that arrives for nothing (an earlier abandoned
    // request) must not make a pending request look finished.
    std::thread worker;
    MockTransport::Get().signalEvents = false;
    MockTransport::Get().handler = [&](aspi::CommandBlock& b, uint8_t*) {
        int fd = static_cast<int>(b.PostProc);
        uint64_t one = 1;
        // This first write arrives while the status is still pending. The wait must check the
        // status and keep waiting for the second signal.
        [[maybe_unused]] auto n = ::write(fd, &one, 8);  // stale
        worker = std::thread([&b, fd] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::atomic_ref<uint8_t>(b.Header.Status).store(aspi::SS_COMP);
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(fd, &one, 8);
        });
        return aspi::SS_PENDING;
    };
    RecordingDevice dev;
    EXPECT_TRUE(dev.TestUnitReady(5000));
    worker.join();
}

TEST_F(Execute, FailureTraceLineOfAFailedWrite) {
    MockTransport::Get().handler = [](aspi::CommandBlock& b, uint8_t*) {
        PutSense(b, 0x03, 0x0C, 0x00);
        return aspi::SS_ERR;
    };
    RecordingDevice dev;
    dev.SelectAddress(1, 0, 0);
    dev.CaptureLog();
    std::vector<uint8_t> data(65536);
    // Each byte is i * 7 truncated, so the dump's byte order is visible.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // Write10 puts LBA 1234h in CDB bytes 2-5 and the 32-block length in byte 8. Flags are 50h.
    EXPECT_FALSE(dev.Write10(0x1234, 32, data.data(), 65536, 0x50));
    EXPECT_EQ(dev.LastError, "MEDIUM ERROR (WRITE ERROR)");

    // The trace line holds the padded operation name, the opcode and {flags|CDB length}, then the
    // address and the buffer length as five hex digits (65536 = 10000h). CDB bytes 1-15 follow,
    // then the first 257 data bytes after " |", then the status and sense bytes.
    std::string expected = "<<< WRITE (10)             (2A) {50|0A} - 1:0:0 <04> [10000] ";
    const uint8_t cdb[16] = {0x2A, 0, 0, 0, 0x12, 0x34, 0, 0, 0x20};
    for (int i = 1; i < 16; ++i) expected += Hex2(cdb[i]) + " ";
    expected += " |";
    for (int j = 0; j < 257; ++j) expected += Hex2(data[j]) + " ";
    expected += "= 00 02 70 03 ASC:0C,ASQ:00 MEDIUM ERROR (WRITE ERROR)";
    ASSERT_EQ(dev.log.size(), 1u);
    EXPECT_EQ(dev.log[0].first, expected);
    EXPECT_EQ(dev.log[0].second, 0);
    EXPECT_TRUE(dev.FailureTraced);

    // Only the first command of the object is ever traced.
    EXPECT_FALSE(dev.Write10(0x1234, 32, data.data(), 65536, 0x50));
    EXPECT_EQ(dev.log.size(), 1u);
}

TEST_F(Execute, TraceOfAnUnnamedOperationAndAShortBuffer) {
    MockTransport::Get().handler = [](aspi::CommandBlock& b, uint8_t*) {
        // TargStat 08h is reported as TARGET BUSY.
        b.TargStat = 0x08;
        return aspi::SS_ERR;
    };
    RecordingDevice dev;
    dev.SelectAddress(0, 11, 2);
    dev.CaptureLog();
    // Four-byte alignment keeps the misaligned-buffer line out of this trace.
    alignas(4) uint8_t data[3] = {0xDE, 0xAD, 0x01};
    aspi::CommandBlock b{};
    b.Header.Flags = 0x48;
    b.CDBLen = 10;
    b.CDB[0] = 0x2C;
    b.CDB[1] = 0x1F;
    b.BufLen = 3;
    b.BufPointer = reinterpret_cast<uintptr_t>(data);
    EXPECT_EQ(dev.ExecuteCommand(b, 1000), 1);
    ASSERT_EQ(dev.log.size(), 1u);
    // 2Ch has no name in the table, so it is shown as hex. CDB byte 1 prints as 5F because
    // ExecuteCommand puts LUN 2 in bits 5-7 (0x1F | 2 << 5). Target 11 prints as B.
    std::string expected = "<<< 2C (2C) {48|0A} - 0:B:2 <04> [00003] 5F ";
    for (int i = 2; i < 16; ++i) expected += "00 ";
    expected += " |DE AD 01 = 00 08 00 00 ASC:00,ASQ:00 TARGET BUSY";
    EXPECT_EQ(dev.log[0].first, expected);
}

TEST_F(Execute, FirstCommandDecidesWhetherAnythingIsTraced) {
    struct Case {
        const char* name;
        uint8_t firstOp;
        uint8_t firstStatus;
        uint8_t asc, ascq;
        bool traced;
    } cases[] = {
        {"success uses the trace", 0x2A, aspi::SS_COMP, 0, 0, false},
        {"excluded operation", 0x5A, aspi::SS_ERR, 0x24, 0, false},
        {"excluded sense 04/08", 0x2A, aspi::SS_ERR, 0x04, 0x08, false},
        {"failed write", 0x2A, aspi::SS_ERR, 0x04, 0x07, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int n = 0;
        MockTransport::Get().handler = [&](aspi::CommandBlock& b, uint8_t*) {
            if (n++ > 0) {
                PutSense(b, 3, 0x11, 0);
                return aspi::SS_ERR;
            }
            if (c.firstStatus != aspi::SS_COMP) PutSense(b, 2, c.asc, c.ascq);
            return c.firstStatus;
        };
        RecordingDevice dev;
        dev.CaptureLog();
        aspi::CommandBlock b{};
        b.Header.Flags = 0x40;
        b.CDBLen = 10;
        b.CDB[0] = c.firstOp;
        dev.ExecuteCommand(b, 1000);
        EXPECT_EQ(dev.log.size(), c.traced ? 1u : 0u);
        // The first command sets FailureTraced whether or not it produced a line. A later failure
        // is therefore never traced.
        EXPECT_TRUE(dev.FailureTraced);
        uint8_t buf[2048];
        dev.Read10(0, 1, buf, 2048);  // a later failure is never traced
        EXPECT_EQ(dev.log.size(), c.traced ? 1u : 0u);
    }
}

TEST_F(Execute, MisalignedBufferIsReported) {
    alignas(8) static uint8_t area[64];
    for (bool fails : {false, true}) {
        MockTransport::Get().handler = [&](aspi::CommandBlock&, uint8_t*) {
            return fails ? aspi::SS_ERR : aspi::SS_COMP;
        };
        RecordingDevice dev;
        // FailureTraced is set up front, so a failing read adds no trace and the only line is the
        // alignment report.
        dev.FailureTraced = true;
        dev.CaptureLog();
        dev.Read10(0, 1, area + 2, 16);
        ASSERT_EQ(dev.log.size(), 1u);
        // The report is "aaaa" followed by the buffer's address in decimal, at level 0, whether or
        // not the command fails.
        EXPECT_EQ(dev.log[0].first, "aaaa" + std::to_string(reinterpret_cast<intptr_t>(area + 2)));
        EXPECT_EQ(dev.log[0].second, 0);
        dev.log.clear();
        // Offset 4 from an 8-aligned area is not reported, so a 4-byte boundary is enough.
        dev.Read10(0, 1, area + 4, 16);
        EXPECT_TRUE(dev.log.empty());
    }
}

// An operation code the drive does not know is not sent to it again (each
// refusal costs the kernel's error handling): the call fails at once with the
// same error, until another drive is addressed. Other refusals are asked again.
TEST_F(Execute, UnknownOperationCodeIsAskedOnce) {
    TSCSIDevice dev;
    // The address is set directly, without a selection, so no scan or identify commands are sent.
    dev.HaId = dev.Target = dev.Lun = 0;
    auto& m = MockTransport::Get();
    m.handler = [](aspi::CommandBlock& b, uint8_t*) -> uint8_t {
        if (b.CDB[0] != 0x52 && b.CDB[0] != 0x23) return aspi::SS_COMP;
        b.SenseArea[0] = 0x70;
        b.SenseArea[2] = 0x05;
        b.SenseArea[7] = 10;
        // 52h is refused with ASC 20h, and 23h with ASC 24h. Only the first of these marks the
        // operation as unknown.
        b.SenseArea[12] = b.CDB[0] == 0x52 ? 0x20 : 0x24;
        b.TargStat = 2;
        return aspi::SS_ERR;
    };
    auto sent = [&](uint8_t op) {
        int n = 0;
        for (const auto& c : m.sent) n += c.block.CDB[0] == op;
        return n;
    };
    EXPECT_FALSE(dev.ReadTrackInformation(1));
    const std::string error = dev.LastError;
    uint32_t blocks = 0, length = 0;
    for (int i = 0; i < 2; ++i) {
        // A successful command in between does not clear what was remembered about 52h.
        EXPECT_TRUE(dev.TestUnitReady(5000));
        EXPECT_FALSE(dev.ReadTrackInformation(1));
        EXPECT_EQ(dev.LastError, error);
        // The refused call keeps the first refusal's sense data and error text without sending
        // anything.
        EXPECT_EQ(dev.LastSense[12], 0x20);
        EXPECT_FALSE(dev.ReadFormatCapacities(blocks, length));
    }
    EXPECT_EQ(sent(0x52), 1);
    EXPECT_EQ(sent(0x23), 2) << "an invalid field is no unknown operation";
    // Changing only the target counts as another drive, so 52h is sent again.
    dev.Target = 1;
    EXPECT_FALSE(dev.ReadTrackInformation(1));
    EXPECT_EQ(sent(0x52), 2);
}

TEST(OperationNamesTable, NamesArePaddedAndOthersAreHex) {
    const auto& names = OperationNames();
    EXPECT_EQ(names[0x00], "TEST UNIT READY       ");
    EXPECT_EQ(names[0x4A], "GET EVENT/STATUS NOTIF");
    EXPECT_EQ(names[0xBF], "SEND DVD STRUCTURE    ");
    EXPECT_EQ(names[0x2C], "2C");
    EXPECT_EQ(names[0xFF], "FF");
    int named = 0;
    // Names are padded to 22 characters, while unnamed codes are two hex digits. 51 entries have
    // names.
    for (auto& n : names) named += n.size() == 22;
    EXPECT_EQ(named, 51);
}

}  // namespace
}  // namespace vorlane::test
