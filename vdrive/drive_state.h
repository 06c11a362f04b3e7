// Everything a virtual drive keeps between commands and between processes:
// the medium with its sessions and tracks, the drive settings, pending faults.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vdrive/media.h"

namespace vorlane::vdrive {

struct Track {
    uint32_t number = 1;
    uint32_t session = 1;
    uint32_t start = 0;     // first user-data sector
    uint32_t reserved = 0;  // size fixed by RESERVE TRACK; 0 while the track grows
    uint32_t recorded = 0;  // sectors written from start
    uint32_t tail = 0;      // unreadable run-out blocks counted in a closed track's size
    bool closed = false;

    uint32_t NextWritable() const { return start + recorded; }
    uint32_t End() const { return start + (reserved ? reserved : recorded + tail); }
};

enum class BusyKind : uint8_t { None = 0, Blank = 1, Format = 2, Close = 3 };

struct Faults {
    uint32_t busyWrites = 0;          // refuse this many WRITE (10) commands
    bool busyAsTargetStatus = false;  // ... with target status BUSY instead of 02h/04h/08h
    int64_t mediumErrorLba = -1;      // a write covering this sector fails 03h/0Ch/00h
    int64_t notReadyUntilMs = 0;      // wall clock; NOT READY 04h/01h until then
    int hangOpcode = -1;              // next command with this code never completes; 256 = any
    bool noMedium = false;            // the drive sees no medium
    // READ TRACK INFORMATION reports this last recorded address for every
    // recorded track, as CD drives do with 0 for closed tracks.
    int64_t lastRecorded = -1;
    uint32_t mostReadBlocks = 0;  // READ (10) of more blocks: INVALID FIELD IN CDB; 0 any
    int64_t readErrorLba = -1;    // the next readErrors reads covering this sector fail
    uint32_t readErrors = 0;      // ... with 03h/11h/00h, then it reads again
    // A WRITE (10) covering this sector never completes, as a drive that
    // stalls; writeStalled tells that one did.
    int64_t stallWriteLba = -1;
    bool writeStalled = false;
    // Every command takes this long, as over a slow bus; the next heldCommands
    // commands take holdMs more each, as a drive spinning up.
    uint32_t delayMs = 0;
    uint32_t heldCommands = 0;
    uint32_t holdMs = 0;

    // Faults of the answers, as drives and USB bridges give them. An operation
    // code of 256 matches every command but REQUEST SENSE and INQUIRY; a count
    // of 0 (short answers, fields) means every matching command.
    uint8_t senseKind = 0;     // 1: UNIT ATTENTION 06h/29h/00h, 2: NOT READY 02h/04h/01h
    uint32_t senseCount = 0;   // ... for the next this many matching commands
    int senseOpcode = 256;     // ... of this operation code
    int shortOpcode = -1;      // answers of this code move at most shortBytes bytes
    uint32_t shortBytes = 0;   // ... and report success
    uint32_t shortCount = 0;   // ... this many times
    int fieldOpcode = -1;      // answers of this code carry fieldValue (big-endian)
    uint32_t fieldOffset = 0;  // ... at this byte
    uint32_t fieldWidth = 0;   // ... in this many bytes (1..4)
    uint32_t fieldValue = 0;
    uint32_t fieldCount = 0;  // ... this many times

    bool AnswerFaults() const { return senseCount || shortOpcode >= 0 || fieldOpcode >= 0; }
    bool Any() const {
        return busyWrites || mediumErrorLba >= 0 || notReadyUntilMs || hangOpcode >= 0 ||
               noMedium || lastRecorded >= 0 || mostReadBlocks || readErrors ||
               stallWriteLba >= 0 || AnswerFaults() || delayMs || heldCommands;
    }
};

inline constexpr size_t kWritePageSize = 52;  // page 05h with its two header bytes

struct DriveState {
    MediumKind medium = MediumKind::None;
    bool trayOpen = false;
    bool removalPrevented = false;

    // Sequential media: tracks in address order; while the disc is not complete the last
    // track is the open (invisible or incomplete) one.
    std::vector<Track> tracks;
    uint32_t closedSessions = 0;
    bool discComplete = false;

    // Overwritable media.
    uint32_t formattedSize = 0;    // 0: not formatted
    bool growable = false;         // DVD-RW quick format: writes may extend the formatted area
    uint8_t backgroundFormat = 0;  // DVD+RW: 0 none, 1 incomplete, 2 running, 3 complete
    uint32_t highWater = 0;        // end of the highest write

    uint64_t generation = 1;    // names the sector file of the current medium
    uint64_t journalEpoch = 1;  // names the write journal that continues this state file

    std::array<uint8_t, kWritePageSize> writePage{};
    uint16_t readSpeed = 0;   // kB/s asked by SET CD SPEED; 0 = maximum
    uint16_t writeSpeed = 0;  // likewise
    double speedScale = 1.0;  // 1 real time, 0 instant
    // The drive is a reader: it records nothing, does not answer READ TRACK
    // INFORMATION and refuses MODE SENSE of default values, as CD/DVD-ROM
    // drives and the drives of virtual machines do.
    bool reader = false;

    Faults faults;
    BusyKind busy = BusyKind::None;
    int64_t busyStartMs = 0;
    int64_t busyEndMs = 0;
    std::string dvdTimestamp;
};

// Default write parameters page (track at once, mode 1, multi-session 0).
std::array<uint8_t, kWritePageSize> DefaultWritePage();

}  // namespace vorlane::vdrive
