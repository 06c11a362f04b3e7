// Command handlers of the virtual drive: one per operation code.
#pragma once

#include <cstdint>
#include <cstring>

#include "vdrive/drive_state.h"
#include "vdrive/sense.h"
#include "vdrive/store.h"
#include "vdrive/timing.h"

namespace vorlane::vdrive {

struct Request {
    const uint8_t* cdb = nullptr;
    uint8_t cdbLen = 0;
    uint8_t* data = nullptr;  // data buffer (in or out)
    uint32_t dataLen = 0;
};

// Per-process state of a drive that is not persisted.
struct Runtime {
    WriteBuffer buffer;
    Sense pending;  // sense of the last failed command, for REQUEST SENSE
    bool hasPending = false;
    int64_t testWriteNext = -1;  // next address of a simulated recording
    uint64_t testWriteGeneration = 0;
    int target = 0;
    // Set by a write whose only effect on the state is the recorded extent.
    bool journalWrite = false;
    uint32_t journalLba = 0;
    uint32_t journalCount = 0;
};

struct Context {
    DriveState& st;
    DriveStore& store;
    Runtime& rt;
    int64_t nowMs;
    double scale;
};

using Handler = CommandResult (*)(Context&, const Request&);

struct CommandEntry {
    Handler handler = nullptr;
    bool needsMedium = false;
    bool whileNotReady = false;  // answered during a long operation or a not-ready period
};

// The dispatch table, indexed by operation code.
const CommandEntry& LookupCommand(uint8_t opcode);

// Copies a reply of n bytes into the request's buffer, limited by the allocation length.
inline CommandResult Reply(const Request& rq, const uint8_t* src, uint32_t n, uint32_t alloc) {
    uint32_t len = n < alloc ? n : alloc;
    if (len > rq.dataLen) len = rq.dataLen;
    if (len && rq.data) std::memcpy(rq.data, src, len);
    return Good(len);
}

// Progress of the running long operation, 0..65535.
uint16_t BusyProgress(const DriveState& st, int64_t nowMs);
// Starts a long operation: in the background with Immed, else as the command's own duration.
CommandResult RunLong(Context& c, BusyKind kind, uint32_t durationMs, bool immed);

// Handlers (grouped by file).
CommandResult CmdTestUnitReady(Context&, const Request&);
CommandResult CmdRezero(Context&, const Request&);
CommandResult CmdRequestSense(Context&, const Request&);
CommandResult CmdInquiry(Context&, const Request&);
CommandResult CmdStartStop(Context&, const Request&);
CommandResult CmdPreventAllow(Context&, const Request&);
CommandResult CmdSetCdSpeed(Context&, const Request&);

CommandResult CmdGetConfiguration(Context&, const Request&);
CommandResult CmdModeSense10(Context&, const Request&);
CommandResult CmdModeSelect10(Context&, const Request&);

CommandResult CmdReadDiscInformation(Context&, const Request&);
CommandResult CmdReadTrackInformation(Context&, const Request&);
CommandResult CmdReadToc(Context&, const Request&);
CommandResult CmdReadCapacity(Context&, const Request&);
CommandResult CmdReadFormatCapacities(Context&, const Request&);

CommandResult CmdRead10(Context&, const Request&);
CommandResult CmdWrite10(Context&, const Request&);
CommandResult CmdSynchronizeCache(Context&, const Request&);
CommandResult CmdReadBufferCapacity(Context&, const Request&);

CommandResult CmdReserveTrack(Context&, const Request&);
CommandResult CmdCloseTrackSession(Context&, const Request&);
CommandResult CmdBlank(Context&, const Request&);
CommandResult CmdFormatUnit(Context&, const Request&);
CommandResult CmdSendOpc(Context&, const Request&);
CommandResult CmdSetStreaming(Context&, const Request&);
CommandResult CmdSendDvdStructure(Context&, const Request&);

// Capabilities page 2Ah as the drive reports it (with its two header bytes).
uint32_t BuildCapabilitiesPage(const DriveState& st, uint8_t* out);

}  // namespace vorlane::vdrive
