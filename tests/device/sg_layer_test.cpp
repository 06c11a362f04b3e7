// The SG_IO layer below the ioctl: which requests it builds, how it maps the
// replies, the drive table and the handles it keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "device/drive_claim.h"
#include "device/sg_layer.h"
#include "device/transport.h"
#include "mock_transport.h"

namespace vorlane::test {
namespace {

// Puts FakeSg in place of the system calls under the SG_IO layer. FakeSg serves a fixed list of
// drive nodes and records each open, ioctl and close. The tests then drive the layer through the
// ASPI-style entry points: the drive table built by probing, the emulated adapter and device-type
// requests, how pass-through replies map to status, target status and sense, exclusive claims, and
// when handles stay open. SgLayerTest::Use clears the active transport and installs a fresh
// FakeSg. TearDown closes the layer's drives, removes the fake and turns closing after each
// command back on, so no state passes from one test to the next. The last two tests run against
// the real Linux system instead.
struct FakeNode {
    std::string path;
    int openError = 0;       // errno of every open, 0: opens
    int readWriteError = 0;  // errno of a read-write open only
    int exclusiveError = 0;  // errno of an exclusive (O_EXCL) open only
    // When false, SCSI_IOCTL_GET_IDLUN fails with EINVAL, and the layer then puts the drive on an
    // extra adapter.
    bool hasAddress = true;
    int host = 0, channel = 0, target = 0, lun = 0;
    // Eight characters plus the terminator; only the eight go into INQUIRY bytes 8 to 15.
    char vendor[9] = "FAKEVEND";
    unsigned short sectorLimit = 0;  // BLKSECTGET answer; 0: refused
};

// Records every request; answers INQUIRY and SCSI_IOCTL_GET_IDLUN from the
// nodes, other SG_IO requests through `reply`.
class FakeSg : public SgSystem {
  public:
    std::vector<FakeNode> nodes;
    std::map<int, size_t> open;  // fd -> node
    // Descriptors start at 100 and only grow, so one fake never hands out a closed descriptor
    // again.
    int nextFd = 100;
    // opens counts successful opens only; closes counts every Close call, even for an unknown
    // descriptor.
    int opens = 0, closes = 0;
    std::vector<std::pair<int, int>> openFlags;  // node index, flags
    // Keeps copies of the headers, whose cmdp and sbp point into the layer's buffers; this is why
    // cdbs copies the CDB bytes at send time.
    std::vector<sg_io_hdr_t> requests;
    std::vector<std::vector<uint8_t>> cdbs;
    // The default reply succeeds and leaves the status fields as the layer set them.
    std::function<int(sg_io_hdr_t&)> reply = [](sg_io_hdr_t&) { return 0; };

    // Probing follows this order, which gives each drive its DriveIndex.
    std::vector<std::string> ListDriveNodes() override {
        std::vector<std::string> out;
        for (auto& n : nodes) out.push_back(n.path);
        return out;
    }
    int Open(const std::string& path, int flags) override {
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].path != path) continue;
            // Flags are recorded before the error check, so failed opens still count, which the
            // exclusive-open test relies on.
            openFlags.emplace_back(static_cast<int>(i), flags);
            int err = nodes[i].openError;
            // Errors are checked in order: openError for any open, then readWriteError only when
            // the access mode is O_RDWR, then exclusiveError only with O_EXCL.
            if (!err && (flags & O_ACCMODE) == O_RDWR) err = nodes[i].readWriteError;
            if (!err && (flags & O_EXCL)) err = nodes[i].exclusiveError;
            if (err) {
                errno = err;
                return -1;
            }
            ++opens;
            open[nextFd] = i;
            return nextFd++;
        }
        errno = ENOENT;
        return -1;
    }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        auto it = open.find(fd);
        if (it == open.end()) {
            errno = EBADF;
            return -1;
        }
        FakeNode& n = nodes[it->second];
        if (request == kGetIdLun) {
            if (!n.hasAddress) {
                errno = EINVAL;
                return -1;
            }
            int* idlun = static_cast<int*>(arg);
            // Packs target into the lowest byte, then lun, channel and host; host 3, target 1
            // gives 0x03000001.
            idlun[0] = (n.target & 0xFF) | ((n.lun & 0xFF) << 8) | ((n.channel & 0xFF) << 16) |
                       ((n.host & 0xFF) << 24);
            idlun[1] = 0;
            return 0;
        }
        // With sectorLimit 0 the request falls through to the SG_IO check below and fails with
        // ENOTTY.
        if (request == BLKSECTGET && n.sectorLimit) {
            *static_cast<unsigned short*>(arg) = n.sectorLimit;
            return 0;
        }
        if (request != SG_IO) {
            errno = ENOTTY;
            return -1;
        }
        auto& h = *static_cast<sg_io_hdr_t*>(arg);
        requests.push_back(h);
        cdbs.emplace_back(h.cmdp, h.cmdp + h.cmd_len);
        // INQUIRY is answered from the node without calling reply: device type 5 at byte 0, vendor
        // at 8 to 15, product at 16 to 31, revision at 32 to 35.
        if (h.cmdp[0] == 0x12) {
            auto* d = static_cast<uint8_t*>(h.dxferp);
            d[0] = 0x05;
            std::memcpy(d + 8, n.vendor, 8);
            std::memcpy(d + 16, "FAKE DRIVE      ", 16);
            std::memcpy(d + 32, "1.00", 4);
            d[36] = 0xEE;  // beyond the 36 bytes handed out later
            return 0;
        }
        return reply(h);
    }
    int Close(int fd) override {
        ++closes;
        // An unknown descriptor erases nothing and gives -1, but it is still counted in closes.
        return open.erase(fd) ? 0 : -1;
    }
    std::string DescribeAccessProblem(const std::string& path, int error) override {
        // Fixed text, so tests can search it for the path and the errno message.
        return "no access to " + path + ": " + std::strerror(error);
    }
};

class SgLayerTest : public ::testing::Test {
  protected:
    FakeSg* fake = nullptr;
    void Use(std::vector<FakeNode> nodes) {
        auto f = std::make_unique<FakeSg>();
        f->nodes = std::move(nodes);
        // fake stays a raw view into the installed system and is valid until TearDown removes it.
        fake = f.get();
        // The transport is cleared first, so nothing still loaded can send through the new fake.
        InstallAspiEntryPoints("", nullptr, nullptr);
        SetSgSystem(std::move(f));
    }
    void TearDown() override {
        InstallAspiEntryPoints("", nullptr, nullptr);
        // Drives are closed while the fake is still installed, so their Close calls reach it
        // before it is removed.
        sg::CloseDrives();
        SetSgSystem(nullptr);
        // HandlesFollowCloseAfterCommand turns this off, so it is set back on here for the next
        // test.
        SetCloseAfterCommand(true);
    }
    static FakeNode Node(const char* path, int host, int target) {
        FakeNode n;
        n.path = path;
        n.host = host;
        n.target = target;
        return n;
    }
    // Sends a command block through the loaded transport.
    static aspi::CommandBlock Exec(uint8_t ha, uint8_t target, std::vector<uint8_t> cdb,
                                   uint8_t flags, void* buf, uint32_t len) {
        aspi::CommandBlock b{};
        b.Header.Command = aspi::SC_EXEC_SCSI_CMD;
        b.Header.HaId = ha;
        b.Header.Flags = flags;
        b.Target = target;
        // 24 sense bytes become the header's mx_sb_len, checked in two tests below.
        b.SenseLen = 24;
        b.CDBLen = static_cast<uint8_t>(cdb.size());
        std::copy(cdb.begin(), cdb.end(), b.CDB);
        b.BufLen = len;
        b.BufPointer = reinterpret_cast<uintptr_t>(buf);
        // The block is returned instead of the status so that callers can read Header.Status,
        // TargStat and SenseArea.
        SendAspiCommand(&b);
        return b;
    }
};

TEST_F(SgLayerTest, ProbeBuildsTheTableFromInquiryAndAddress) {
    Use({Node("/dev/sr0", 0, 0), Node("/dev/sr1", 3, 1)});
    ASSERT_TRUE(LoadAspiLayer(true, ""));
    EXPECT_EQ(AspiLayerName(), "VXASPI32");
    auto table = sg::DriveTable();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_TRUE(table[1].InUse);
    EXPECT_EQ(table[1].HaId, 3);
    EXPECT_EQ(table[1].Target, 1);
    EXPECT_EQ(table[1].DriveIndex, 1);
    EXPECT_EQ(table[1].Handle, -1);
    // The adapter count is the highest host plus one: host 3 gives 4, although hosts 1 and 2 have
    // no drive.
    EXPECT_EQ(sg::AdapterCount(), 4);
    EXPECT_EQ(fake->opens, fake->closes) << "probing leaves every node closed";
    // The probe's INQUIRY: 6-byte CDB asking 96 bytes, 24 sense bytes, 120 s.
    ASSERT_GE(fake->requests.size(), 1u);
    const sg_io_hdr_t& h = fake->requests[0];
    // Allocation length 0x60 is 96, matching dxfer_len.
    EXPECT_EQ(fake->cdbs[0], (std::vector<uint8_t>{0x12, 0, 0, 0, 0x60, 0}));
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(h.dxfer_len, 96u);
    EXPECT_EQ(h.mx_sb_len, 24);
    // 120000 ms is the 120 s of the comment above.
    EXPECT_EQ(h.timeout, 120000u);
    // Read-write and non-blocking first.
    EXPECT_EQ(fake->openFlags[0].second & (O_ACCMODE | O_NONBLOCK), O_RDWR | O_NONBLOCK);
    EXPECT_EQ(DriveLetterForAddress(3, 1, 0), "/dev/sr1");
    EXPECT_EQ(DriveLetterForAddress(3, 2, 0), "");
    // Same layout as the mock's SupportInfo: status in the second byte, adapter count 4 in the low
    // byte.
    EXPECT_EQ(GetAspiSupportInfo(), 0x0104u);
}

// A recording claims its drive's node exclusively, for as long as the claim
// lasts; a node another program holds so (or a mounted disc) refuses the
// claim at once. Reading takes no exclusive open.
TEST_F(SgLayerTest, ExclusiveClaimOpensTheNodeExclusively) {
    char runtime[] = "/tmp/vorlane-claims-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    FakeNode busy = Node("/dev/sr1", 0, 1);
    // Only exclusive opens of sr1 fail; shared opens of it succeed.
    busy.exclusiveError = EBUSY;
    Use({Node("/dev/sr0", 0, 0), busy});
    ASSERT_TRUE(LoadAspiLayer(true, ""));
    const auto exclusiveOpens = [&](int node) {
        int n = 0;
        for (auto& [index, flags] : fake->openFlags)
            if (index == node && (flags & O_EXCL)) ++n;
        return n;
    };
    std::string error;
    {
        DriveClaim claim;
        ASSERT_TRUE(claim.Take(0, 0, 0, ClaimMode::Exclusive, &error)) << error;
        EXPECT_EQ(exclusiveOpens(0), 1);
        EXPECT_EQ(fake->open.size(), 1u) << "held open while the claim lasts";
    }
    // Leaving the scope releases the claim and closes the node.
    EXPECT_TRUE(fake->open.empty());

    DriveClaim reading;
    EXPECT_TRUE(reading.Take(0, 1, 0, ClaimMode::Shared, &error)) << error;
    EXPECT_EQ(exclusiveOpens(1), 0);
    DriveClaim writing;
    // EBUSY from the exclusive open is reported as kDriveNodeBusy.
    EXPECT_FALSE(writing.Take(0, 1, 0, ClaimMode::Exclusive, &error));
    EXPECT_EQ(error, kDriveNodeBusy);
    reading.Release();
    // sr1 still refuses after the shared claim is released, because its exclusive error stands for
    // a holder outside this process.
    EXPECT_FALSE(writing.Take(0, 1, 0, ClaimMode::Exclusive, &error));
    EXPECT_EQ(error, kDriveNodeBusy);
    // A refused Take leaves nothing held.
    EXPECT_FALSE(writing.Held());
    ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime);
}

TEST_F(SgLayerTest, UnaddressedDriveGoesOnAnExtraAdapter) {
    FakeNode n = Node("/dev/sr0", 0, 0);
    n.hasAddress = false;
    Use({n});
    ASSERT_TRUE(LoadAspiLayer(true, ""));
    auto table = sg::DriveTable();
    // The drive without an address goes on adapter 1, one past the highest real host 0, so the
    // count becomes 2.
    EXPECT_EQ(table[0].HaId, 1);
    EXPECT_EQ(table[0].Target, 0);
    EXPECT_EQ(table[0].Lun, 0);
    EXPECT_EQ(sg::AdapterCount(), 2);
}

TEST_F(SgLayerTest, ReadOnlyFallbackAndPermissionNote) {
    FakeNode ro = Node("/dev/sr0", 0, 0);
    // sr0 refuses only read-write and is listed after a read-only open; sr1 refuses every open, is
    // left out, and gets one log line.
    ro.readWriteError = EACCES;
    FakeNode locked = Node("/dev/sr1", 0, 1);
    locked.openError = EACCES;
    Use({ro, locked});
    TSCSIDevice dev;
    std::vector<std::string> log;
    dev.OnDebugMessage = [&](TObject*, const std::string& m, uint8_t t) {
        if (t == 0) log.push_back(m);
    };
    ASSERT_TRUE(dev.InitializeAspi(true, ""));
    EXPECT_EQ(dev.DeviceList.size(), 1u);
    // Address, node path, then vendor, product and revision from INQUIRY joined without spaces.
    EXPECT_EQ(dev.DeviceList.at(0), "0:0:0,/dev/sr0 FAKEVENDFAKE DRIVE      1.00");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("/dev/sr1"), std::string::npos);
    // Reported once per process, not on every reload.
    ReloadAspiLayer();
    EXPECT_TRUE(TakeTransportNotes().empty());
}

TEST_F(SgLayerTest, NoDriveFallsBackToTheLibraryBesideTheProgram) {
    Use({});
    struct stat st {};
    // With no drive nodes, the outcome depends on whether the library file exists beside the test
    // program.
    bool beside = ::stat((ProgramFolder() + kAspiLibraryFileName).c_str(), &st) == 0;
    TSCSIDevice dev;
    if (beside) {
        // The virtual recorder's plug-in is built beside the test program.
        EXPECT_TRUE(dev.InitializeAspi(true, ""));
        EXPECT_EQ(AspiLayerName(), kAspiLibraryFileName);
        EXPECT_TRUE(PreferInternalLayer());
    } else {
        EXPECT_FALSE(dev.InitializeAspi(true, ""));
        EXPECT_FALSE(AspiLoaded());
        EXPECT_TRUE(dev.DeviceList.empty());
    }
}

TEST_F(SgLayerTest, LibraryPathThatDoesNotLoadIsReported) {
    Use({});
    TSCSIDevice dev;
    std::vector<std::string> log;
    dev.OnDebugMessage = [&](TObject*, const std::string& m, uint8_t) { log.push_back(m); };
    // The return value is not checked; the test only requires that the first message names the
    // path.
    dev.InitializeAspi(false, "/nonexistent/libnothing.so");
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("/nonexistent/libnothing.so"), std::string::npos);
}

TEST_F(SgLayerTest, EmulatedRequests) {
    Use({Node("/dev/sr0", 0, 0)});
    ASSERT_TRUE(LoadAspiLayer(true, ""));
    aspi::HostAdapterInquiryRecord ha{};
    ha.Header.Command = aspi::SC_HA_INQUIRY;
    EXPECT_EQ(SendAspiCommand(&ha), aspi::SS_COMP);
    EXPECT_EQ(ha.HaCount, 1);
    EXPECT_EQ(ha.HaScsiId, 7);
    // Seven bytes are compared, so the NUL after "SPTI 0" is checked too.
    EXPECT_EQ(std::string(ha.Identifier, 7), std::string("SPTI 0\0", 7));
    // Residuals reported; the maximum transfer: 64 KB when the kernel does not tell.
    const uint8_t unique[16] = {0x07, 0, aspi::HA_RESIDUAL_SUPPORTED, 0x08, 0, 0, 0x01, 0};
    // Bytes 4 to 7 read as little-endian 0x00010000, which is 65536, the 64 KB default.
    EXPECT_EQ(0, std::memcmp(ha.Unique, unique, 16));
    ha = {};
    ha.Header.HaId = 1;
    // Only adapter 0 exists, so HaId 1 is refused, though HaCount is still filled in.
    EXPECT_EQ(SendAspiCommand(&ha), aspi::SS_INVALID_HA);
    EXPECT_EQ(ha.Header.Status, aspi::SS_INVALID_HA);
    EXPECT_EQ(ha.HaCount, 1);

    aspi::DeviceTypeRecord dt{};
    dt.Header.Command = aspi::SC_GET_DEV_TYPE;
    EXPECT_EQ(SendAspiCommand(&dt), aspi::SS_COMP);
    EXPECT_EQ(dt.DeviceType, 5);
    dt.Target = 4;
    EXPECT_EQ(SendAspiCommand(&dt), aspi::SS_NO_DEVICE);
    // A target missing from the table gives SS_NO_DEVICE and type 0x1F.
    EXPECT_EQ(dt.DeviceType, 0x1F);

    aspi::DiskInfoRecord di{};
    di.Header.Command = aspi::SC_GET_DISK_INFO;
    EXPECT_EQ(SendAspiCommand(&di), aspi::SS_ERR);
    // The request is refused with SS_ERR, while its header status stays at SS_PENDING.
    EXPECT_EQ(di.Header.Status, aspi::SS_PENDING);
    aspi::AbortRecord ab{};
    ab.Header.Command = aspi::SC_ABORT_SRB;
    EXPECT_EQ(SendAspiCommand(&ab), aspi::SS_ERR);
    EXPECT_EQ(SendAspiCommand(nullptr), aspi::SS_ERR);

    // INQUIRY comes from the probe: exactly 36 bytes, the drive is not asked.
    size_t before = fake->requests.size();
    uint8_t buf[128];
    std::memset(buf, 0xAB, sizeof(buf));
    // Asks for 0x80, 128 bytes, but only 36 are written, so buf[36] keeps the 0xAB fill and no
    // SG_IO request is made.
    auto b = Exec(0, 0, {0x12, 0, 0, 0, 0x80, 0}, 0x48, buf, 128);
    EXPECT_EQ(b.Header.Status, aspi::SS_COMP);
    EXPECT_EQ(fake->requests.size(), before);
    EXPECT_EQ(buf[0], 0x05);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 8, 8), "FAKEVEND");
    EXPECT_EQ(buf[36], 0xAB);
    b = Exec(0, 9, {0x00, 0, 0, 0, 0, 0}, 0x40, nullptr, 0);
    EXPECT_EQ(b.Header.Status, aspi::SS_NO_DEVICE);
}

// Each adapter reports the smallest kernel transfer limit of its drives.
TEST_F(SgLayerTest, AdapterInquiryCarriesTheKernelTransferLimit) {
    FakeNode fast = Node("/dev/sr0", 0, 0), slow = Node("/dev/sr1", 0, 1),
             other = Node("/dev/sr2", 1, 0);
    fast.sectorLimit = 2048;  // 1 MB
    slow.sectorLimit = 256;   // 128 KB
    Use({fast, slow, other});
    ASSERT_TRUE(LoadAspiLayer(true, ""));
    // Adapter 0 gets the smaller of 2048 and 256 sectors: 256 × 512 = 131072. Adapter 1's only
    // drive reports no limit and gets 65536.
    for (auto [ha, bytes] : {std::pair{0, 131072u}, std::pair{1, 65536u}}) {
        aspi::HostAdapterInquiryRecord r{};
        r.Header.Command = aspi::SC_HA_INQUIRY;
        r.Header.HaId = static_cast<uint8_t>(ha);
        ASSERT_EQ(SendAspiCommand(&r), aspi::SS_COMP);
        uint32_t reported = 0;
        std::memcpy(&reported, r.Unique + 4, 4);
        EXPECT_EQ(reported, bytes) << "adapter " << ha;
    }
}
TEST_F(SgLayerTest, PassThroughRequestAndResultMapping) {
    Use({Node("/dev/sr0", 0, 0)});
    ASSERT_TRUE(LoadAspiLayer(true, ""));
    struct Case {
        const char* name;
        int rc;
        uint8_t status, host, driver;
        uint8_t senseBytes;
        uint8_t expected;
        uint8_t targStat;
    } cases[] = {
        {"good", 0, 0, 0, 0, 0, aspi::SS_COMP, 0},
        {"check condition", 0, 0x02, 0, 0x08, 18, aspi::SS_ERR, 0x02},
        {"busy", 0, 0x08, 0, 0, 0, aspi::SS_ERR, 0x08},
        {"host error with good status", 0, 0, 0x03, 0, 0, aspi::SS_ERR, 0},
        {"driver timeout", 0, 0, 0, 0x06, 0, aspi::SS_ERR, 0},
        {"ioctl failed", -1, 0, 0, 0, 0, aspi::SS_ERR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures c by reference; the reply is reassigned on every pass, so it never outlives its
        // case.
        fake->reply = [&](sg_io_hdr_t& h) {
            h.status = c.status;
            h.host_status = c.host;
            h.driver_status = c.driver;
            if (c.senseBytes) {
                h.sbp[0] = 0x70;
                h.sbp[2] = 0x05;
                h.sbp[7] = 10;
                h.sbp[12] = 0x24;
                h.sb_len_wr = c.senseBytes;
            }
            if (c.rc) errno = EIO;
            return c.rc;
        };
        uint8_t data[2048] = {};
        // Flags 0x50 give SG_DXFER_TO_DEV; the caller's buffer pointer and length pass through
        // unchanged.
        auto b = Exec(0, 0, {0x2A, 0, 0, 0, 0x10, 0, 0, 0, 1, 0}, 0x50, data, 2048);
        EXPECT_EQ(b.Header.Status, c.expected);
        EXPECT_EQ(b.TargStat, c.targStat);
        EXPECT_EQ(b.HaStat, 0);
        EXPECT_EQ(b.SenseArea[12], c.senseBytes ? 0x24 : 0);
        const sg_io_hdr_t& h = fake->requests.back();
        EXPECT_EQ(h.dxfer_direction, SG_DXFER_TO_DEV);
        EXPECT_EQ(h.cmd_len, 10);
        EXPECT_EQ(fake->cdbs.back(), (std::vector<uint8_t>{0x2A, 0, 0, 0, 0x10, 0, 0, 0, 1, 0}));
        EXPECT_EQ(h.dxfer_len, 2048u);
        EXPECT_EQ(h.dxferp, data);
        EXPECT_EQ(h.mx_sb_len, 24);
        EXPECT_EQ(h.timeout, 120000u);
    }
    fake->reply = [](sg_io_hdr_t&) { return 0; };
    uint8_t in[8];
    // Flags 0x48 give SG_DXFER_FROM_DEV, and 0x40 with no buffer gives SG_DXFER_NONE.
    Exec(0, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x48, in, 8);
    EXPECT_EQ(fake->requests.back().dxfer_direction, SG_DXFER_FROM_DEV);
    Exec(0, 0, {0x00, 0, 0, 0, 0, 0}, 0x40, nullptr, 0);
    EXPECT_EQ(fake->requests.back().dxfer_direction, SG_DXFER_NONE);
}

TEST_F(SgLayerTest, HandlesFollowCloseAfterCommand) {
    Use({Node("/dev/sr0", 0, 0)});
    ASSERT_TRUE(LoadAspiLayer(true, ""));
    int opensBefore = fake->opens;
    SetCloseAfterCommand(false);
    Exec(0, 0, {0x00, 0, 0, 0, 0, 0}, 0x40, nullptr, 0);
    Exec(0, 0, {0x00, 0, 0, 0, 0, 0}, 0x40, nullptr, 0);
    // With closing off, both commands share one open and the handle stays cached.
    EXPECT_EQ(fake->opens - opensBefore, 1);
    EXPECT_EQ(fake->open.size(), 1u);
    SetCloseAfterCommand(true);
    Exec(0, 0, {0x00, 0, 0, 0, 0, 0}, 0x40, nullptr, 0);
    // The next command reuses the cached handle and closes it afterwards, so the count of opens
    // does not grow here.
    EXPECT_TRUE(fake->open.empty());
    Exec(0, 0, {0x00, 0, 0, 0, 0, 0}, 0x40, nullptr, 0);
    // Only this last command opens again: 2 opens over four commands.
    EXPECT_EQ(fake->opens - opensBefore, 2);
    EXPECT_TRUE(fake->open.empty());
}

TEST_F(SgLayerTest, UnopenableNodeFailsWithEmptySense) {
    Use({Node("/dev/sr0", 0, 0)});
    ASSERT_TRUE(LoadAspiLayer(true, ""));
    // The probe succeeded; the open fails only when the command is sent.
    fake->nodes[0].openError = ENXIO;
    auto b = Exec(0, 0, {0x00, 0, 0, 0, 0, 0}, 0x40, nullptr, 0);
    EXPECT_EQ(b.Header.Status, aspi::SS_ERR);
    EXPECT_EQ(b.TargStat, 0);
    // An open that fails leaves no target status and no sense bytes.
    EXPECT_EQ(b.SenseArea[0], 0);
}

TEST_F(SgLayerTest, CompletionEventIsSignalledThroughTheDeviceObject) {
    Use({Node("/dev/sr0", 0, 0)});
    TSCSIDevice dev;
    ASSERT_TRUE(dev.InitializeAspi(true, ""));
    ASSERT_EQ(dev.DeviceList.size(), 1u);
    dev.SelectDevice(dev.DeviceList[0]);
    // Vendor, a space, the 16-byte product with its trailing blanks, a space, then the revision.
    EXPECT_EQ(dev.DeviceIdent, "FAKEVEND FAKE DRIVE       1.00");
    // Check condition with driver status 0x08 and 18 sense bytes: key 2, ASC 3Ah, ASCQ 01h.
    fake->reply = [](sg_io_hdr_t& h) {
        h.status = 0x02;
        h.driver_status = 0x08;
        h.sbp[0] = 0x70;
        h.sbp[2] = 0x02;
        h.sbp[7] = 10;
        h.sbp[12] = 0x3A;
        h.sbp[13] = 0x01;
        h.sb_len_wr = 18;
        return 0;
    };
    EXPECT_FALSE(dev.TestUnitReady(5000));
    EXPECT_EQ(dev.LastError, "NOT READY (MEDIUM NOT PRESENT - TRAY CLOSED)");
}

TEST_F(SgLayerTest, ReloadProbesAgain) {
    Use({Node("/dev/sr0", 0, 0)});
    ASSERT_TRUE(LoadAspiLayer(true, ""));
    // A node added after the load is only seen once the layer probes again.
    fake->nodes.push_back(Node("/dev/sr1", 0, 1));
    EXPECT_TRUE(ReloadAspiLayer());
    EXPECT_EQ(sg::DriveTable().size(), 2u);
    EXPECT_EQ(AspiLayerName(), "VXASPI32");
}

TEST_F(SgLayerTest, LibraryWithoutTheEntryPointsIsRefused) {
    Use({Node("/dev/sr0", 0, 0)});
    TSCSIDevice dev;
    std::vector<std::string> log;
    dev.OnDebugMessage = [&](TObject*, const std::string& m, uint8_t t) {
        if (t == 0) log.push_back(m);
    };
    // A library that loads but exports neither entry point.
    EXPECT_FALSE(dev.InitializeAspi(false, "libm.so.6"));
    EXPECT_FALSE(AspiLoaded());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Assertion failure", 0), 0u) << log[0];
}

TEST_F(SgLayerTest, LibraryLayerNamesTheSystemNodeAtTheSameAddress) {
    Use({Node("/dev/sr0", 0, 0), Node("/dev/sr1", 2, 5)});
    // The mock is the active transport here, yet the address is still matched against the fake
    // system's nodes: 2:5:0 is /dev/sr1.
    MockTransport::Install();
    RecordingDevice dev;
    dev.SelectAddress(2, 5, 0);
    EXPECT_EQ(dev.GetDriveLetter(), "/dev/sr1");
    dev.SelectAddress(1, 1, 0);
    EXPECT_EQ(dev.GetDriveLetter(), "") << "the library does not know it either";
    MockTransport::Uninstall();
}

TEST(SgLayerAccess, ProblemNamesTheGroupTheUserLacks) {
    char path[] = "/tmp/vorlane-node-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    gid_t foreign = 65534;  // a group this process is not in, when it may give the file to it
    // Counts as a foreign group only if chown succeeded and the group differs from the effective
    // group id.
    bool chowned = ::chown(path, static_cast<uid_t>(-1), foreign) == 0 && ::getegid() != foreign;
    std::string text = MakeLinuxSgSystem()->DescribeAccessProblem(path, EACCES);
    ::unlink(path);
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_NE(text.find(std::strerror(EACCES)), std::string::npos) << text;
    // The path and errno text are checked in every case; the group note only when the file really
    // belongs to the foreign group.
    if (!chowned) GTEST_SKIP() << "cannot hand the file to a foreign group here";
    EXPECT_NE(text.find("не входит в группу"), std::string::npos) << text;
}

// Against the drive nodes of this machine, when there are any that open.
TEST(SgLayerRealDrive, InquiryThroughTheRealNodes) {
    auto nodes = MakeLinuxSgSystem()->ListDriveNodes();
    bool openable = false;
    for (auto& n : nodes) {
        // Only a node that opens counts; O_NONBLOCK lets a CD drive open without a disc.
        int fd = ::open(n.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) {
            openable = true;
            ::close(fd);
        }
    }
    if (!openable) GTEST_SKIP() << "no CD/DVD drive node can be opened here";
    InstallAspiEntryPoints("", nullptr, nullptr);
    // Clears any transport and cached drives left behind, so the probe reaches the real nodes; the
    // same is done again at the end.
    sg::CloseDrives();
    TSCSIDevice dev;
    ASSERT_TRUE(dev.InitializeAspi(true, ""));
    ASSERT_FALSE(dev.DeviceList.empty());
    dev.SelectDevice(dev.DeviceList[0]);
    EXPECT_NE(dev.HaId, kNoDevice);
    EXPECT_EQ(dev.DeviceIdent.size(), 30u);
    InstallAspiEntryPoints("", nullptr, nullptr);
    sg::CloseDrives();
}

}  // namespace
}  // namespace vorlane::test
