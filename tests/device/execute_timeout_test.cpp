// A request that never completes: the wait of at least 10 s runs out, the
// request is withdrawn and reported as a time-out. Once against the recording
// transport, once against the virtual recorder's injected hang.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "mock_transport.h"

namespace vorlane::test {
namespace {

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// The handler always answers pending and never signals, so the wait can only end by running out.
TEST(ExecuteTimeout, StuckRequestIsAbortedAfterTheMinimumWait) {
    MockTransport::Install();
    MockTransport::Get().handler = [](aspi::CommandBlock&, uint8_t*) { return aspi::SS_PENDING; };
    RecordingDevice dev;
    dev.SelectAddress(3, 1, 0);
    dev.CaptureLog();
    aspi::CommandBlock b{};
    b.Header.Flags = 0x40;
    b.CDBLen = 6;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dev.ExecuteCommand(b, 5000), 1);
    auto ms = MsSince(start);
    // The request asked for 5000 ms but waited at least 10 s, the minimum wait.
    EXPECT_GE(ms, 10000);
    EXPECT_LT(ms, 15000);
    EXPECT_EQ(b.Header.Status, aspi::SS_ERR);
    // A time-out comes back as SS_ERR with HaStat 09h and an empty LastError.
    EXPECT_EQ(b.HaStat, 0x09);
    EXPECT_EQ(dev.LastError, "");
    ASSERT_EQ(MockTransport::Get().aborts.size(), 1u);
    const aspi::AbortRecord& a = MockTransport::Get().aborts[0];
    EXPECT_EQ(a.Header.Command, aspi::SC_ABORT_SRB);
    EXPECT_EQ(a.Header.HaId, 3);
    // The single abort names adapter 3 and points at the block that was sent.
    EXPECT_EQ(uint64_t{a.Request}, reinterpret_cast<uintptr_t>(&b));
    EXPECT_TRUE(dev.log.empty()) << "a time-out is not traced";
    MockTransport::Uninstall();
}

TEST(ExecuteTimeout, HangingCommandOfTheVirtualRecorderIsAborted) {
    struct stat st {};
    // The test is skipped unless both the plugin and the tool have been built.
    if (::stat(VORLANE_PLUGIN_PATH, &st) != 0 || ::stat(VORLANE_VDRIVE_TOOL, &st) != 0)
        GTEST_SKIP() << "virtual recorder not built";
    char tmpl[] = "/tmp/vorlane-device-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    ::setenv("VORLANE_VDRIVE_DIR", dir.c_str(), 1);
    ::setenv("VORLANE_VDRIVE_SPEED_SCALE", "0", 1);
    // Resets the entry points before the plugin is loaded. The second reset, after the scope, runs
    // once the device is destroyed.
    InstallAspiEntryPoints("", nullptr, nullptr);
    {
        TSCSIDevice dev;
        ASSERT_TRUE(dev.InitializeAspi(false, VORLANE_PLUGIN_PATH));
        ASSERT_FALSE(dev.DeviceList.empty());
        dev.SelectDevice(dev.DeviceList[0]);
        ASSERT_NE(dev.HaId, kNoDevice);
        std::string cmd =
            std::string(VORLANE_VDRIVE_TOOL) + " --dir " + dir + " fault hang 0 >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);

        // The block lives on the heap so its bytes can be checked after the withdrawal.
        auto block = std::make_unique<aspi::CommandBlock>();
        block->Header.Flags = 0x40;
        block->CDBLen = 6;  // TEST UNIT READY
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dev.ExecuteCommand(*block, 5000), 1);
        EXPECT_GE(MsSince(start), 10000);
        EXPECT_EQ(block->Header.Status, aspi::SS_ERR);
        EXPECT_EQ(block->HaStat, 0x09);
        EXPECT_EQ(dev.LastError, "");
        // The withdrawn record is no longer written by the transport.
        std::memset(block.get(), 0x5A, sizeof(*block));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto* bytes = reinterpret_cast<const uint8_t*>(block.get());
        for (size_t i = 0; i < sizeof(*block); ++i) ASSERT_EQ(bytes[i], 0x5A) << i;
        // The drive answers again.
        EXPECT_TRUE(dev.Inquiry());
    }
    InstallAspiEntryPoints("", nullptr, nullptr);
    // The error_code form keeps a failed cleanup from throwing.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace vorlane::test
