// Disc structure queries: disc and track information, TOC/PMA/ATIP, capacities.
#include <algorithm>
#include <vector>

#include "vdrive/bytes.h"
#include "vdrive/handlers.h"
#include "vdrive/medium.h"

namespace vorlane::vdrive {
namespace {

// ATIP times of the virtual CD media.
constexpr Msf kLeadInStart{97, 26, 66};
// Kept equal to kCdR80Capacity, so the ATIP lead-out and the table capacity of the CD media
// describe the same last address.
constexpr Msf kLastLeadOut{79, 59, 72};  // LBA 359,847

// Fills a four-byte address field as a zero byte followed by minute, second and frame.
void PutMsf(uint8_t* p, Msf a) {
    p[0] = 0;
    p[1] = a.m;
    p[2] = a.s;
    p[3] = a.f;
}

// One READ TOC entry: the track number, the session it belongs to and its first LBA.
struct TocTrack {
    uint32_t number;
    uint32_t session;
    uint32_t start;
};

// Tracks of complete sessions, and the lead-out of the last one.
bool TocTracks(const DriveState& st, std::vector<TocTrack>& out, uint32_t& leadOut) {
    // Overwritable media appear as one track from LBA 0 whose lead-out is the formatted size;
    // unformatted ones have no table. On sequential media only tracks of closed sessions are
    // listed, and leadOut ends as the End() of the last such track in vector order. A blank disc
    // yields false, which READ TOC answers with an invalid field.
    const auto& tr = Traits(st.medium);
    if (tr.recording == Recording::Overwrite) {
        if (!st.formattedSize) return false;
        out.push_back({1, 1, 0});
        leadOut = st.formattedSize;
        return true;
    }
    for (const auto& t : st.tracks) {
        if (t.session > st.closedSessions) continue;
        out.push_back({t.number, t.session, t.start});
        leadOut = t.End();
    }
    return !out.empty();
}

}  // namespace

// Answers only data type 0; the reply is a fixed 34-byte block whose first two bytes hold the
// length of the rest (32).
CommandResult CmdReadDiscInformation(Context& c, const Request& rq) {
    if (rq.cdb[1] & 0x07) return InvalidField();  // only standard disc information
    const DriveState& st = c.st;
    const auto& tr = Traits(st.medium);
    DiscSummary s = Summarize(st);
    uint8_t d[34] = {};
    PutBe16(d, sizeof d - 2);
    // Byte 2 packs the rewritable flag (0x10), the last session state in bits 2-3 and the disc
    // status in bits 0-1, as Summarize reports them.
    d[2] = static_cast<uint8_t>((tr.erasable ? 0x10 : 0) | (s.lastSessionState << 2) | s.status);
    d[3] = 1;
    d[4] = static_cast<uint8_t>(s.sessions);
    d[5] = static_cast<uint8_t>(s.firstTrackLastSession);
    d[6] = static_cast<uint8_t>(s.lastTrackLastSession);
    d[7] = 0x20;  // unrestricted use
    // Only DVD+RW carries its background format state in the low two bits, as set by FormatMedium
    // (1) and CloseBackgroundFormat (3).
    if (st.medium == MediumKind::DvdPlusRw) d[7] |= st.backgroundFormat & 0x03;
    d[8] = 0x00;  // CD-DA or CD-ROM
    // High bytes of the session and track counts; bytes 4-6 above hold the low bytes.
    d[9] = static_cast<uint8_t>(s.sessions >> 8);
    d[10] = static_cast<uint8_t>(s.firstTrackLastSession >> 8);
    d[11] = static_cast<uint8_t>(s.lastTrackLastSession >> 8);
    // On a writable CD, bytes 16 and 20 give the next lead-in and the last possible lead-out: all
    // ones on a complete disc, the fixed ATIP times on a blank one.
    if (tr.cd && tr.recording == Recording::Sequential) {
        if (s.status == 2) {
            PutBe32(d + 16, 0xFFFFFFFF);
            PutBe32(d + 20, 0xFFFFFFFF);
        } else if (s.status == 0) {
            PutMsf(d + 16, kLeadInStart);
            PutMsf(d + 20, kLastLeadOut);
        } else {
            // NextSessionStart places a session's first track 4500 lead-in plus 150 pregap blocks
            // after the previous lead-out, so subtracting 4650 gives where the open session's
            // lead-in begins; a session starting at 111402 reports 106752.
            PutAddress(d + 16, static_cast<int64_t>(s.lastSessionStart) - 4650, true);
            PutMsf(d + 20, kLastLeadOut);
        }
    } else if (tr.recording != Recording::ReadOnly) {
        // Other writable media report their capacity as the last possible lead-out; pressed media
        // leave both fields zero.
        PutBe32(d + 20, Capacity(st));
    }
    return Reply(rq, d, sizeof d, Be16(rq.cdb + 7));
}

CommandResult CmdReadTrackInformation(Context& c, const Request& rq) {
    const DriveState& st = c.st;
    uint32_t address = Be32(rq.cdb + 2);
    uint32_t number = 0;
    // The low two bits of byte 1 say how bytes 2-5 are read: as an LBA, a track number or a
    // session number.
    switch (rq.cdb[1] & 0x03) {
        case 0:  // logical block address
            number = TrackForAddress(st, address);
            break;
        case 1:  // track number
            // Track 0xFF means the invisible or incomplete track: track 1 on overwritable media,
            // the highest track number on an open sequential disc, and none (an invalid field)
            // once the disc is complete.
            if (address == 0xFF) {
                DiscSummary s = Summarize(st);
                if (Traits(st.medium).recording == Recording::Overwrite) {
                    number = 1;
                } else if (!st.discComplete) {
                    number = s.lastTrack;
                }
            } else {
                number = address;
            }
            break;
        case 2:  // session number: its first track
            // The first track in vector order that belongs to the session; overwritable media
            // answer session 1 with their single track.
            for (const auto& t : st.tracks)
                if (t.session == address) {
                    number = t.number;
                    break;
                }
            if (Traits(st.medium).recording == Recording::Overwrite && address == 1) number = 1;
            break;
        default:
            return InvalidField();
    }
    // Number 0 means nothing matched, which fails the same way as an unknown track.
    auto info = number ? DescribeTrack(st, number) : std::nullopt;
    if (!info) return InvalidField();
    const auto& tr = Traits(st.medium);
    uint8_t d[48] = {};
    PutBe16(d, sizeof d - 2);
    d[2] = static_cast<uint8_t>(info->number);
    d[3] = static_cast<uint8_t>(info->session);
    d[5] = 0x04;  // data track, recorded uninterrupted
    // Byte 6 flags a reservation (0x80), a blank track (0x40) and incremental recording (0x20, set
    // on sequential DVD media), with 0x01 always set.
    d[6] = static_cast<uint8_t>((info->reservedTrack ? 0x80 : 0) | (info->blank ? 0x40 : 0) |
                                (info->incremental ? 0x20 : 0) | 0x01);
    d[7] = static_cast<uint8_t>((info->lraValid ? 0x02 : 0) | (info->nwaValid ? 0x01 : 0));
    PutBe32(d + 8, info->start);
    // The next writable address is zero when not valid, so readers must check the flag in byte 7
    // first.
    PutBe32(d + 12, info->nwaValid ? info->nextWritable : 0);
    PutBe32(d + 16, info->freeBlocks);
    // Fixed packet size: one 16-sector ECC block on DVD, zero on CD.
    PutBe32(d + 20, tr.cd ? 0 : kDvdBlockingFactor);
    PutBe32(d + 24, info->size);
    uint32_t lastRecorded = info->lraValid ? info->lastRecorded : 0;
    // A configured lastRecorded fault of 0 or more replaces the last recorded address of every
    // non-blank track, without changing the validity flag in byte 7.
    if (st.faults.lastRecorded >= 0 && !info->blank)
        lastRecorded = static_cast<uint32_t>(st.faults.lastRecorded);
    PutBe32(d + 28, lastRecorded);
    // High bytes of the track and session numbers; bytes 2-3 hold the low bytes.
    d[32] = static_cast<uint8_t>(info->number >> 8);
    d[33] = static_cast<uint8_t>(info->session >> 8);
    return Reply(rq, d, sizeof d, Be16(rq.cdb + 7));
}

CommandResult CmdReadToc(Context& c, const Request& rq) {
    const DriveState& st = c.st;
    bool msf = rq.cdb[1] & 0x02;
    uint8_t format = rq.cdb[2] & 0x0F;
    // A format of 0 in byte 2 falls back to the top two bits of byte 9, so only formats 0-3 can be
    // chosen that way.
    if (format == 0) format = rq.cdb[9] >> 6;
    uint8_t number = rq.cdb[6];
    uint32_t alloc = Be16(rq.cdb + 7);
    std::vector<uint8_t> out(4, 0);
    // ATIP exists only on recordable CDs and uses the fixed lead-in start and last lead-out times;
    // 28 bytes in all, with 0x40 in byte 6 marking CD-RW.
    if (format == 4) {
        if (st.medium != MediumKind::CdR && st.medium != MediumKind::CdRw) return InvalidField();
        out.resize(28, 0);
        out[4] = 0xD0 | 0x05;  // writing power 5, reference speed
        out[6] = static_cast<uint8_t>(0x80 | (st.medium == MediumKind::CdRw ? 0x40 : 0));
        out[8] = kLeadInStart.m;
        out[9] = kLeadInStart.s;
        out[10] = kLeadInStart.f;
        out[12] = kLastLeadOut.m;
        out[13] = kLastLeadOut.s;
        out[14] = kLastLeadOut.f;
        PutBe16(out.data(), static_cast<uint32_t>(out.size() - 2));
        return Reply(rq, out.data(), static_cast<uint32_t>(out.size()), alloc);
    }
    std::vector<TocTrack> tracks;
    uint32_t leadOut = 0;
    // Only formats 0 and 1 are built below; other formats, and a disc with no closed session,
    // fail.
    if (format > 1 || !TocTracks(st, tracks, leadOut)) return InvalidField();
    // Appends one 8-byte descriptor with the track number in byte 2 and its address in bytes 4-7,
    // as MSF when requested.
    auto descriptor = [&](uint8_t no, uint32_t lba) {
        uint8_t e[8] = {};
        e[1] = 0x14;  // ADR 1, data track
        e[2] = no;
        PutAddress(e + 4, lba, msf);
        out.insert(out.end(), e, e + 8);
    };
    // Session format: byte 2 is 1 and byte 3 the last closed session, followed by that session's
    // first track. With sessions 1 (track 1) and 2 (tracks 2-3) closed, it returns track 2's
    // start.
    if (format == 1) {
        uint32_t lastSession = tracks.back().session;
        out[2] = 1;
        out[3] = static_cast<uint8_t>(lastSession);
        for (const auto& t : tracks)
            if (t.session == lastSession) {
                descriptor(static_cast<uint8_t>(t.number), t.start);
                break;
            }
    } else {
        out[2] = static_cast<uint8_t>(tracks.front().number);
        out[3] = static_cast<uint8_t>(tracks.back().number);
        // 0xAA asks for the lead-out alone, a start track past the last one fails, and 0 lists
        // every track.
        if (number != 0xAA && number > tracks.back().number) return InvalidField();
        for (const auto& t : tracks)
            if (number != 0xAA && t.number >= number)
                descriptor(static_cast<uint8_t>(t.number), t.start);
        // The lead-out descriptor always ends the list.
        descriptor(0xAA, leadOut);
    }
    // The length is written last, once the vector has its final size.
    PutBe16(out.data(), static_cast<uint32_t>(out.size() - 2));
    return Reply(rq, out.data(), static_cast<uint32_t>(out.size()), alloc);
}

CommandResult CmdReadCapacity(Context& c, const Request& rq) {
    const DriveState& st = c.st;
    // The capacity is the formatted size on overwritable media and the end of recorded data
    // otherwise, so a blank sequential disc reports 0.
    uint32_t end =
        Traits(st.medium).recording == Recording::Overwrite ? st.formattedSize : RecordedEnd(st);
    uint8_t d[8];
    // The reply holds the last LBA, end minus one, so 359847 recorded blocks report 359846; an
    // empty medium and a one-sector medium both report 0.
    PutBe32(d, end ? end - 1 : 0);
    PutBe32(d + 4, 2048);
    return Reply(rq, d, sizeof d, sizeof d);
}

CommandResult CmdReadFormatCapacities(Context& c, const Request& rq) {
    const DriveState& st = c.st;
    const auto& tr = Traits(st.medium);
    std::vector<uint8_t> out(4, 0);
    // Each descriptor is 8 bytes: the block count, a byte with the format type shifted left two
    // bits (or the current-capacity code in its low bits), and a 24-bit parameter.
    auto add = [&](uint32_t blocks, uint8_t byte4, uint32_t param) {
        uint8_t e[8];
        PutBe32(e, blocks);
        e[4] = byte4;
        PutBe24(e + 5, param);
        out.insert(out.end(), e, e + 8);
    };
    constexpr uint8_t kUnformatted = 0x01, kFormatted = 0x02;
    // The first descriptor states the current capacity; the rest list the format types
    // FormatMedium accepts for that medium.
    switch (st.medium) {
        case MediumKind::DvdPlusRw:
            add(tr.capacity, st.formattedSize ? kFormatted : kUnformatted, 2048);
            add(tr.capacity, 0x26 << 2, 0);
            break;
        case MediumKind::DvdRam:
            add(st.formattedSize, kFormatted, 2048);
            add(tr.capacity, 0x00, 2048);
            add(tr.capacity, 0x01 << 2, 2048);
            break;
        case MediumKind::DvdRwRestricted: {
            // A quick-formatted disc grows to its full size as it is written (or by a
            // quick grow), so its capacity is the whole disc; the quick-grow descriptor
            // offers what lies past the formatted area.
            uint32_t room = tr.capacity - std::min(st.formattedSize, tr.capacity);
            add(tr.capacity, kFormatted, 2048);
            add(tr.capacity, 0x10 << 2, kDvdBlockingFactor);
            // Quick grow is offered only while room is left: formatted 1,000,000 of 2,295,104
            // offers 1,295,104 blocks, and a fully formatted disc omits it.
            if (room) add(room, 0x13 << 2, kDvdBlockingFactor);
            add(tr.capacity, 0x15 << 2, kDvdBlockingFactor);
            break;
        }
        case MediumKind::DvdRwSequential:
            add(tr.capacity, kUnformatted, 2048);
            add(tr.capacity, 0x10 << 2, kDvdBlockingFactor);
            add(tr.capacity, 0x15 << 2, kDvdBlockingFactor);
            break;
        default:
            // Other media list only their current capacity: the recorded end on pressed media, the
            // disc capacity on others, flagged as formatted once anything is recorded.
            add(tr.recording == Recording::ReadOnly ? RecordedEnd(st) : tr.capacity,
                RecordedEnd(st) ? kFormatted : kUnformatted, 2048);
            break;
    }
    // The list length excludes the 4-byte header and fits one byte, as at most four 8-byte
    // descriptors are added.
    out[3] = static_cast<uint8_t>(out.size() - 4);
    return Reply(rq, out.data(), static_cast<uint32_t>(out.size()), Be16(rq.cdb + 7));
}

}  // namespace vorlane::vdrive
