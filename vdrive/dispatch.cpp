// Operation codes the drive answers. Anything else is an invalid command.
#include <array>

#include "vdrive/handlers.h"

namespace vorlane::vdrive {
namespace {

std::array<CommandEntry, 256> BuildTable() {
    // The table is value-initialized, so every operation code not set below keeps a null handler,
    // and the drive answers such a code as an invalid command.
    std::array<CommandEntry, 256> t{};
    // needsMedium makes the drive check the tray and the medium before the handler runs;
    // whileNotReady lets the command through while a long operation runs or a not-ready fault
    // lasts.
    auto set = [&](uint8_t op, Handler h, bool needsMedium, bool whileNotReady = false) {
        t[op] = CommandEntry{h, needsMedium, whileNotReady};
    };
    set(0x00, CmdTestUnitReady, true);
    set(0x01, CmdRezero, true);
    set(0x03, CmdRequestSense, false, true);
    set(0x04, CmdFormatUnit, true);
    set(0x12, CmdInquiry, false, true);
    set(0x1B, CmdStartStop, false);
    set(0x1E, CmdPreventAllow, false, true);
    set(0x23, CmdReadFormatCapacities, true);
    set(0x25, CmdReadCapacity, true);
    set(0x28, CmdRead10, true);
    set(0x2A, CmdWrite10, true);
    set(0x35, CmdSynchronizeCache, false);
    set(0x43, CmdReadToc, true);
    set(0x46, CmdGetConfiguration, false, true);
    set(0x51, CmdReadDiscInformation, true);
    set(0x52, CmdReadTrackInformation, true);
    set(0x53, CmdReserveTrack, true);
    set(0x54, CmdSendOpc, true);
    set(0x55, CmdModeSelect10, false);
    set(0x5A, CmdModeSense10, false, true);
    set(0x5B, CmdCloseTrackSession, true);
    set(0x5C, CmdReadBufferCapacity, false, true);
    set(0xA1, CmdBlank, true);
    set(0xB6, CmdSetStreaming, false);
    set(0xBB, CmdSetCdSpeed, false);
    set(0xBF, CmdSendDvdStructure, true);
    return t;
}

}  // namespace

const CommandEntry& LookupCommand(uint8_t opcode) {
    // The table is built once, on the first call; a function-local static is initialized only
    // once, even with concurrent callers.
    static const std::array<CommandEntry, 256> table = BuildTable();
    // Any uint8_t falls within the 256 entries, so no bounds check is needed.
    return table[opcode];
}

}  // namespace vorlane::vdrive
