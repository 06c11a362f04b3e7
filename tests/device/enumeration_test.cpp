// Drive enumeration, selection, identification, quirks, capabilities and
// write modes against a scripted drive behind the recording transport.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "device/byte_order.h"
#include "device/drive_names.h"
#include "mock_transport.h"

namespace vorlane::test {
namespace {

using Address = std::tuple<uint8_t, uint8_t, uint8_t>;

// Builds a 96-byte INQUIRY reply: the device type goes in byte 0, vendor (8 bytes) at 8, product
// (16) at 16 and revision (4) at 32, and every other byte stays zero. Each string must hold at
// least its full width, because put copies exactly n characters and does not stop at a terminator.
// That is why callers pad with spaces, e.g. "OLDCO   ".
std::vector<uint8_t> InquiryReply(uint8_t type, const char* vendor, const char* product,
                                  const char* rev) {
    std::vector<uint8_t> d(96, 0);
    d[0] = type;
    // Captures d by reference, so each copy lands in the reply that is returned.
    auto put = [&](int at, const char* s, int n) {
        for (int i = 0; i < n; ++i) d[at + i] = s[i];
    };
    put(8, vendor, 8);
    put(16, product, 16);
    put(32, rev, 4);
    return d;
}

// A scripted set of drives: INQUIRY per address, one capabilities page, the
// write parameters page, and the write types MODE SELECT accepts.
struct ScriptedDrives {
    // Only addresses in this map answer. Any command to another host:target:lun gets SS_NO_DEVICE,
    // whatever its operation code.
    std::map<Address, std::vector<uint8_t>> inquiry;
    std::vector<uint8_t> capPage;  // page 2Ah from its code byte on
    int capOffset = 16;            // where the page starts in the reply
    // Makes MODE SENSE of page 2Ah fail with sense 05/24/00 for the default values (defaultsFail)
    // or the current values (currentFail). Tests use this to see which of the two reads
    // ReadCapabilities keeps.
    bool defaultsFail = false;
    bool currentFail = false;
    // When set, page 30h is answered with just its code byte at reply offset 16.
    bool page30 = false;
    std::map<uint16_t, uint8_t> features;  // feature -> its first data byte
    // MODE SELECT succeeds only for these write types, taken from the low nibble of page byte 2.
    // Any other type fails with sense 05/26/00.
    std::vector<uint8_t> acceptedWriteTypes{1, 2};
    // Every MODE SELECT parameter list is kept whole, accepted or not, so tests can inspect what
    // the probe sent.
    std::vector<std::vector<uint8_t>> modeSelects;

    // Answers one command block as a drive would. It reads the address from the block and branches
    // on CDB byte 0: INQUIRY, MODE SENSE(10), GET CONFIGURATION and MODE SELECT(10). Any other
    // operation completes without touching the buffer.
    uint8_t operator()(aspi::CommandBlock& b, uint8_t* d) {
        Address a{b.Header.HaId, b.Target, b.Lun};
        auto it = inquiry.find(a);
        if (it == inquiry.end()) return aspi::SS_NO_DEVICE;
        switch (b.CDB[0]) {
            case 0x12:
                // Copies at most 96 bytes, so a shorter BufLen gets a truncated reply and a longer
                // one has its tail left as it was.
                std::memcpy(d, it->second.data(), std::min<size_t>(b.BufLen, 96));
                return aspi::SS_COMP;
            case 0x5A: {
                // The page code is the low 6 bits of CDB[2]. Bit 7 of the page-control field set
                // means the default values are asked for.
                uint8_t page = b.CDB[2] & 0x3F;
                bool defaults = b.CDB[2] & 0x80;
                if (page == 0x2A) {
                    if ((defaults && defaultsFail) || (!defaults && currentFail)) {
                        PutSense(b, 5, 0x24, 0);
                        return aspi::SS_ERR;
                    }
                    // The page is placed capOffset bytes into the buffer, and the copy is clipped
                    // to BufLen - capOffset. With the default 16 and a 32-byte page, a buffer of
                    // at least 48 bytes receives the whole page.
                    std::memcpy(d + capOffset, capPage.data(),
                                std::min<size_t>(capPage.size(), b.BufLen - capOffset));
                    return aspi::SS_COMP;
                }
                // Without page30 set, a request for page 30h falls through to the final refusal.
                if (page == 0x30 && page30) {
                    d[16] = 0x30;
                    return aspi::SS_COMP;
                }
                // Returns a fixed write parameters page: code 05h and length 32h at bytes 8-9,
                // followed by the drive's bytes. WriteModeProbeSendsTheAdjustedPage checks which
                // of these bytes the probe rewrites before sending the page back.
                if (page == 0x05) {
                    d[8] = 0x05;
                    d[9] = 0x32;
                    d[10] = 0x61;  // as the drive had it
                    d[11] = 0xC5;
                    d[12] = 0x08;
                    d[16] = 0x22;
                    d[17] = 0x33;
                    return aspi::SS_COMP;
                }
                // Any other page is refused with sense 05/24/00, the same answer a failing 2Ah
                // read gets.
                PutSense(b, 5, 0x24, 0);
                return aspi::SS_ERR;
            }
            case 0x46: {
                // Only CDB[3], the low byte of the starting feature, is read. A map key of 100h or
                // above can therefore never match.
                uint16_t feature = b.CDB[3];
                auto f = features.find(feature);
                std::memset(d, 0, b.BufLen);
                // Bytes 6-7 carry the current profile, and this reply always reports 0009h.
                PutBE16(d + 6, 0x0009);
                if (f != features.end()) {
                    PutBE32(d, 12);  // the header's last 4 bytes and one 8-byte descriptor
                    PutBE16(d + 8, feature);
                    d[11] = 4;
                    d[12] = f->second;
                } else {
                    // With no matching feature the data length is 4, which covers only the rest of
                    // the 8-byte header, so the reply lists no descriptor.
                    PutBE32(d, 4);
                }
                return aspi::SS_COMP;
            }
            case 0x55: {
                // The whole buffer is recorded as it was sent, before the write type is judged.
                std::vector<uint8_t> list(d, d + b.BufLen);
                modeSelects.push_back(list);
                // Byte 10 is byte 2 of the page after the 8-byte header. A list of 10 bytes or
                // fewer counts as type 0, which the default accepted set refuses.
                uint8_t type = list.size() > 10 ? (list[10] & 0x0F) : 0;
                for (uint8_t t : acceptedWriteTypes)
                    if (t == type) return aspi::SS_COMP;
                PutSense(b, 5, 0x26, 0);
                return aspi::SS_ERR;
            }
            default:
                return aspi::SS_COMP;
        }
    }
};

// A capabilities page: bytes 2-4 and the speeds (big-endian, as drives send them).
std::vector<uint8_t> CapPage(uint8_t b2, uint8_t b3, uint8_t b4, uint16_t maxRead,
                             uint16_t maxWrite, uint16_t curWrite) {
    // Builds a 32-byte page 2Ah. Byte 1 is 1Eh (30), the length of the bytes that follow it, and
    // the speeds are written big-endian. The buffer size at byte 12 is fixed at 2048, and the
    // current read speed at byte 14 repeats maxRead.
    std::vector<uint8_t> p(32, 0);
    p[0] = 0x2A;
    p[1] = 0x1E;
    p[2] = b2;
    p[3] = b3;
    p[4] = b4;
    PutBE16(p.data() + 8, maxRead);
    PutBE16(p.data() + 12, 2048);
    PutBE16(p.data() + 14, maxRead);
    PutBE16(p.data() + 18, maxWrite);
    PutBE16(p.data() + 20, curWrite);
    return p;
}

class Enumeration : public ::testing::Test {
  protected:
    void SetUp() override {
        MockTransport::Install();
        drives.inquiry[{0, 0, 0}] = InquiryReply(0x05, "VORLANE ", "Virtual Recorder", "1.0 ");
        drives.capPage = CapPage(0x3F, 0x37, 0x80, 7056, 7056, 2822);
        // std::ref makes the transport call this fixture's drives object, not a copy. Changes a
        // test makes to drives after SetUp therefore reach later commands.
        MockTransport::Get().handler = std::ref(drives);
    }
    void TearDown() override { MockTransport::Uninstall(); }
    ScriptedDrives drives;
};

// Adapters 0 and 1 are scanned. The hard disk (type 00h) is left out, and the write-once device
// (type 04h) is listed with a " (not supported)" suffix. Vendor, product and revision are joined
// with no separator.
TEST_F(Enumeration, ScanListsCdAndWriteOnceDevicesAndRestoresTheAddress) {
    drives.inquiry[{1, 3, 0}] = InquiryReply(0x04, "OLDCO   ", "WORM 5000       ", "0.1 ");
    drives.inquiry[{1, 4, 0}] = InquiryReply(0x00, "DISKCO  ", "Hard disk       ", "2.0 ");
    MockTransport::Get().adapters = 2;
    RecordingDevice dev;
    dev.SelectAddress(5, 6, 7);
    dev.HostAdapterInquiry(0);
    EXPECT_EQ(dev.AdapterCount, 2);
    // Cleared after the adapter inquiry, so only the scan's own commands are counted.
    MockTransport::Get().sent.clear();
    dev.ScanDevices();
    EXPECT_EQ(dev.DeviceList,
              (std::vector<std::string>{"0:0:0, VORLANE Virtual Recorder1.0 ",
                                        "1:3:0, OLDCO   WORM 5000       0.1  (not supported)"}));
    // Two adapters produce 128 commands, 64 per adapter.
    EXPECT_EQ(MockTransport::Get().sent.size(), 2u * 64);
    // Scanning must put back the address that was selected before it, here 5:6:7.
    EXPECT_EQ(std::make_tuple(dev.HaId, dev.Target, dev.Lun), std::make_tuple(5, 6, 7));
    EXPECT_EQ(dev.LastError, "");
}

// What the drive menu, the status bar and the command line's device list show
// for a line: the drive's name, vendor, product and revision, no placeholder
// for a name nobody knows, nothing a terminal would take as a command.
TEST(DriveNames, CaptionsAndNamesOfDeviceListLines) {
    struct Case {
        const char *line, *caption;
    } cases[] = {
        {"0:1:0,/dev/sr0  VORLANE   Virtual  Recorder 1.0",
         "/dev/sr0 VORLANE Virtual Recorder 1.0"},
        {"0:0:0, VORLANE Virtual Recorder1.0 ", "VORLANE Virtual Recorder1.0"},
        {"0:0:0,iscsi://nas:3260/iqn.2026-12.lan:disc/0 VENDOR  Product",
         "iscsi://nas:3260/iqn.2026-12.lan:disc/0 VENDOR Product"},
        {"no   comma", "no comma"},
        {"0:0:0,/dev/sr0 EVIL\x1b[2J\tCo\\", "/dev/sr0 EVIL [2J Co\\\\"},
        {"0:0:0,/dev/sr0 \xff\xfe", "/dev/sr0 \\xff\\xfe"},
    };
    // The cases show the rules: the text before the comma is dropped and runs of whitespace
    // collapse to one space. Escape and tab characters become spaces, backslashes are doubled, and
    // bytes that are not valid UTF-8 are written as \xNN. A line with no comma is kept whole.
    for (const auto& c : cases) EXPECT_EQ(DriveCaption(c.line), c.caption) << c.line;
    EXPECT_EQ(DeviceListName("  iscsi://nas/iqn.x/0\n"), "iscsi://nas/iqn.x/0");
    EXPECT_EQ(DeviceListName(""), "");
    // DeviceListName trims surrounding whitespace, and a 500-byte name is cut to exactly
    // kMaxDriveNameBytes.
    EXPECT_EQ(DeviceListName(std::string(500, 'a')).size(), kMaxDriveNameBytes);
}

TEST_F(Enumeration, AdapterCountFromTheInquiry) {
    RecordingDevice dev;
    MockTransport::Get().adapters = 0;
    dev.HostAdapterInquiry(0);
    // An inquiry that reports no adapters still leaves a count of 7, and the scan then sends 7 ×
    // 64 commands.
    EXPECT_EQ(dev.AdapterCount, 7);
    MockTransport::Get().sent.clear();
    dev.ScanDevices();
    EXPECT_EQ(MockTransport::Get().sent.size(), 7u * 64);

    // A failing adapter inquiry sets the count to -1, and the scan then sends nothing and lists
    // nothing.
    MockTransport::Get().haInquiryStatus = aspi::SS_INVALID_HA;
    dev.HostAdapterInquiry(0);
    EXPECT_EQ(dev.AdapterCount, -1);
    MockTransport::Get().sent.clear();
    dev.ScanDevices();
    EXPECT_TRUE(MockTransport::Get().sent.empty());
    EXPECT_TRUE(dev.DeviceList.empty());
}

TEST_F(Enumeration, ScanLogsTheLayerAndAdapterWhenDebugging) {
    RecordingDevice dev;
    dev.CaptureLog();
    dev.DoDebug = true;
    dev.HostAdapterInquiry(0);
    dev.ScanDevices();
    ASSERT_GE(dev.log.size(), 2u);
    // With DoDebug, the first two log lines are level 1: the transport layer's name, then the
    // adapter's.
    EXPECT_EQ(dev.log[0], std::make_pair(std::string(">>> MOCKASPI"), 1));
    EXPECT_EQ(dev.log[1], std::make_pair(std::string(">>> MOCK ASPI (MOCK HA)"), 1));
}

TEST_F(Enumeration, SelectIdentifiesAndRaisesDeviceChange) {
    TSCSIDevice dev;
    // The constructor has already scanned, and the fixture answers only at 0:0:0.
    ASSERT_EQ(dev.DeviceList.size(), 1u);
    int changes = 0;
    dev.OnDeviceChange = [&](TObject* s) {
        EXPECT_EQ(s, &dev);
        ++changes;
    };
    dev.SelectDevice(dev.DeviceList[0]);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(std::make_tuple(dev.HaId, dev.Target, dev.Lun), std::make_tuple(0, 0, 0));
    EXPECT_EQ(dev.DeviceName, dev.DeviceList[0]);
    EXPECT_EQ(dev.DeviceType, 0x05);
    // The identity joins vendor, product and revision with single spaces. The vendor's padding is
    // kept, which gives the double space after "VORLANE".
    EXPECT_EQ(dev.DeviceIdent, "VORLANE  Virtual Recorder 1.0 ");
    // Selecting also runs the write-mode probe. The fixture accepts types 1 and 2, which the test
    // maps to track-at-once and session-at-once.
    EXPECT_EQ(dev.WriteModes, wmSessionAtOnce | wmTrackAtOnce);
    EXPECT_TRUE(dev.Capabilities & capCdRWrite);
}

TEST_F(Enumeration, SelectionFailuresDeselect) {
    drives.inquiry[{0, 1, 0}] = InquiryReply(0x00, "DISKCO  ", "Hard disk       ", "2.0 ");
    drives.inquiry[{12, 0, 0}] = InquiryReply(0x05, "FARAWAY ", "USB writer      ", "1.0 ");
    drives.inquiry[{0, 2, 0}] = InquiryReply(0x04, "OLDCO   ", "WORM 5000       ", "0.1 ");
    struct Case {
        const char* line;
        bool selected;
        bool message;
    } cases[] = {
        {"", false, false},
        {"0:0", false, true},
        {"x:0:0,?: A", false, true},
        {"0:1:0,?: DISK", false, true},        // not a CD/DVD device
        {"0:5:0,?: GONE", false, true},        // nothing answers
        {"0:2:0,?: WORM", true, false},        // write-once: still selectable
        {"12:0:0,/dev/sr3 USB", true, false},  // host numbers above 9 occur on Linux
        {"0:0:0,/dev/sr0 VORLANE", true, false},
        {"300:0:0,?: X", false, true},
    };
    // Each case gets a fresh device and log, so nothing carries over from an earlier selection.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RecordingDevice dev;
        dev.CaptureLog();
        dev.SelectDevice(c.line);
        EXPECT_EQ(dev.HaId != kNoDevice, c.selected);
        if (!c.selected) {
            // A failed selection leaves the deselected state: address 254:254:254, empty name and
            // identity, and type 7Fh. HaId then equals kNoDevice.
            EXPECT_EQ(std::make_tuple(dev.HaId, dev.Target, dev.Lun),
                      std::make_tuple(254, 254, 254));
            EXPECT_EQ(dev.DeviceName, "");
            EXPECT_EQ(dev.DeviceIdent, "");
            EXPECT_EQ(dev.DeviceType, 0x7F);
        }
        bool messaged = false;
        // The message counts only at log level 0 and with this exact text. An empty line deselects
        // without it, and so do accepted lines.
        for (auto& [m, t] : dev.log) messaged |= m == "Устройство - CD или DVD привод" && t == 0;
        EXPECT_EQ(messaged, c.message);
    }
}

TEST_F(Enumeration, FailedInquiryShowsTheErrorAsIdent) {
    RecordingDevice dev;
    dev.SelectAddress(0, 7, 0);
    // Address 0:7:0 is not in the map, so the INQUIRY gets SS_NO_DEVICE and its error text becomes
    // the identity.
    dev.IdentifyDevice();
    EXPECT_EQ(dev.DeviceIdent, "NO DEVICE");
}

TEST(ModelQuirks, FromVendorAndProduct) {
    struct Case {
        const char* vendor;   // 8 bytes
        const char* product;  // 16 bytes
        bool underrun, linkSize, slowReady, immediateClose, longReady;
    } cases[] = {
        {"VORLANE ", "Virtual Recorder", false, false, false, true, false},
        {"RICOH   ", "CD-W512EB       ", true, false, false, true, false},
        {"PHILIPS ", "  CRX175E       ", false, true, false, true, false},
        {"SONY    ", "CD-RW  CRX800E  ", false, true, false, true, false},
        {"MATSHITA", "UJDA740 DVD/CDRW", false, false, true, true, false},
        {"MATSHITA", "ujda740         ", false, false, false, true, false},
        {"TDK     ", "CDRW321040X     ", false, false, true, false, false},
        {"  TDK   ", "veloCD          ", false, false, true, true, false},
        {"TD      ", "Other           ", false, false, false, true, false},
        {"PIONEER ", "DVD-RW  DVR-104 ", false, false, false, true, true},
        {"PIONEER ", "DVD-RW  DVR-103 ", false, false, false, true, true},
        {"PIONEER ", "DVD-RW  DVR-104\0", false, false, false, true, false},
        {"PIONEER ", "DVD-RW  DVR-105 ", false, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vendor, 8) + "|" + std::string(c.product, 16));
        uint8_t inq[96] = {};
        std::memcpy(inq + 8, c.vendor, 8);
        std::memcpy(inq + 16, c.product, 16);
        // The cases show that matching follows the exact bytes. "ujda740" in lower case gets no
        // slow-ready flag, and DVR-104 ending in a NUL instead of a space loses LongReadyWait. Yet
        // a vendor of "  TDK   " still counts as TDK, while "TD" does not. Across these cases
        // ImmediateClose is off only for the TDK CDRW321040X.
        ModelQuirks q = DecideModelQuirks(inq);
        EXPECT_EQ(q.UnderrunModel, c.underrun);
        EXPECT_EQ(q.LinkSizeQuirk, c.linkSize);
        EXPECT_EQ(q.SlowReadyDrive, c.slowReady);
        EXPECT_EQ(q.ImmediateClose, c.immediateClose);
        EXPECT_EQ(q.LongReadyWait, c.longReady);
    }
}

TEST_F(Enumeration, SelectionAppliesTheQuirks) {
    drives.inquiry[{0, 0, 0}] = InquiryReply(0x05, "TDK     ", "CDRW321040X     ", "1.0 ");
    RecordingDevice dev;
    dev.SelectDevice("0:0:0,?: TDK");
    // SlowReadyDrive and ImmediateClose are free functions, so each selection replaces what the
    // previous one set.
    EXPECT_TRUE(SlowReadyDrive());
    EXPECT_FALSE(ImmediateClose());
    drives.inquiry[{0, 0, 0}] = InquiryReply(0x05, "PIONEER ", "DVD-RW  DVR-104 ", "1.0 ");
    dev.SelectDevice("0:0:0,?: PIONEER");
    EXPECT_FALSE(SlowReadyDrive());
    EXPECT_TRUE(ImmediateClose());
    EXPECT_TRUE(dev.LongReadyWait);
    drives.inquiry[{0, 0, 0}] = InquiryReply(0x05, "RICOH   ", "CD-W512EB       ", "1.0 ");
    // Byte 4 is cleared here, where the fixture page sets 80h. capUnderrunFree must then come from
    // UnderrunModel, not from the page.
    drives.capPage = CapPage(0x3F, 0x37, 0x00, 7056, 7056, 2822);
    dev.SelectDevice("0:0:0,?: RICOH");
    EXPECT_TRUE(dev.UnderrunModel);
    dev.ReadCapabilities();
    EXPECT_TRUE(dev.Capabilities & capUnderrunFree);
}

TEST_F(Enumeration, CapabilityBitsAndSpeeds) {
    struct Case {
        const char* name;
        uint8_t b2, b3, b4;
        int offset;
        bool page30;
        std::map<uint16_t, uint8_t> features;
        uint32_t expected;
    } cases[] = {
        {"CD writer", 0x07, 0x07, 0x00, 16, false, {}, 0x00000E07},
        {"page at 8", 0x07, 0x07, 0x00, 8, false, {}, 0x00000E07},
        {"DVD reads", 0x38, 0x00, 0x00, 16, false, {}, 0x00000078},
        {"DVD writes and BUFE", 0x00, 0x30, 0x80, 16, false, {}, 0x00047000},
        {"vendor page 30h", 0x00, 0x00, 0x00, 16, true, {}, 0x00040000},
        {"DVD+RW read", 0x00, 0x00, 0x00, 16, false, {{0x2A, 0x00}}, 0x00000180},
        {"DVD+RW write", 0x00, 0x00, 0x00, 16, false, {{0x2A, 0x01}}, 0x00018180},
        {"DVD-R feature write", 0x00, 0x00, 0x00, 16, false, {{0x2F, 0x01}}, 0x00003030},
        {"DVD+R read", 0x00, 0x00, 0x00, 16, false, {{0x2B, 0x00}}, capDvdPlusRRead},
        {"DVD+R and DVD+RW write",
         0x00,
         0x00,
         0x00,
         16,
         false,
         {{0x2A, 0x01}, {0x2B, 0x01}},
         capDvdPlusRwRead | capDvdPlusRwWrite | capDvdPlusRRead | capDvdPlusRWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drives.capPage = CapPage(c.b2, c.b3, c.b4, 8467, 7056, 2822);
        // The same bits are expected whether the page starts 8 or 16 bytes into the reply.
        drives.capOffset = c.offset;
        drives.page30 = c.page30;
        drives.features = c.features;
        RecordingDevice dev;
        // A new device per case, with features replaced on every pass, keeps bits from one case
        // out of the next.
        ASSERT_TRUE(dev.ReadCapabilities());
        EXPECT_EQ(dev.Capabilities, c.expected);
        EXPECT_EQ(dev.DeviceMaxReadSpeed, 8467);
        EXPECT_EQ(dev.DeviceMaxWriteSpeed, 7056);
        // The test reads the stored page back with GetHost16, so the copy is expected in host byte
        // order.
        EXPECT_EQ(GetHost16(dev.CapabilityPage + 20), 2822);
        EXPECT_EQ(GetHost16(dev.CapabilityPage + 12), 2048);
        EXPECT_EQ(dev.CapabilityPage[0], 0x2A);
        EXPECT_EQ(dev.GetMaxWriteSpeed(), 7056);
        EXPECT_EQ(dev.GetMaxReadSpeed(), 8467);
        EXPECT_EQ(dev.GetCurrentWriteSpeed(), 2822);
    }
}

TEST_F(Enumeration, ZeroWriteSpeedsGetTheOneTimesDvdDefault) {
    drives.capPage = CapPage(0x00, 0x20, 0x00, 0, 0, 0);
    RecordingDevice dev;
    ASSERT_TRUE(dev.ReadCapabilities());
    // Write speeds of zero are replaced by 1385, the one-times DVD default that the test name
    // refers to.
    EXPECT_EQ(dev.GetCurrentWriteSpeed(), 1385);
    EXPECT_EQ(dev.GetMaxWriteSpeed(), 1385);
    EXPECT_EQ(dev.DeviceMaxWriteSpeed, 1385);
    EXPECT_EQ(dev.DeviceMaxReadSpeed, 1);  // DVD-RAM writer without a read speed
}

TEST_F(Enumeration, CapabilityReadFailures) {
    drives.currentFail = true;
    RecordingDevice dev;
    EXPECT_FALSE(dev.ReadCapabilities());
    EXPECT_EQ(dev.Capabilities, 0x00047E7Fu);  // the first read's bits stay
    EXPECT_EQ(dev.GetMaxWriteSpeed(), 0);
    EXPECT_EQ(dev.GetCurrentWriteSpeed(), 0);
    // With both reads failing, the bits and the maximum write speed fall to zero.
    drives.defaultsFail = true;
    EXPECT_FALSE(dev.ReadCapabilities());
    EXPECT_EQ(dev.Capabilities, 0u);
    EXPECT_EQ(dev.DeviceMaxWriteSpeed, 0);
    // A drive that refuses the default values tells what it does in the current ones.
    drives.currentFail = false;
    // Only the default-values read fails now. The current values alone then give true and the full
    // bit set.
    EXPECT_TRUE(dev.ReadCapabilities());
    EXPECT_EQ(dev.Capabilities, 0x00047E7Fu);
    EXPECT_EQ(dev.DeviceMaxWriteSpeed, 7056);
}

TEST_F(Enumeration, WriteModeProbeSendsTheAdjustedPage) {
    RecordingDevice dev;
    dev.ProbeWriteModes();
    EXPECT_EQ(dev.WriteModes, wmSessionAtOnce | wmTrackAtOnce);
    // The probe tries write types 3, 2 and 1 in that order. The fixture refuses 3, so each of the
    // three attempts is recorded.
    ASSERT_EQ(drives.modeSelects.size(), 3u);
    // Page 05h of length 32h: the list is 8 header bytes plus 52 page bytes.
    for (size_t i = 0; i < 3; ++i) {
        const auto& list = drives.modeSelects[i];
        ASSERT_EQ(list.size(), 60u);
        EXPECT_EQ(std::vector<uint8_t>(list.begin(), list.begin() + 8), std::vector<uint8_t>(8, 0));
        EXPECT_EQ(list[8], 0x05);
        EXPECT_EQ(list[9], 0x32);
        const uint8_t writeTypes[3] = {0x03, 0x02, 0x01};
        EXPECT_EQ(list[10], writeTypes[i]);
        EXPECT_EQ(list[11], 0x00);
        // Byte 12 (page byte 4) is 01h only in the first attempt, with type 3. Bytes 16-17 are
        // cleared in every attempt, where the drive had 22h and 33h.
        EXPECT_EQ(list[12], i == 0 ? 0x01 : 0x00);
        EXPECT_EQ(list[16], 0);
        EXPECT_EQ(list[17], 0);
        // Page byte 14 is rewritten to 150 in every attempt.
        EXPECT_EQ(GetBE16(list.data() + 8 + 14), 150);
    }
    EXPECT_EQ(dev.WriteParamsPage[2], 0x01) << "track-at-once is left selected";
}

TEST_F(Enumeration, WriteSpeedSetter) {
    RecordingDevice dev;
    dev.ReadSpeed = 0;
    dev.SetWriteSpeed(2822);
    EXPECT_EQ(dev.GetWriteSpeed(), 2822);
    const aspi::CommandBlock& b = MockTransport::Get().sent.back().block;
    EXPECT_EQ(b.CDB[0], 0xBB);
    // With ReadSpeed 0, SET CD SPEED (BBh) sends FFFFh as the read speed and 2822 as the write
    // speed.
    EXPECT_EQ(GetBE16(b.CDB + 2), 0xFFFF);
    EXPECT_EQ(GetBE16(b.CDB + 4), 2822);
}

}  // namespace
}  // namespace vorlane::test
