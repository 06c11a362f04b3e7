// The internal layer "VXASPI32": ASPI request records carried out with the
// Linux SG_IO pass-through on the CD/DVD device nodes (/dev/srN).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlane {

// Everything the layer asks of the operating system. Tests replace it to see
// which requests the layer builds and to feed it replies.
class SgSystem {
  public:
    virtual ~SgSystem() = default;
    // Device node paths of the CD/DVD drives, in order (/dev/sr0, /dev/sr1, ...).
    virtual std::vector<std::string> ListDriveNodes() = 0;
    // open(2): a descriptor, or -1 with errno set.
    virtual int Open(const std::string& path, int flags) = 0;
    // ioctl(2) with a pointer argument: 0 or -1 with errno set.
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual int Close(int fd) = 0;
    // Why a node that exists cannot be opened, in words for the user.
    virtual std::string DescribeAccessProblem(const std::string& path, int error) = 0;
    // The group that owns a node when this user is not among its members;
    // empty when that is not the reason (or cannot be told).
    virtual std::string MissingGroup(const std::string& /*path*/) { return {}; }
};

// The real system calls.
std::unique_ptr<SgSystem> MakeLinuxSgSystem();
// Replaces the system interface of the layer (null: the real one again).
// The layer must not be loaded while it is swapped.
void SetSgSystem(std::unique_ptr<SgSystem> system);

// SCSI_IOCTL_GET_IDLUN: host, channel, lun and id of a SCSI device node.
inline constexpr unsigned long kGetIdLun = 0x5382;

// Pass-through time limit of every SG_IO request, in milliseconds.
inline constexpr unsigned kSgTimeoutMs = 120000;

// Bytes per request assumed when the kernel does not tell its limit.
inline constexpr uint32_t kSgDefaultTransfer = 65536;

namespace sg {

// One probed drive.
struct DriveEntry {
    uint8_t HaId = 0;
    uint8_t Target = 120;  // 120: not a drive
    uint8_t Lun = 0;       // 250 during a probe: no address
    uint8_t DriveIndex = 0;
    bool InUse = false;
    int Handle = -1;
    uint8_t InquiryData[40] = {};
    uint32_t MaxTransfer = kSgDefaultTransfer;  // bytes one SG_IO may move on this node
    std::string Node;                           // device node path
};

// Probes the drive nodes once; the number of drives probed, 0 when the table
// was already probed.
int ProbeDrives();
uint8_t ComputeAdapterCount();
bool CloseDrives();
uint32_t EmulatedSupportInfo();
uint32_t EmulatedSendCommand(void* Request);
std::string DriveNodeForAddress(uint8_t HaId, uint8_t Target, uint8_t Lun);
// Asks every drive node of the system for its SCSI address (without probing
// the table): the first node on host HaId with target Target, empty when none.
std::string SystemNodeAtAddress(uint8_t HaId, uint8_t Target);
// The drive table as probed (tests).
std::vector<DriveEntry> DriveTable();
uint8_t AdapterCount();
void SetCloseAfterCommand(bool Value);
bool CloseAfterCommand();
// Closes the nodes that are held open (the drive table stays).
void CloseOpenNodes();
// Hands out the access problems found by the probes, each node once per process.
std::vector<std::string> TakeNotes();
// The groups a user would have to join to open the drive nodes the probes
// were refused, each once, in the order met; kept for the whole process.
std::vector<std::string> GroupsToJoin();
// Opens a drive node exclusively (O_EXCL: no other exclusive open and no
// mount at the same time), for writing when this user may; -1 with the
// reason in *openError (EBUSY: another program holds it) otherwise.
int OpenNodeExclusive(const std::string& node, int* openError = nullptr);
void CloseNode(int fd);

}  // namespace sg
}  // namespace vorlane
