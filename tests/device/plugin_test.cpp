// The device layer on the virtual recorder, through its ASPI plug-in loaded
// with dlopen: enumeration, selection, identification, capabilities and the
// failure trace. Skipped when the plug-in is not part of this build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "device/drive_names.h"
#include "device/transport.h"
#include "mock_transport.h"

namespace vorlane::test {
namespace {

// Loads the virtual recorder's plug-in by path and checks, on the real device layer, the drive
// list, selection with identification and capability reading, and the one line traced when a
// command fails. SetUpTestSuite checks once that the plug-in file exists and, if it does, points
// the recorder at a fresh temporary folder through environment variables. SetUp skips every test
// when the file is missing and clears any loaded transport. Start then loads the plug-in and
// selects the first listed drive, and TearDownTestSuite deletes the folder.
class Plugin : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        struct stat st {};
        // Only the file's presence is checked, so a plug-in that exists but does not load makes
        // the tests fail rather than skip.
        available = ::stat(VORLANE_PLUGIN_PATH, &st) == 0;
        if (!available) return;
        char tmpl[] = "/tmp/vorlane-device-XXXXXX";
        // mkdtemp fills in the X's in place; if it fails, dir stays empty and TearDownTestSuite
        // removes nothing.
        if (char* d = ::mkdtemp(tmpl)) dir = d;
        ::setenv("VORLANE_VDRIVE_DIR", dir.c_str(), 1);
        ::setenv("VORLANE_VDRIVE_SPEED_SCALE", "0", 1);
    }
    static void TearDownTestSuite() {
        if (!dir.empty()) {
            std::error_code ec;
            // The error_code overload keeps a failed removal from throwing out of teardown.
            std::filesystem::remove_all(dir, ec);
        }
    }
    void SetUp() override {
        if (!available)
            GTEST_SKIP() << "virtual recorder plug-in not built: " << VORLANE_PLUGIN_PATH;
        // Clears what an earlier test left loaded, so InitializeAspi starts with no transport.
        InstallAspiEntryPoints("", nullptr, nullptr);
    }
    // The device object on the plug-in with its first drive selected.
    void Start(TSCSIDevice& dev) {
        ASSERT_TRUE(dev.InitializeAspi(false, VORLANE_PLUGIN_PATH));
        ASSERT_FALSE(dev.DeviceList.empty());
        dev.SelectDevice(dev.DeviceList[0]);
        // The scan leaves HaId at kNoDevice (see the first test), so a different value shows that
        // SelectDevice took the list line.
        ASSERT_NE(dev.HaId, kNoDevice);
    }
    static inline bool available = false;
    static inline std::string dir;
};

TEST_F(Plugin, EnumeratesTheVirtualRecorder) {
    TSCSIDevice dev;
    ASSERT_TRUE(dev.InitializeAspi(false, VORLANE_PLUGIN_PATH));
    EXPECT_TRUE(dev.ASPIInitialized());
    EXPECT_EQ(AspiLayerName(), "libwnaspi32.so");
    ASSERT_FALSE(dev.DeviceList.empty());
    const std::string& line = dev.DeviceList[0];
    // The drive is listed by the name the user knows, not a placeholder.
    EXPECT_EQ(line.rfind("0:0:0,виртуальный привод VORLANE ", 0), 0u) << line;
    EXPECT_EQ(DriveCaption(line).rfind("виртуальный привод VORLANE ", 0), 0u) << line;
    EXPECT_EQ(dev.HaId, kNoDevice) << "no drive is selected after the scan";
}

TEST_F(Plugin, SelectsIdentifiesAndReadsCapabilities) {
    TSCSIDevice dev;
    int changes = 0;
    dev.OnDeviceChange = [&](TObject*) { ++changes; };
    Start(dev);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(dev.DeviceType, 0x05);
    // 30 characters are the 8-byte vendor, a space, the 16-byte product, a space and the 4-byte
    // revision.
    EXPECT_EQ(dev.DeviceIdent.size(), 30u);
    EXPECT_EQ(dev.DeviceIdent.rfind("VORLANE ", 0), 0u) << dev.DeviceIdent;
    // Quirks come from the INQUIRY texts: none of the listed models.
    EXPECT_FALSE(dev.UnderrunModel);
    EXPECT_FALSE(dev.LinkSizeQuirk);
    EXPECT_FALSE(dev.LongReadyWait);
    EXPECT_FALSE(SlowReadyDrive());
    EXPECT_TRUE(ImmediateClose());
    EXPECT_TRUE(dev.Capabilities & capCdRWrite) << std::hex << dev.Capabilities;
    EXPECT_GT(dev.DeviceMaxWriteSpeed, 0);
    EXPECT_GT(dev.DeviceMaxReadSpeed, 0);
    EXPECT_EQ(dev.GetMaxWriteSpeed(), dev.DeviceMaxWriteSpeed);
    EXPECT_NE(dev.WriteModes, 0);
    // Passes either for a ready unit or for a failure that left an error text.
    EXPECT_TRUE(dev.TestUnitReady(5000) || !dev.LastError.empty());
}

TEST_F(Plugin, FailureTraceOfAnUnknownCommand) {
    TSCSIDevice dev;
    std::vector<std::string> lines;
    dev.OnDebugMessage = [&](TObject*, const std::string& m, uint8_t t) {
        if (t == 0) lines.push_back(m);
    };
    Start(dev);
    // Re-arms the one-shot trace, which the selection's own commands may have used.
    dev.FailureTraced = false;
    aspi::CommandBlock b{};
    // A flag of 0x40 alone sets no direction bit, so no data moves; the trace echoes it as "40" in
    // braces next to the CDB length 0A.
    b.Header.Flags = 0x40;
    b.CDBLen = 10;
    b.CDB[0] = 0x2C;
    EXPECT_EQ(dev.ExecuteCommand(b, 5000), 1);
    EXPECT_EQ(b.Header.Status, aspi::SS_ERR);
    EXPECT_EQ(dev.LastError, "ILLEGAL REQUEST (INVALID COMMAND OPERATION CODE)");
    ASSERT_EQ(lines.size(), 1u);
    std::string expected = "<<< 2C (2C) {40|0A} - 0:0:0 <04> [00000] ";
    for (int i = 1; i < 16; ++i) expected += "00 ";
    // ASC:20 is printed in hex, unlike the decimal pairs LastError shows for codes that are not in
    // the table.
    expected += " |= 00 02 70 05 ASC:20,ASQ:00 ILLEGAL REQUEST (INVALID COMMAND OPERATION CODE)";
    EXPECT_EQ(lines[0], expected);
}

}  // namespace
}  // namespace vorlane::test
