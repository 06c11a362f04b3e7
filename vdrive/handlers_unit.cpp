// Unit commands: readiness, sense, identification, tray and speed.
#include <algorithm>

#include "vdrive/bytes.h"
#include "vdrive/handlers.h"
#include "vdrive/medium.h"

namespace vorlane::vdrive {

CommandResult CmdTestUnitReady(Context&, const Request&) {
    return Good();
}

CommandResult CmdRezero(Context& c, const Request&) {
    return CommandResult{kStatusGood, {}, 0, ScaledMs(200, c.scale), false};
}

// Sense comes from a pending check first, then from a running IMMED operation (not ready, with
// progress), then from a configured not-ready fault; otherwise it is empty. Any pending sense is
// consumed by this call.
CommandResult CmdRequestSense(Context& c, const Request& rq) {
    Sense s;
    if (c.rt.hasPending) {
        s = c.rt.pending;
    } else if (c.st.busy != BusyKind::None && c.nowMs < c.st.busyEndMs) {
        s.key = kKeyNotReady;
        s.asc = 0x04;
        s.ascq = 0x07;
        s.hasProgress = true;
        s.progress = BusyProgress(c.st, c.nowMs);
    } else if (c.st.faults.notReadyUntilMs > c.nowMs) {
        s.key = kKeyNotReady;
        s.asc = 0x04;
        s.ascq = 0x01;
    }
    c.rt.hasPending = false;
    uint8_t out[kFixedSenseLength];
    EncodeFixedSense(s, out);
    return Reply(rq, out, sizeof out, rq.cdb[4]);
}

CommandResult CmdInquiry(Context& c, const Request& rq) {
    if (rq.cdb[1] & 0x01) return InvalidField();  // no vital product data pages
    uint8_t d[96] = {};
    d[0] = 0x05;  // CD/DVD device
    d[1] = 0x80;  // removable
    d[2] = 0x05;  // SPC-3
    d[3] = 0x32;  // HiSup, response data format 2
    d[4] = sizeof d - 5;
    std::memcpy(d + 8, "VORLANE ", 8);
    // Target 0 and other targets report different product names, so two drives can be told apart.
    std::memcpy(d + 16, c.rt.target == 0 ? "VIRTUAL RECORDER" : "VIRTUAL REC. 2  ", 16);
    std::memcpy(d + 32, "1.00", 4);
    return Reply(rq, d, sizeof d, Be16(rq.cdb + 3));
}

CommandResult CmdStartStop(Context& c, const Request& rq) {
    bool start = rq.cdb[4] & 0x01;
    bool loej = rq.cdb[4] & 0x02;
    // Without the load/eject bit the command changes nothing.
    if (!loej) return Good();
    if (!start) {
        // Eject is refused while PREVENT ALLOW has locked the medium; an accepted eject resets the
        // write buffer.
        if (c.st.removalPrevented) return Check(kKeyIllegalRequest, 0x53, 0x02);
        c.st.trayOpen = true;
        c.rt.buffer.Reset();
        return CommandResult{kStatusGood, {}, 0, ScaledMs(1000, c.scale), false};
    }
    bool wasOpen = c.st.trayOpen;
    c.st.trayOpen = false;
    // Loading costs 1.5 s only if the tray was open.
    return CommandResult{kStatusGood, {}, 0, wasOpen ? ScaledMs(1500, c.scale) : 0, false};
}

CommandResult CmdPreventAllow(Context& c, const Request& rq) {
    c.st.removalPrevented = rq.cdb[4] & 0x01;
    return Good();
}

CommandResult CmdSetCdSpeed(Context& c, const Request& rq) {
    uint16_t read = Be16(rq.cdb + 2);
    uint16_t write = Be16(rq.cdb + 4);
    // 0xFFFF in either field is stored as 0.
    c.st.readSpeed = read == 0xFFFF ? 0 : read;
    c.st.writeSpeed = write == 0xFFFF ? 0 : write;
    return Good();
}

}  // namespace vorlane::vdrive
