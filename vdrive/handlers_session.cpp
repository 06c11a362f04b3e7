// Medium-shaping commands: reservation, closing, blanking, formatting and the
// preparation commands of a recording (power calibration, streaming, time stamp).
#include <cctype>

#include "vdrive/bytes.h"
#include "vdrive/handlers.h"
#include "vdrive/medium.h"

namespace vorlane::vdrive {
namespace {

constexpr uint32_t kSector = 2048;

// Test-write mode: the test-write bit of write parameters byte 2 is set and the medium is
// sequential and supports simulation, the same test CmdWrite10 makes.
bool Simulating(const DriveState& st) {
    const auto& tr = Traits(st.medium);
    return (st.writePage[2] & 0x10) && tr.testWrite && tr.recording == Recording::Sequential;
}

bool Writable(const DriveState& st) {
    return Traits(st.medium).recording != Recording::ReadOnly;
}

// Time to write `sectors` at the current write speed.
uint32_t SectorsMs(const Context& c, uint64_t sectors) {
    return TransferMs(sectors * kSector, CurrentWriteSpeed(c.st), c.scale);
}

}  // namespace

// Progress of the busy window as a fraction of 65535: 0 before it starts or when it is empty,
// 0xFFFF after it ends. Start 1000 ms, end 3000 ms and now 2000 ms give 0.5 × 65535 = 32767.
uint16_t BusyProgress(const DriveState& st, int64_t nowMs) {
    if (st.busyEndMs <= st.busyStartMs || nowMs <= st.busyStartMs) return 0;
    if (nowMs >= st.busyEndMs) return 0xFFFF;
    double f = static_cast<double>(nowMs - st.busyStartMs) / (st.busyEndMs - st.busyStartMs);
    return static_cast<uint16_t>(f * 65535.0);
}

// Without IMMED the duration goes back in the command's own result. With IMMED the command
// completes at once and the drive records a busy window, which REQUEST SENSE reports as not ready
// with progress until it ends; a zero duration records none.
CommandResult RunLong(Context& c, BusyKind kind, uint32_t durationMs, bool immed) {
    if (!immed) return CommandResult{kStatusGood, {}, 0, durationMs, false};
    if (durationMs > 0) {
        c.st.busy = kind;
        c.st.busyStartMs = c.nowMs;
        c.st.busyEndMs = c.nowMs + durationMs;
    }
    return Good();
}

CommandResult CmdReserveTrack(Context& c, const Request& rq) {
    if (rq.cdb[1] & 0x01) return InvalidField();  // reservation by address is not offered
    if (Simulating(c.st)) return Good();          // a test write reserves nothing on the disc
    // The reservation size is taken from CDB bytes 5-8.
    return ReserveTrack(c.st, Be32(rq.cdb + 5));
}

CommandResult CmdCloseTrackSession(Context& c, const Request& rq) {
    DriveState& st = c.st;
    bool immed = rq.cdb[1] & 0x01;
    uint8_t function = rq.cdb[2] & 0x07;
    uint32_t number = Be16(rq.cdb + 4);
    const auto& tr = Traits(st.medium);
    if (!Writable(st)) return Check(kKeyIllegalRequest, 0x30, 0x05);
    // Every close first waits for the write buffer to drain.
    uint32_t flush = c.rt.buffer.FlushMs(CurrentWriteSpeed(st), c.scale);
    if (Simulating(st)) {
        // -1 matches no LBA, so the next simulated write goes through CheckWrite again instead of
        // being taken as a continuation.
        c.rt.testWriteNext = -1;
        return RunLong(c, BusyKind::Close, flush + ScaledMs(2000, c.scale), immed);
    }
    CommandResult r;
    uint64_t closeSectors = 0;
    switch (function) {
        case 1: {
            // Track 0xFF, when no track has that number, is resolved to the last unclosed track
            // that holds data or a reservation; with none it stays 0xFF and CloseTrack refuses it.
            if (tr.recording == Recording::Sequential && number == 0xFF &&
                !DescribeTrack(st, number)) {
                // The open track: the last one that holds data or a reservation.
                for (const auto& t : st.tracks)
                    if (!t.closed && (t.recorded || t.reserved)) number = t.number;
            }
            r = CloseTrack(st, number);
            break;
        }
        case 2:
            if (st.medium == MediumKind::DvdRwRestricted) {
                // On restricted DVD-RW closing the session ends the intermediate state, so writes
                // are again held inside the formatted size.
                st.growable = false;
                r = Good();
                break;
            }
            if (tr.recording == Recording::Sequential) {
                bool first = st.closedSessions == 0;
                // DVD+R always allows another session; otherwise the top two bits of write
                // parameters byte 3 must be 3.
                bool appendable = st.medium == MediumKind::DvdPlusR || (st.writePage[3] >> 6) == 3;
                // The close times cover lead-out plus next lead-in on CD (6750 + 4500 first, 2250
                // + 4500 later) and the border size on DVD, as NextSessionStart lays them out.
                closeSectors = tr.cd ? (first ? 11250 : 6750) : (first ? 16384 : 6144);
                r = CloseSession(st, appendable);
            } else {
                r = Good();
            }
            break;
        case 3:
            if (tr.recording == Recording::Sequential) return InvalidField();
            // Ends DVD+RW background formatting; other overwritable media need no work.
            r = CloseBackgroundFormat(st);
            closeSectors = 4096;
            break;
        case 5:
        case 6:
            if (st.medium != MediumKind::DvdPlusR) return InvalidField();
            closeSectors = 16384;
            r = FinalizeDisc(st);
            break;
        default:
            return InvalidField();
    }
    if (r.status != kStatusGood) return r;
    // The time is charged only once the close succeeded.
    return RunLong(c, BusyKind::Close, flush + SectorsMs(c, closeSectors), immed);
}

CommandResult CmdBlank(Context& c, const Request& rq) {
    DriveState& st = c.st;
    bool immed = rq.cdb[1] & 0x10;
    uint8_t type = rq.cdb[1] & 0x07;
    if (!Traits(st.medium).blankable) return IncompatibleMedium();
    if (type > 1) return InvalidField();  // full and minimal blanking only
    // Capacity and the CD flag are read before BlankMedium, which reloads the medium as CD-RW or
    // sequential DVD-RW.
    uint32_t capacity = Capacity(st);
    bool cd = Traits(st.medium).cd;
    BlankMedium(st);
    c.rt.buffer.Reset();
    // Full blanking costs the whole capacity at write speed; minimal blanking a fixed 11250
    // sectors on CD or 65536 on DVD.
    uint64_t sectors = type == 0 ? capacity : (cd ? 11250 : 65536);
    return RunLong(c, BusyKind::Blank, SectorsMs(c, sectors), immed);
}

CommandResult CmdFormatUnit(Context& c, const Request& rq) {
    DriveState& st = c.st;
    if ((rq.cdb[1] & 0x17) != 0x11) return InvalidField();  // format data, format code 1
    // A 4-byte header plus one 8-byte format descriptor; IMMED is bit 1 of header byte 1 and the
    // descriptor length must be 8.
    if (rq.dataLen < 12) return ParameterLengthError();
    const uint8_t* d = rq.data;
    bool immed = d[1] & 0x02;
    if (Be16(d + 2) != 8) return ParameterLengthError();
    uint32_t blocks = Be32(d + 4);
    // The format type sits in the top six bits of descriptor byte 8, its parameter in the next
    // three bytes.
    uint8_t type = d[8] >> 2;
    uint32_t param = Be24(d + 9);
    // Kept because FormatMedium can change the medium kind, such as sequential DVD-RW to
    // restricted.
    MediumKind before = st.medium;
    CommandResult r = FormatMedium(st, type, blocks, param);
    if (r.status != kStatusGood) return r;
    c.rt.buffer.Reset();
    uint32_t ms = 0;
    if (before == MediumKind::DvdPlusRw) {
        ms = ScaledMs(3000, c.scale);  // formatting continues in the background
    } else if (type == 0x00 || type == 0x10) {
        ms = SectorsMs(c, Capacity(st));
    } else if (type == 0x15) {
        ms = ScaledMs(20000, c.scale);
    } else {
        ms = ScaledMs(5000, c.scale);
    }
    return RunLong(c, BusyKind::Format, ms, immed);
}

CommandResult CmdSendOpc(Context& c, const Request&) {
    if (!Writable(c.st)) return IncompatibleMedium();
    return CommandResult{kStatusGood, {}, 0, ScaledMs(1500, c.scale), false};
}

CommandResult CmdSetStreaming(Context&, const Request& rq) {
    uint8_t type = rq.cdb[8];
    uint32_t len = Be16(rq.cdb + 9);
    if (len > rq.dataLen) return ParameterLengthError();
    // Only performance descriptors (type 0) are checked; read time (type 5) is accepted and
    // ignored.
    if (type != 0) return type == 5 ? Good() : InvalidField();  // performance or read time
    if (len < 28) return ParameterLengthError();
    const uint8_t* d = rq.data;
    if (Be32(d + 8) < Be32(d + 4)) return InvalidParameter();  // end before start
    // The fields at offsets 16 and 24 must be nonzero; nothing from the descriptor is stored.
    if (Be32(d + 16) == 0 || Be32(d + 24) == 0) return InvalidParameter();
    return Good();
}

CommandResult CmdSendDvdStructure(Context& c, const Request& rq) {
    uint8_t format = rq.cdb[7];
    uint32_t len = Be16(rq.cdb + 8);
    if (len > rq.dataLen) return ParameterLengthError();
    if (format != 0x0F) return InvalidField();
    if (c.st.medium != MediumKind::DvdR && c.st.medium != MediumKind::DvdRwSequential)
        return IncompatibleMedium();
    // The time stamp needs at least 22 bytes and a header length of 20 or more; its 14 characters
    // start at offset 8 and must all be digits.
    if (len < 22 || Be16(rq.data) < 20) return ParameterLengthError();
    std::string stamp(reinterpret_cast<const char*>(rq.data + 8), 14);
    for (char ch : stamp)
        if (!std::isdigit(static_cast<unsigned char>(ch))) return InvalidParameter();
    // Kept in the drive state until ClearMedium erases it on the next medium change.
    c.st.dvdTimestamp = stamp;
    return Good();
}

}  // namespace vorlane::vdrive
