/*
 * Emulates the ASPI request interface with Linux SCSI generic ioctls on the drive nodes /dev/srN.
 * ProbeDrives lists the nodes, opens each, stores its INQUIRY reply and reads its address into one
 * process-wide table. EmulatedSendCommand then answers host adapter inquiries, device types and
 * SCSI commands from that table. Commands go out by SG_IO on a handle opened on demand and, by
 * default, closed after each command. All table access holds one recursive mutex, which a command
 * holds for its whole SG_IO call. Listing, open, ioctl and close go through SgSystem, which
 * SetSgSystem can replace.
 */
#include "device/sg_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "device/aspi_records.h"
#include "device/completion.h"

namespace vorlane {

namespace {

class LinuxSgSystem final : public SgSystem {
  public:
    std::vector<std::string> ListDriveNodes() override {
        std::vector<std::pair<long, std::string>> found;
        if (DIR* dir = opendir("/sys/class/block")) {
            while (dirent* e = readdir(dir)) {
                const char* name = e->d_name;
                // Only names of "sr" followed by digits alone are taken, such as sr0 and sr12, not
                // sr or sra.
                if (std::strncmp(name, "sr", 2) != 0 || name[2] == 0) continue;
                bool digits = true;
                for (const char* p = name + 2; *p; ++p) digits = digits && *p >= '0' && *p <= '9';
                if (digits) found.emplace_back(std::strtol(name + 2, nullptr, 10), name);
            }
            closedir(dir);
        }
        // Sorted by number, so sr10 comes after sr2.
        std::sort(found.begin(), found.end());
        std::vector<std::string> nodes;
        for (auto& f : found) nodes.push_back("/dev/" + f.second);
        return nodes;
    }
    int Open(const std::string& path, int flags) override {
        // O_CLOEXEC keeps drive handles out of child processes.
        return ::open(path.c_str(), flags | O_CLOEXEC);
    }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        return ::ioctl(fd, request, arg);
    }
    int Close(int fd) override { return ::close(fd); }
    // The missing group is appended when MissingGroup names one.
    std::string DescribeAccessProblem(const std::string& path, int error) override {
        std::string text = "Нет доступа к приводу " + path + " (" + std::strerror(error) + ")";
        const std::string group = MissingGroup(path);
        if (!group.empty())
            text +=
                ": пользователь не входит в группу «" + group + "», которой принадлежит устройство";
        return text;
    }
    std::string MissingGroup(const std::string& path) override {
        struct stat st {};
        std::string group;
        // Empty when the node cannot be examined, its group has no name, or the user already
        // belongs to it.
        if (::stat(path.c_str(), &st) != 0 || !group_name(st.st_gid, group) || in_group(st.st_gid))
            return {};
        return group;
    }

  private:
    static bool group_name(gid_t gid, std::string& out) {
        // A group entry larger than 16 KB makes the lookup fail, and then no group is named.
        std::vector<char> buf(16384);
        group g{};
        group* res = nullptr;
        if (getgrgid_r(gid, &g, buf.data(), buf.size(), &res) != 0 || !res) return false;
        out = res->gr_name;
        return true;
    }
    static bool in_group(gid_t gid) {
        // The effective group counts first, then the supplementary list. The second getgroups may
        // return fewer entries than the first counted.
        if (getegid() == gid) return true;
        int n = getgroups(0, nullptr);
        if (n <= 0) return false;
        std::vector<gid_t> groups(static_cast<size_t>(n));
        n = getgroups(n, groups.data());
        return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
    }
};

// The layer's state: one per process.
struct SgLayer {
    // Recursive because ProbeDrives calls ComputeAdapterCount, which takes the same lock again.
    std::recursive_mutex lock;
    std::unique_ptr<SgSystem> system = MakeLinuxSgSystem();
    std::vector<sg::DriveEntry> table;
    uint8_t adapterCount = 0;
    uint8_t unaddressedDrives = 0;
    bool ready = false;
    // True by default, so each command reopens its node and closes it afterwards. It is atomic
    // because it is set without the lock.
    std::atomic<bool> closeAfterCommand{true};
    std::vector<std::string> notes;
    // Nodes whose access problem has already been noted, so each is reported once per process.
    std::set<std::string> reportedNodes;
    std::vector<std::string> groupsToJoin;

    ~SgLayer() {
        for (auto& e : table)
            if (e.Handle >= 0) system->Close(e.Handle);
    }
};

SgLayer& Layer() {
    // Created on first use and destroyed at exit, when its destructor closes any open handles.
    static SgLayer layer;
    return layer;
}

int OpenDriveHandle(SgLayer& L, const std::string& node, int* openError = nullptr) {
    int fd = L.system->Open(node, O_RDWR | O_NONBLOCK);
    if (fd >= 0) return fd;
    int first = errno;
    fd = L.system->Open(node, O_RDONLY | O_NONBLOCK);
    // An access error from the read-write try is kept even when the read-only try fails otherwise,
    // so EACCES then ENOENT reports EACCES.
    if (fd < 0 && openError) *openError = (first == EACCES || first == EPERM) ? first : errno;
    return fd;
}

// The largest request the kernel passes to the drive behind a node: the
// queue's sector limit (BLKSECTGET, in 512-byte units, as the block node
// gives it) or the reserved size of an sg node.
uint32_t NodeTransferLimit(SgLayer& L, int fd) {
    unsigned short sectors = 0;
    // E.g. 256 sectors give 131072 bytes. A limit under 4 sectors or a failed ioctl falls to the
    // sg reserved size, then to kSgDefaultTransfer.
    if (L.system->Ioctl(fd, BLKSECTGET, &sectors) == 0 && sectors >= 4) return sectors * 512u;
    int reserved = 0;
    if (L.system->Ioctl(fd, SG_GET_RESERVED_SIZE, &reserved) == 0 && reserved >= 2048)
        return static_cast<uint32_t>(reserved);
    return kSgDefaultTransfer;
}

void ProbeDrive(SgLayer& L, size_t index) {
    sg::DriveEntry& e = L.table[index];
    int openError = 0;
    int fd = OpenDriveHandle(L, e.Node, &openError);
    if (fd < 0) {
        // A drive that cannot be opened stays unused. Its access problem and missing group are
        // noted once per node and once per group.
        if ((openError == EACCES || openError == EPERM) && L.reportedNodes.insert(e.Node).second) {
            L.notes.push_back(L.system->DescribeAccessProblem(e.Node, openError));
            std::string group = L.system->MissingGroup(e.Node);
            if (!group.empty() && std::find(L.groupsToJoin.begin(), L.groupsToJoin.end(), group) ==
                                      L.groupsToJoin.end())
                L.groupsToJoin.push_back(std::move(group));
        }
        return;
    }
    // Standard INQUIRY asking for 96 bytes; the drive is admitted when the ioctl itself succeeds.
    uint8_t cdb[6] = {0x12, 0, 0, 0, 0x60, 0};
    uint8_t reply[1025] = {};
    uint8_t sense[32] = {};
    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.dxfer_direction = SG_DXFER_FROM_DEV;
    hdr.cmd_len = sizeof(cdb);
    hdr.mx_sb_len = 24;
    hdr.dxfer_len = 96;
    hdr.dxferp = reply;
    hdr.cmdp = cdb;
    hdr.sbp = sense;
    hdr.timeout = kSgTimeoutMs;
    if (L.system->Ioctl(fd, SG_IO, &hdr) != 0) {
        L.system->Close(fd);
        return;
    }
    std::memcpy(e.InquiryData, reply, sizeof(e.InquiryData));
    e.MaxTransfer = NodeTransferLimit(L, fd);
    int idlun[2] = {0, 0};
    // The probe's handle is closed below, and Handle -1 makes ExecuteThroughSg open the node on
    // first use.
    e.InUse = true;
    e.DriveIndex = static_cast<uint8_t>(index);
    e.Handle = -1;
    if (L.system->Ioctl(fd, kGetIdLun, idlun) == 0) {
        auto id = static_cast<uint32_t>(idlun[0]);
        // The top byte of the address word becomes HaId, byte 1 the LUN and byte 0 the target,
        // with byte 2 unused. 0x01000300 gives adapter 1, target 0, LUN 3.
        e.HaId = static_cast<uint8_t>(id >> 24);
        e.Target = static_cast<uint8_t>(id);
        e.Lun = static_cast<uint8_t>(id >> 8);
    } else {
        e.HaId = 0;
        // Drives without an address get targets 0, 1, 2... in probe order and the marker LUN 250,
        // which ProbeDrives later replaces.
        e.Target = L.unaddressedDrives++;
        e.Lun = 250;
    }
    L.system->Close(fd);
}

sg::DriveEntry* FindDriveEntry(SgLayer& L, uint8_t ha, uint8_t target, uint8_t lun) {
    // Entries that failed the probe never match.
    for (auto& e : L.table)
        if (e.InUse && e.HaId == ha && e.Target == target && e.Lun == lun) return &e;
    return nullptr;
}

uint32_t ExecuteThroughSg(SgLayer& L, aspi::CommandBlock& b) {
    sg::DriveEntry* e = FindDriveEntry(L, b.Header.HaId, b.Target, b.Lun);
    if (!e) return aspi::SS_NO_DEVICE;
    auto* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(b.BufPointer));
    // An address on an adapter at or beyond adapterCount is refused even when an entry matches. At
    // most 36 bytes are copied, fewer when BufLen is smaller.
    if (b.CDB[0] == 0x12) {
        // INQUIRY is answered from the probe's data: the drive is not asked.
        if (b.Header.HaId >= L.adapterCount) return aspi::SS_INVALID_HA;
        if (data) std::memcpy(data, e->InquiryData, std::min<uint32_t>(36, b.BufLen));
        return aspi::SS_COMP;
    }
    // A handle is opened on first use after each close. If opening fails the command is not sent
    // and fails with target status 0.
    if (e->Handle == -1) e->Handle = OpenDriveHandle(L, e->Node);

    uint8_t sense[32] = {};
    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    // Without a direction flag, any nonzero buffer length is read from the drive.
    if (b.Header.Flags & aspi::SRB_DIR_IN)
        hdr.dxfer_direction = SG_DXFER_FROM_DEV;
    else if (b.Header.Flags & aspi::SRB_DIR_OUT)
        hdr.dxfer_direction = SG_DXFER_TO_DEV;
    else
        hdr.dxfer_direction = b.BufLen ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    // At most 16 CDB bytes and 32 sense bytes are passed.
    hdr.cmd_len = std::min<uint8_t>(b.CDBLen, 16);
    hdr.mx_sb_len = std::min<uint8_t>(b.SenseLen, sizeof(sense));
    hdr.dxfer_len = data ? b.BufLen : 0;
    hdr.dxferp = data;
    hdr.cmdp = b.CDB;
    hdr.sbp = sense;
    hdr.timeout = kSgTimeoutMs;

    int rc = e->Handle >= 0 ? L.system->Ioctl(e->Handle, SG_IO, &hdr) : -1;
    // A transport or driver failure with a good SCSI status is still a failure.
    bool ok = rc == 0 && hdr.status == 0 && hdr.host_status == 0 && (hdr.driver_status & 0x07) == 0;
    // Only the low three bits of driver_status count, so flag bits such as DRIVER_SENSE (08h) do
    // not by themselves fail the command.
    uint32_t status = aspi::SS_COMP;
    if (!ok) {
        status = aspi::SS_ERR;
        if (rc == 0) {
            // Sense is copied only when the ioctl ran. The count is the least of what the driver
            // wrote, the local buffer and the block's sense area.
            size_t n = std::min<size_t>({hdr.sb_len_wr, sizeof(sense), aspi::kSenseAreaSize});
            std::memcpy(b.SenseArea, sense, n);
            b.TargStat = hdr.status;
        } else {
            b.TargStat = 0;
        }
    }
    if (b.Header.Flags & aspi::SRB_ENABLE_RESIDUAL_COUNT) {
        const uint32_t asked = hdr.dxfer_len;
        const uint32_t resid = rc == 0 && hdr.resid > 0 ? static_cast<uint32_t>(hdr.resid) : 0;
        // BufLen is replaced by the residual itself, capped at the asked length: 2048 bytes asked
        // with 512 left over gives 512. A failed ioctl gives 0.
        b.BufLen = std::min(resid, asked);
    }
    if (L.closeAfterCommand && e->Handle >= 0) {
        // A handle whose close fails stays open and is used by the next command.
        if (L.system->Close(e->Handle) == 0) e->Handle = -1;
    }
    return status;
}

}  // namespace

std::unique_ptr<SgSystem> MakeLinuxSgSystem() {
    return std::make_unique<LinuxSgSystem>();
}

void SetSgSystem(std::unique_ptr<SgSystem> system) {
    SgLayer& L = Layer();
    std::lock_guard g(L.lock);
    // A null system restores the Linux one.
    L.system = system ? std::move(system) : MakeLinuxSgSystem();
}

namespace sg {

int ProbeDrives() {
    SgLayer& L = Layer();
    std::lock_guard g(L.lock);
    // Once probed, the table is kept until CloseDrives, and a repeated call returns 0 rather than
    // the drive count.
    if (L.ready) return 0;
    L.unaddressedDrives = 0;
    L.table.clear();
    auto nodes = L.system->ListDriveNodes();
    // At most 255 nodes are kept, since DriveIndex is one byte.
    if (nodes.size() > 255) nodes.resize(255);
    for (auto& n : nodes) {
        DriveEntry e;
        e.Node = n;
        L.table.push_back(e);
    }
    int count = 0;
    for (size_t i = 0; i < L.table.size(); ++i) {
        ProbeDrive(L, i);
        if (L.table[i].InUse) ++count;
    }
    L.adapterCount = ComputeAdapterCount();
    // E.g. when the highest HaId is 2 the count is 3. Unaddressed drives then move to adapter 3
    // with LUN 0, and the count becomes 4.
    if (L.unaddressedDrives > 0) {
        // Drives without an address go on one extra adapter after the real ones.
        for (auto& e : L.table)
            if (e.InUse && e.Lun == 250) {
                e.Lun = 0;
                e.HaId = L.adapterCount;
            }
        L.adapterCount = ComputeAdapterCount();
    }
    L.ready = true;
    return count;
}

uint8_t ComputeAdapterCount() {
    SgLayer& L = Layer();
    std::lock_guard g(L.lock);
    unsigned highest = 0;
    for (auto& e : L.table) highest = std::max<unsigned>(highest, e.HaId);
    // Highest HaId in the table plus one, at most 255; an empty table still gives 1.
    return static_cast<uint8_t>(std::min(highest + 1, 255u));
}

bool CloseDrives() {
    SgLayer& L = Layer();
    std::lock_guard g(L.lock);
    // Returns false when nothing was probed. Afterwards the next ProbeDrives lists the nodes
    // again.
    if (!L.ready) return false;
    for (auto& e : L.table)
        if (e.InUse && e.Handle >= 0) L.system->Close(e.Handle);
    L.table.clear();
    L.adapterCount = 0;
    L.ready = false;
    return true;
}

uint32_t EmulatedSupportInfo() {
    SgLayer& L = Layer();
    std::lock_guard g(L.lock);
    // Request status goes in byte 1 and the adapter count in byte 0, so two adapters give (SS_COMP
    // << 8) | 2.
    if (L.adapterCount != 0) return (uint32_t(aspi::SS_COMP) << 8) | L.adapterCount;
    return uint32_t(aspi::SS_NO_ADAPTERS) << 8;
}

uint32_t EmulatedSendCommand(void* Request) {
    if (!Request) return aspi::SS_ERR;
    SgLayer& L = Layer();
    // The lock is held for the whole request, so commands from different threads run one after
    // another.
    std::lock_guard g(L.lock);
    auto* h = static_cast<aspi::RequestHeader*>(Request);
    uint8_t status = aspi::SS_ERR;
    switch (h->Command) {
        case aspi::SC_HA_INQUIRY: {
            auto* r = static_cast<aspi::HostAdapterInquiryRecord*>(Request);
            r->HaCount = L.adapterCount;
            if (h->HaId >= L.adapterCount) {
                status = aspi::SS_INVALID_HA;
                break;
            }
            r->HaScsiId = 7;
            std::memset(r->ManagerId, 0, sizeof(r->ManagerId));
            std::memset(r->Identifier, 0, sizeof(r->Identifier));
            std::memcpy(r->Identifier, "SPTI ", 5);
            r->Identifier[5] = static_cast<char>('0' + h->HaId);
            // Alignment mask, flags, targets, then the maximum transfer
            // (little-endian): the smallest of the adapter's drives.
            const uint8_t unique[4] = {0x07, 0x00, aspi::HA_RESIDUAL_SUPPORTED, 0x08};
            std::memset(r->Unique, 0, sizeof(r->Unique));
            std::memcpy(r->Unique, unique, sizeof(unique));
            // The smallest limit among the adapter's drives is reported: drives of 131072 and
            // 65536 bytes give 65536, and an adapter with no drive reports kSgDefaultTransfer.
            // MaxTransferLength reads these bytes 4..7.
            uint32_t most = 0;
            for (auto& e : L.table)
                if (e.InUse && e.HaId == h->HaId && (most == 0 || e.MaxTransfer < most))
                    most = e.MaxTransfer;
            if (most == 0) most = kSgDefaultTransfer;
            for (int i = 0; i < 4; ++i) r->Unique[4 + i] = static_cast<uint8_t>(most >> (8 * i));
            status = aspi::SS_COMP;
            break;
        }
        case aspi::SC_GET_DEV_TYPE: {
            auto* r = static_cast<aspi::DeviceTypeRecord*>(Request);
            bool found = FindDriveEntry(L, h->HaId, r->Target, r->Lun) != nullptr;
            // Every known address reports type 5, the type ScanDevices and SelectDevice accept
            // without a "not supported" mark.
            r->DeviceType = found ? 5 : 0x1F;
            status = found ? aspi::SS_COMP : aspi::SS_NO_DEVICE;
            break;
        }
        case aspi::SC_EXEC_SCSI_CMD: {
            auto* b = static_cast<aspi::CommandBlock*>(Request);
            status = static_cast<uint8_t>(ExecuteThroughSg(L, *b));
            // The status is stored before the completion event is signalled, so a waiter woken by
            // it finds the block no longer pending.
            h->Status = status;
            if ((h->Flags & aspi::SRB_EVENT_NOTIFY) && b->PostProc)
                SignalCompletion(static_cast<int>(b->PostProc));
            return status;
        }
        case aspi::SC_GET_DISK_INFO:
            // Disk information is not emulated: the record is left pending and an error is
            // returned, so a caller waiting for SS_COMP gets no drive number.
            h->Status = aspi::SS_PENDING;
            return aspi::SS_ERR;
        default:
            break;
    }
    h->Status = status;
    return status;
}

std::string DriveNodeForAddress(uint8_t HaId, uint8_t Target, uint8_t Lun) {
    SgLayer& L = Layer();
    std::lock_guard g(L.lock);
    DriveEntry* e = FindDriveEntry(L, HaId, Target, Lun);
    // Only probed entries count, and an empty string means no drive at that address.
    return e ? e->Node : std::string();
}

std::string SystemNodeAtAddress(uint8_t HaId, uint8_t Target) {
    SgLayer& L = Layer();
    std::lock_guard g(L.lock);
    // Lists and opens every node anew instead of using the table, and compares adapter and target
    // only; the first match wins.
    for (const std::string& node : L.system->ListDriveNodes()) {
        int fd = OpenDriveHandle(L, node);
        if (fd < 0) continue;
        int idlun[2] = {0, 0};
        bool match = false;
        if (L.system->Ioctl(fd, kGetIdLun, idlun) == 0) {
            auto id = static_cast<uint32_t>(idlun[0]);
            match = static_cast<uint8_t>(id >> 24) == HaId && static_cast<uint8_t>(id) == Target;
        }
        L.system->Close(fd);
        if (match) return node;
    }
    return {};
}

std::vector<DriveEntry> DriveTable() {
    SgLayer& L = Layer();
    std::lock_guard g(L.lock);
    // Returns a copy taken under the lock.
    return L.table;
}

uint8_t AdapterCount() {
    SgLayer& L = Layer();
    std::lock_guard g(L.lock);
    return L.adapterCount;
}

void SetCloseAfterCommand(bool Value) {
    // Set without the lock; it takes effect at the next command's close check.
    Layer().closeAfterCommand = Value;
}
bool CloseAfterCommand() {
    return Layer().closeAfterCommand;
}

void CloseOpenNodes() {
    SgLayer& L = Layer();
    std::lock_guard g(L.lock);
    // Handles are closed but the table stays, and each node is reopened by its next command.
    for (auto& e : L.table)
        if (e.Handle >= 0 && L.system->Close(e.Handle) == 0) e.Handle = -1;
}

std::vector<std::string> TakeNotes() {
    SgLayer& L = Layer();
    std::lock_guard g(L.lock);
    // Each note is handed out once.
    return std::exchange(L.notes, {});
}

std::vector<std::string> GroupsToJoin() {
    SgLayer& L = Layer();
    std::lock_guard g(L.lock);
    // Kept rather than cleared, unlike the notes.
    return L.groupsToJoin;
}

int OpenNodeExclusive(const std::string& node, int* openError) {
    SgLayer& L = Layer();
    std::lock_guard g(L.lock);
    int fd = L.system->Open(node, O_RDWR | O_NONBLOCK | O_EXCL);
    if (fd >= 0) return fd;
    const int first = errno;
    // A node this user may only read is claimed for reading: the claim is
    // about other programs, the access problem is told by the commands.
    if (first != EBUSY) fd = L.system->Open(node, O_RDONLY | O_NONBLOCK | O_EXCL);
    // openError holds EBUSY when the exclusive open found the node busy, otherwise the read-only
    // try's error, so EACCES then ENOENT reports ENOENT.
    if (fd < 0 && openError) *openError = first == EBUSY ? EBUSY : errno;
    return fd;
}

void CloseNode(int fd) {
    SgLayer& L = Layer();
    std::lock_guard g(L.lock);
    // A negative handle is ignored.
    if (fd >= 0) L.system->Close(fd);
}

}  // namespace sg
}  // namespace vorlane
