/*
 * Models the logical layout of the inserted disc and the rules for changing it. Sequential media
 * keep a vector of tracks grouped into sessions, where an unclosed track takes writes at its next
 * writable address; overwritable media keep a formatted size, a high-water mark of written data
 * and a growable flag. Insertion, blanking and formatting rebuild this state through ClearMedium
 * and InsertBlank, which bump a generation counter. A write passes CheckWrite and is then applied
 * by CommitWrite, which picks the same track; reserving and closing tracks and sessions append the
 * next track at a computed start address.
 */
#include "vdrive/medium.h"

#include <algorithm>

namespace vorlane::vdrive {
namespace {

constexpr uint32_t kCdRunOut = 2;           // run-out blocks after a track written at once
constexpr uint32_t kCdPregap = 150;         // pregap before the next track's data
constexpr uint32_t kCdFirstLeadOut = 6750;  // 1:30
constexpr uint32_t kCdLaterLeadOut = 2250;  // 0:30
constexpr uint32_t kCdLeadIn = 4500;        // 1:00
// DVD-R/RW border sizes: 16384 blocks after the first session, 6144 after later ones.
constexpr uint32_t kDvdMinusFirstBorder = 16384;
constexpr uint32_t kDvdMinusLaterBorder = 6144;
// Gap from the aligned end of a DVD+R session to the first track of the next.
constexpr uint32_t kDvdPlusSessionGap = 14336;

// Rounds up to a multiple of the 16-block ECC size: 100 becomes 112, 112 stays 112.
uint32_t Align16(uint64_t v) {
    return static_cast<uint32_t>((v + kDvdBlockingFactor - 1) / kDvdBlockingFactor *
                                 kDvdBlockingFactor);
}

bool IsCd(const DriveState& st) {
    return Traits(st.medium).cd;
}
Recording RecordingOf(const DriveState& st) {
    return Traits(st.medium).recording;
}

// Sessions are numbered from 1, so the open session is one past the closed count.
uint32_t OpenSession(const DriveState& st) {
    return st.closedSessions + 1;
}

// Returns the first track with that number, or nullptr.
Track* FindTrack(DriveState& st, uint32_t number) {
    for (auto& t : st.tracks)
        if (t.number == number) return &t;
    return nullptr;
}

// The open session holds data or a reservation.
bool OpenSessionUsed(const DriveState& st) {
    // A closed track counts too, since a track can be closed while its session is still open.
    for (const auto& t : st.tracks)
        if (t.session == OpenSession(st) && (t.recorded || t.reserved || t.closed)) return true;
    return false;
}

// Resets layout and busy state but leaves the medium kind and tray to the caller; the generation
// bump makes CmdWrite10 drop a simulated write sequence begun on the previous medium.
void ClearMedium(DriveState& st) {
    st.tracks.clear();
    st.closedSessions = 0;
    st.discComplete = false;
    st.formattedSize = 0;
    st.growable = false;
    st.backgroundFormat = 0;
    st.highWater = 0;
    st.busy = BusyKind::None;
    st.busyStartMs = st.busyEndMs = 0;
    st.dvdTimestamp.clear();
    ++st.generation;
}

}  // namespace

// Starts as track at once with mode-1 2048-byte data blocks; byte 0 is the page code and byte 1
// the length of the rest.
std::array<uint8_t, kWritePageSize> DefaultWritePage() {
    std::array<uint8_t, kWritePageSize> p{};
    p[0] = 0x05;
    p[1] = kWritePageSize - 2;
    p[2] = 0x01;  // track at once
    p[3] = 0x04;  // track mode 4 (data, uninterrupted)
    p[4] = 0x08;  // mode 1, 2048 bytes
    p[14] = 0;
    p[15] = 150;  // audio pause length
    return p;
}

void InsertBlank(DriveState& st, MediumKind kind) {
    ClearMedium(st);
    st.medium = kind;
    st.trayOpen = false;
    const auto& tr = Traits(kind);
    // Sequential media start with one empty open track built from Track's defaults; DVD-RAM and
    // restricted DVD-RW arrive fully formatted while DVD+RW stays unformatted; pressed media are
    // complete and hold no tracks.
    switch (tr.recording) {
        case Recording::Sequential:
            st.tracks.push_back(Track{});
            break;
        case Recording::Overwrite:
            if (kind == MediumKind::DvdRam || kind == MediumKind::DvdRwRestricted)
                st.formattedSize = tr.capacity;
            break;
        case Recording::ReadOnly:
            st.discComplete = true;
            break;
    }
}

void InsertRecorded(DriveState& st, MediumKind kind, uint32_t sectors) {
    InsertBlank(st, kind);
    const auto& tr = Traits(kind);
    // Overwritable media become fully formatted with data up to `sectors`, and DVD+RW has finished
    // background formatting.
    if (tr.recording == Recording::Overwrite) {
        st.formattedSize = tr.capacity;
        st.highWater = sectors;
        if (kind == MediumKind::DvdPlusRw) st.backgroundFormat = 3;
        return;
    }
    // Sequential and pressed media hold one closed track of `sectors` blocks in one closed
    // session, with a run-out tail on recordable CDs.
    st.tracks.clear();
    Track t;
    t.recorded = sectors;
    t.tail = tr.cd && tr.recording == Recording::Sequential ? kCdRunOut : 0;
    t.closed = true;
    st.tracks.push_back(t);
    st.closedSessions = 1;
    st.discComplete = true;
    // On recordable media a second session stays open if it starts inside the disc: on CD-R, a
    // track whose End() is 100002 gives 100002 + 6750 + 4500 + 150 = 111402.
    if (tr.recording == Recording::Sequential) {
        uint32_t next = NextSessionStart(st, t.End(), 0);
        if (next < tr.capacity) {
            st.discComplete = false;
            Track open;
            open.number = 2;
            open.session = 2;
            open.start = next;
            st.tracks.push_back(open);
        }
    }
}

void RemoveMedium(DriveState& st) {
    ClearMedium(st);
    st.medium = MediumKind::None;
}

uint32_t Capacity(const DriveState& st) {
    return Traits(st.medium).capacity;
}

DiscSummary Summarize(const DriveState& st) {
    DiscSummary d;
    // No medium yields a default summary.
    if (st.medium == MediumKind::None) return d;
    if (RecordingOf(st) == Recording::Overwrite) {
        d.sessions = 1;
        d.lastTrack = 1;
        // Overwritable media always report one session and one track; the status comes from the
        // format state alone.
        if (st.medium == MediumKind::DvdPlusRw && st.formattedSize == 0) {
            d.status = 0;
            d.lastSessionState = 0;
        } else if (st.growable) {
            d.status = 1;  // intermediate state: the last border is still open
            d.lastSessionState = 1;
        } else {
            d.status = st.medium == MediumKind::DvdRam ? 3 : 2;
            d.lastSessionState = 3;
        }
        return d;
    }
    // An incomplete disc counts its open session too: one closed session plus an open one gives 2.
    d.sessions = st.closedSessions + (st.discComplete ? 0 : 1);
    bool used = OpenSessionUsed(st);
    if (st.discComplete) {
        d.status = 2;
        d.lastSessionState = 3;
    } else {
        // The disc is blank only when no session was closed and the open one holds nothing.
        d.status = (st.closedSessions == 0 && !used) ? 0 : 1;
        d.lastSessionState = used ? 1 : 0;
    }
    // The first and last track reported are those of the highest session, the open one while the
    // disc is incomplete; lastTrack is the maximum over all tracks.
    uint32_t lastSession = d.sessions;
    bool first = true;
    for (const auto& t : st.tracks) {
        d.lastTrack = std::max(d.lastTrack, t.number);
        if (t.session != lastSession) continue;
        if (first) {
            d.firstTrackLastSession = t.number;
            d.lastSessionStart = t.start;
            first = false;
        }
        d.lastTrackLastSession = t.number;
    }
    return d;
}

uint32_t TrackCount(const DriveState& st) {
    if (st.medium == MediumKind::None) return 0;
    if (RecordingOf(st) == Recording::Overwrite) return 1;
    return static_cast<uint32_t>(st.tracks.size());
}

std::optional<TrackInfo> DescribeTrack(const DriveState& st, uint32_t number) {
    if (st.medium == MediumKind::None) return std::nullopt;
    const auto& tr = Traits(st.medium);
    TrackInfo i;
    // Overwritable media have only track 1; unformatted, it is a blank track covering the whole
    // capacity.
    if (tr.recording == Recording::Overwrite) {
        if (number != 1) return std::nullopt;
        i.number = i.session = 1;
        i.start = 0;
        if (st.formattedSize == 0) {
            i.size = tr.capacity;
            i.blank = true;
            i.nwaValid = true;
            i.freeBlocks = tr.capacity;
            return i;
        }
        i.size = st.formattedSize;
        if (st.medium == MediumKind::DvdRwRestricted) {
            // The drive keeps writing on from the end of the recorded data: sequentially
            // past the formatted area while the last border is in intermediate state, or
            // after a quick grow once it is complete. Its free blocks reach to the end of
            // the disc either way.
            uint32_t next = Align16(st.highWater);
            // highWater 1000 rounds to 1008, leaving 2,295,104 - 1008 = 2,294,096 free blocks;
            // with no room left the NWA is invalid and nothing is free.
            i.nwaValid = next < tr.capacity;
            i.nextWritable = i.nwaValid ? next : 0;
            i.freeBlocks = i.nwaValid ? tr.capacity - next : 0;
        } else {
            // Other overwritable media report the formatted size as free and no next writable
            // address.
            i.freeBlocks = st.formattedSize;
        }
        if (st.highWater) {
            i.lastRecorded = st.highWater - 1;
            i.lraValid = true;
        }
        return i;
    }
    const Track* t = nullptr;
    // Unlike FindTrack, this keeps the last track with a matching number.
    for (const auto& x : st.tracks)
        if (x.number == number) t = &x;
    if (!t) return std::nullopt;
    i.number = t->number;
    i.session = t->session;
    i.start = t->start;
    i.blank = t->recorded == 0;
    i.reservedTrack = t->reserved != 0;
    i.incremental = !tr.cd;
    if (t->recorded) {
        i.lastRecorded = t->start + t->recorded - 1;
        i.lraValid = true;
    }
    // A closed track is sized from its End(), a reserved one to its reservation with writes
    // allowed until it is full, and the open unreserved track reaches to the end of the disc.
    if (t->closed) {
        i.size = t->End() - t->start;
    } else if (t->reserved) {
        i.size = t->reserved;
        i.nwaValid = t->recorded < t->reserved;
        i.nextWritable = i.nwaValid ? t->NextWritable() : 0;
        i.freeBlocks = t->reserved - t->recorded;
    } else {
        i.size = tr.capacity > t->start ? tr.capacity - t->start : 0;
        i.nextWritable = t->NextWritable();
        i.nwaValid = true;
        i.freeBlocks = tr.capacity > i.nextWritable ? tr.capacity - i.nextWritable : 0;
    }
    return i;
}

uint32_t TrackForAddress(const DriveState& st, uint32_t lba) {
    if (st.medium == MediumKind::None) return 0;
    // Overwritable media map every address below the capacity to track 1.
    if (RecordingOf(st) == Recording::Overwrite) return lba < Capacity(st) ? 1 : 0;
    for (const auto& t : st.tracks) {
        // The open unreserved track covers everything up to the capacity; the first track in
        // vector order that contains the address wins, and 0 means none.
        uint32_t end = (!t.closed && !t.reserved) ? Capacity(st) : t.End();
        if (lba >= t.start && lba < end) return t.number;
    }
    return 0;
}

uint32_t RecordedEnd(const DriveState& st) {
    // Tails and pregaps are not counted: the end is the highest start plus recorded blocks.
    if (RecordingOf(st) == Recording::Overwrite) return st.highWater;
    uint32_t end = 0;
    for (const auto& t : st.tracks)
        if (t.recorded) end = std::max(end, t.start + t.recorded);
    return end;
}

// closedBefore is the number of sessions closed before the one ending at `end`; 0 selects the
// longer first lead-out or border. On DVD-R, a first session ending at 100000 puts the next at
// 100000 + 16384 = 116384.
uint32_t NextSessionStart(const DriveState& st, uint32_t end, uint32_t closedBefore) {
    if (IsCd(st))
        return end + (closedBefore == 0 ? kCdFirstLeadOut : kCdLaterLeadOut) + kCdLeadIn +
               kCdPregap;
    if (st.medium == MediumKind::DvdPlusR) return Align16(end) + kDvdPlusSessionGap;
    return Align16(end) + (closedBefore == 0 ? kDvdMinusFirstBorder : kDvdMinusLaterBorder);
}

CommandResult CheckWrite(const DriveState& st, uint32_t lba, uint32_t count) {
    const auto& tr = Traits(st.medium);
    uint64_t end = static_cast<uint64_t>(lba) + count;
    switch (tr.recording) {
        case Recording::ReadOnly:
            return CannotWriteFormat();
        case Recording::Overwrite:
            if (st.formattedSize == 0) return CannotWriteFormat();
            // A growable disc accepts writes that start inside or right at the end of the
            // formatted area and end within the disc; otherwise a write must end inside the
            // formatted size. With formattedSize 1008, a write at 1008 passes only while growable.
            if (st.growable ? (lba > st.formattedSize || end > tr.capacity)
                            : end > st.formattedSize)
                return LbaOutOfRange();
            return Good();
        case Recording::Sequential:
            break;
    }
    // On sequential media a write must start exactly at the next writable address of an unclosed
    // track; a full reserved track is passed over, and a reserved track takes only writes that fit
    // its reservation.
    if (st.discComplete) return InvalidWriteAddress();
    for (const auto& t : st.tracks) {
        if (t.closed || t.NextWritable() != lba) continue;
        if (t.reserved) {
            if (t.recorded >= t.reserved) continue;
            if (end > static_cast<uint64_t>(t.start) + t.reserved) return InvalidWriteAddress();
            return Good();
        }
        if (end > tr.capacity) return LbaOutOfRange();
        return Good();
    }
    return InvalidWriteAddress();
}

bool CommitWrite(DriveState& st, uint32_t lba, uint32_t count) {
    // Zero blocks change nothing and report false.
    if (count == 0) return false;
    uint32_t end = lba + count;
    if (RecordingOf(st) == Recording::Overwrite) {
        bool changed = false;
        // Writing past a growable formatted area extends it to the written end rounded to 16
        // blocks, capped at the capacity: a write ending at 1500 sets 1504. The result tells
        // whether the formatted size or high-water mark moved.
        if (st.growable && end > st.formattedSize) {
            st.formattedSize = std::min(Align16(end), Capacity(st));
            changed = true;
        }
        if (end > st.highWater) {
            st.highWater = end;
            changed = true;
        }
        return changed;
    }
    // Picks the track by the same rules as CheckWrite, so a write that passed there lands on the
    // same track; with no match nothing is recorded and false is returned.
    for (auto& t : st.tracks) {
        if (t.closed || t.NextWritable() != lba) continue;
        if (t.reserved && t.recorded >= t.reserved) continue;
        t.recorded += count;
        return true;
    }
    return false;
}

void ReplayWrite(DriveState& st, uint32_t lba, uint32_t count) {
    // A write that no longer passes CheckWrite is dropped without a report.
    if (CheckWrite(st, lba, count).status == kStatusGood) CommitWrite(st, lba, count);
}

bool IsReadable(const DriveState& st, uint32_t lba, uint32_t count) {
    uint64_t pos = lba, end = static_cast<uint64_t>(lba) + count;
    // Overwritable media read anywhere inside the formatted size.
    if (RecordingOf(st) == Recording::Overwrite) return st.formattedSize && end <= st.formattedSize;
    // Walks the range track by track, jumping to the end of each recorded run; any address outside
    // recorded data, such as a tail, pregap or gap between sessions, fails the whole read. With
    // track 1 recorded over 0-999, a read of 20 at 990 reaches 1000 and fails there.
    while (pos < end) {
        bool found = false;
        for (const auto& t : st.tracks) {
            uint64_t dataEnd = static_cast<uint64_t>(t.start) + t.recorded;
            if (pos >= t.start && pos < dataEnd) {
                pos = dataEnd;
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

CommandResult ReserveTrack(DriveState& st, uint32_t size) {
    // Only the empty last track of an open sequential disc can be reserved, and only once.
    if (RecordingOf(st) != Recording::Sequential || st.discComplete) return SequenceError();
    if (size == 0) return InvalidField();
    Track& open = st.tracks.back();
    if (open.closed || open.recorded || open.reserved) return SequenceError();
    // DVD sizes round up to 16 blocks: 1000 becomes 1008.
    uint32_t sized = IsCd(st) ? size : Align16(size);
    if (static_cast<uint64_t>(open.start) + sized > Capacity(st)) return LbaOutOfRange();
    open.reserved = sized;
    Track next;
    next.number = open.number + 1;
    next.session = open.session;
    // The following track starts right after the reservation, plus a 150-block pregap on CD.
    next.start = open.start + sized + (IsCd(st) ? kCdPregap : 0);
    st.tracks.push_back(next);
    return Good();
}

// Closing on a medium without tracks to close: refused on pressed media,
// nothing to do on overwritable ones.
static CommandResult CloseOnNonSequential(const DriveState& st) {
    return RecordingOf(st) == Recording::ReadOnly ? CannotWriteFormat() : Good();
}

CommandResult CloseTrack(DriveState& st, uint32_t number) {
    if (RecordingOf(st) != Recording::Sequential) return CloseOnNonSequential(st);
    Track* t = FindTrack(st, number);
    if (!t) return InvalidField();
    // Closing a closed track succeeds again with no change; a track of a closed session cannot be
    // closed.
    if (t->closed) return Good();
    if (t->session != OpenSession(st)) return InvalidField();
    // A reserved track already got its successor from ReserveTrack, so it only needs closing.
    if (t->reserved) {
        t->closed = true;
        return Good();
    }
    if (t->recorded == 0) return Good();  // an empty invisible track stays as it is
    t->closed = true;
    // A recorded CD track gets a 2-block run-out tail and the next track starts after a 150-block
    // pregap; on DVD it starts at the end rounded to 16 blocks, and it is added only if that start
    // lies inside the disc.
    t->tail = IsCd(st) ? kCdRunOut : 0;
    Track next;
    next.number = t->number + 1;
    next.session = t->session;
    next.start = IsCd(st) ? t->End() + kCdPregap : Align16(t->End());
    if (next.start < Capacity(st)) st.tracks.push_back(next);
    return Good();
}

CommandResult CloseSession(DriveState& st, bool nextSessionAllowed) {
    if (RecordingOf(st) != Recording::Sequential) return CloseOnNonSequential(st);
    if (st.discComplete) return SequenceError();
    uint32_t session = OpenSession(st);
    // An unused open session is refused on a disc with no closed session; when no further session
    // is allowed its empty tracks are dropped and the disc becomes complete, and otherwise nothing
    // changes.
    if (!OpenSessionUsed(st)) {
        if (st.closedSessions == 0) return SequenceError();  // nothing recorded yet
        if (!nextSessionAllowed) {
            std::erase_if(st.tracks, [&](const Track& t) { return t.session == session; });
            st.discComplete = true;
        }
        return Good();
    }
    // Tracks holding data or a reservation are closed; the other unclosed tracks of the session
    // are then removed, and end and last are taken over all tracks left.
    for (auto& t : st.tracks) {
        if (t.session != session || t.closed) continue;
        if (t.reserved || t.recorded) {
            t.closed = true;
            if (!t.reserved) t.tail = IsCd(st) ? kCdRunOut : 0;
        }
    }
    std::erase_if(st.tracks, [&](const Track& t) { return t.session == session && !t.closed; });
    uint32_t end = 0, last = 0;
    for (const auto& t : st.tracks) {
        end = std::max(end, t.End());
        last = std::max(last, t.number);
    }
    ++st.closedSessions;
    st.discComplete = true;
    if (nextSessionAllowed) {
        // closedSessions - 1 counts the sessions closed before this one, so the first session gets
        // the longer lead-out or border. Without room for another session the disc stays complete.
        uint32_t next = NextSessionStart(st, end, st.closedSessions - 1);
        if (next < Capacity(st)) {
            Track open;
            open.number = last + 1;
            open.session = st.closedSessions + 1;
            open.start = next;
            st.tracks.push_back(open);
            st.discComplete = false;
        }
    }
    return Good();
}

CommandResult FinalizeDisc(DriveState& st) {
    if (RecordingOf(st) != Recording::Sequential) return Good();
    if (st.discComplete) return Good();
    // Closes the open session without allowing a new one, which marks the disc complete.
    return CloseSession(st, false);
}

CommandResult CloseBackgroundFormat(DriveState& st) {
    if (st.medium != MediumKind::DvdPlusRw) return Good();
    if (st.formattedSize == 0) return SequenceError();
    // Marks DVD+RW background formatting as complete (3); an unformatted disc is refused.
    st.backgroundFormat = 3;
    return Good();
}

void BlankMedium(DriveState& st) {
    // Any medium but CD-RW reloads as sequential DVD-RW, so a restricted DVD-RW returns to
    // sequential recording.
    MediumKind kind =
        st.medium == MediumKind::CdRw ? MediumKind::CdRw : MediumKind::DvdRwSequential;
    InsertBlank(st, kind);
}

CommandResult FormatMedium(DriveState& st, uint8_t formatType, uint32_t blocks, uint32_t param) {
    // tr refers to the table entry of the kind before formatting; both DVD-RW kinds have the same
    // capacity.
    const auto& tr = Traits(st.medium);
    switch (st.medium) {
        case MediumKind::DvdPlusRw:
            if (formatType != 0x26) return InvalidParameter();
            // The first format makes DVD+RW fully formatted at once; every accepted format
            // restarts background formatting (state 1).
            if (st.formattedSize == 0) {
                InsertBlank(st, MediumKind::DvdPlusRw);
                st.formattedSize = tr.capacity;
            }
            st.backgroundFormat = 1;
            return Good();
        case MediumKind::DvdRam:
            // Type 0x01 is accepted without change; type 0x00 with block size 0 or 2048 reloads
            // the disc fully formatted, whatever block count is asked.
            if (formatType == 0x01) return Good();
            if (formatType != 0x00 || (param != 0 && param != 2048) || blocks > tr.capacity)
                return InvalidParameter();
            InsertBlank(st, MediumKind::DvdRam);
            return Good();
        case MediumKind::DvdRwSequential:
        case MediumKind::DvdRwRestricted:
            // Full format: InsertBlank gives restricted DVD-RW the whole capacity.
            if (formatType == 0x10) {
                InsertBlank(st, MediumKind::DvdRwRestricted);
                return Good();
            }
            if (formatType == 0x15) {
                InsertBlank(st, MediumKind::DvdRwRestricted);
                // Quick format: 0 blocks means the whole disc; otherwise the size rounds up to 16
                // blocks and a smaller disc stays growable, so 1000 blocks gives 1008.
                uint32_t size = blocks == 0 ? tr.capacity : std::min(Align16(blocks), tr.capacity);
                st.formattedSize = size;
                st.growable = size < tr.capacity;
                return Good();
            }
            if (formatType == 0x13) {
                // Quick grow: the last border gets `blocks` more sectors (ECC blocks
                // rounded up) and goes back to intermediate state, where writing may
                // go on past its end. Zero blocks only reopens it; a fully formatted
                // disc has nothing left to grow and stays as it is.
                if (st.medium != MediumKind::DvdRwRestricted) return InvalidParameter();
                uint32_t room = tr.capacity - std::min(st.formattedSize, tr.capacity);
                if (blocks > room) return InvalidParameter();
                // Formatted 1008 and 500 blocks give room 2,294,096 and a new size of 1008 + 512 =
                // 1520, still growable.
                st.formattedSize = std::min(st.formattedSize + Align16(blocks), tr.capacity);
                st.growable = st.formattedSize < tr.capacity;
                return Good();
            }
            return InvalidParameter();
        default:
            return Check(kKeyIllegalRequest, 0x30, 0x06);  // cannot format this medium
    }
}

}  // namespace vorlane::vdrive
