// ASPI request records: the interface between the device layer and every
// transport (the SG_IO layer, a loaded ASPI library such as the virtual
// recorder's plug-in). This header is an ABI: a plug-in built against another
// layout must fail to compile, not corrupt memory.
//
// Layout version 1 (64-bit Linux). Field order and meaning follow the classic
// ASPI for Win32 records; the address fields (BufPointer, PostProc and the
// abort record's request address) are 8 bytes wide. PostProc carries an eventfd
// descriptor that the transport signals once when a command-2 request with
// flag 0x40 completes. All multi-byte fields are little-endian (host order).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlane::aspi {

inline constexpr uint32_t kLayoutVersion = 1;

// Command codes (byte 0).
inline constexpr uint8_t SC_HA_INQUIRY = 0x00;
inline constexpr uint8_t SC_GET_DEV_TYPE = 0x01;
inline constexpr uint8_t SC_EXEC_SCSI_CMD = 0x02;
inline constexpr uint8_t SC_ABORT_SRB = 0x03;
inline constexpr uint8_t SC_GET_DISK_INFO = 0x06;

// Status codes (byte 1).
inline constexpr uint8_t SS_PENDING = 0x00;
inline constexpr uint8_t SS_COMP = 0x01;
inline constexpr uint8_t SS_ABORTED = 0x02;
inline constexpr uint8_t SS_ABORT_FAIL = 0x03;
inline constexpr uint8_t SS_ERR = 0x04;
inline constexpr uint8_t SS_INVALID_CMD = 0x80;
inline constexpr uint8_t SS_INVALID_HA = 0x81;
inline constexpr uint8_t SS_NO_DEVICE = 0x82;
inline constexpr uint8_t SS_INVALID_SRB = 0xE0;
inline constexpr uint8_t SS_BUFFER_ALIGN = 0xE1;
inline constexpr uint8_t SS_ASPI_IS_BUSY = 0xE5;
inline constexpr uint8_t SS_BUFFER_TO_BIG = 0xE6;
inline constexpr uint8_t SS_NO_ADAPTERS = 0xE8;

// Flags of command 2 (byte 3).
// With this flag the transport replaces BufLen by the residual: the bytes
// asked for that the command did not move.
inline constexpr uint8_t SRB_ENABLE_RESIDUAL_COUNT = 0x04;
inline constexpr uint8_t SRB_DIR_IN = 0x08;
inline constexpr uint8_t SRB_DIR_OUT = 0x10;
inline constexpr uint8_t SRB_EVENT_NOTIFY = 0x40;

// Bit of HostAdapterInquiryRecord::Unique[2]: the adapter reports residuals.
inline constexpr uint8_t HA_RESIDUAL_SUPPORTED = 0x02;

inline constexpr std::size_t kSenseAreaSize = 33;

#pragma pack(push, 1)

struct RequestHeader {
    uint8_t Command;    // 0
    uint8_t Status;     // 1
    uint8_t HaId;       // 2
    uint8_t Flags;      // 3
    uint32_t Reserved;  // 4
};

// Command 0: host adapter inquiry (60 bytes).
struct HostAdapterInquiryRecord {
    RequestHeader Header;  // 0
    uint8_t HaCount;       // 8
    uint8_t HaScsiId;      // 9
    char ManagerId[16];    // 10
    char Identifier[16];   // 26
    uint8_t Unique[16];    // 42: alignment mask (2), residual flags, max targets, max transfer (4)
    uint16_t Reserved2;    // 58
};

// Command 1: get device type (12 bytes).
struct DeviceTypeRecord {
    RequestHeader Header;  // 0
    uint8_t Target;        // 8
    uint8_t Lun;           // 9
    uint8_t DeviceType;    // 10
    uint8_t Reserved2;     // 11
};

// Command 2: execute SCSI command (the device layer's CommandBlock).
struct CommandBlock {
    RequestHeader Header;               // 0
    uint8_t Target;                     // 8
    uint8_t Lun;                        // 9
    uint16_t Reserved2;                 // 10
    uint32_t BufLen;                    // 12
    uint64_t BufPointer;                // 16: address of the data buffer
    uint8_t SenseLen;                   // 24
    uint8_t CDBLen;                     // 25
    uint8_t HaStat;                     // 26
    uint8_t TargStat;                   // 27
    uint64_t PostProc;                  // 28: eventfd descriptor when flag 0x40 is set, else 0
    uint8_t Reserved3[20];              // 36
    uint8_t CDB[16];                    // 56
    uint8_t SenseArea[kSenseAreaSize];  // 72
};

// Command 3: abort the request at the given address (16 bytes).
struct AbortRecord {
    RequestHeader Header;  // 0
    uint64_t Request;      // 8: address of the CommandBlock to abort
};

// Command 6: get disk information (24 bytes).
struct DiskInfoRecord {
    RequestHeader Header;     // 0
    uint8_t Target;           // 8
    uint8_t Lun;              // 9
    uint8_t DriveFlags;       // 10
    uint8_t Int13HDriveInfo;  // 11: drive number, 0 = A
    uint8_t Heads;            // 12
    uint8_t Sectors;          // 13
    uint8_t Reserved2[10];    // 14
};

#pragma pack(pop)

static_assert(sizeof(RequestHeader) == 8);
static_assert(sizeof(HostAdapterInquiryRecord) == 60);
static_assert(sizeof(DeviceTypeRecord) == 12);
static_assert(offsetof(CommandBlock, BufLen) == 12);
static_assert(offsetof(CommandBlock, BufPointer) == 16);
static_assert(offsetof(CommandBlock, SenseLen) == 24);
static_assert(offsetof(CommandBlock, HaStat) == 26);
static_assert(offsetof(CommandBlock, TargStat) == 27);
static_assert(offsetof(CommandBlock, PostProc) == 28);
static_assert(offsetof(CommandBlock, CDB) == 56);
static_assert(offsetof(CommandBlock, SenseArea) == 72);
static_assert(sizeof(CommandBlock) == 105);
static_assert(sizeof(AbortRecord) == 16);
static_assert(sizeof(DiskInfoRecord) == 24);

// The two entry points every transport exports (C linkage in plug-ins):
//   uint32_t GetASPI32SupportInfo(void);
//   uint32_t SendASPI32Command(void* request);
using GetSupportInfoFn = uint32_t (*)();
using SendCommandFn = uint32_t (*)(void*);

}  // namespace vorlane::aspi
