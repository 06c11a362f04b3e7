// Sector transfer: READ (10), WRITE (10), the write buffer and its flush.
#include "vdrive/buffer_stats.h"
#include "vdrive/bytes.h"
#include "vdrive/handlers.h"
#include "vdrive/medium.h"
#include "vdrive/timing.h"

namespace vorlane::vdrive {
namespace {

constexpr uint32_t kSector = 2048;

bool TestWriteActive(const DriveState& st) {
    const auto& tr = Traits(st.medium);
    return (st.writePage[2] & 0x10) && tr.testWrite && tr.recording == Recording::Sequential;
}

// The write parameters page must suit the medium when data arrives.
CommandResult CheckWriteMode(const DriveState& st) {
    const auto& tr = Traits(st.medium);
    uint8_t writeType = st.writePage[2] & 0x0F;
    uint8_t blockType = st.writePage[4] & 0x0F;
    if (tr.cd && tr.recording == Recording::Sequential) {
        if (writeType == 2) return SequenceError();  // session at once needs a cue sheet
        if (writeType == 3) return Check(kKeyIllegalRequest, 0x64, 0x00);
        if (blockType != 8 && blockType != 10) return Check(kKeyIllegalRequest, 0x64, 0x00);
    } else if (st.medium == MediumKind::DvdR || st.medium == MediumKind::DvdRwSequential) {
        if (writeType != 0 && writeType != 2) return Check(kKeyIllegalRequest, 0x64, 0x00);
    }
    return Good();
}

bool Covers(int64_t lba, uint32_t start, uint32_t count) {
    return lba >= start && lba < static_cast<int64_t>(start) + count;
}

}  // namespace

CommandResult CmdRead10(Context& c, const Request& rq) {
    uint32_t lba = Be32(rq.cdb + 2);
    uint32_t count = Be16(rq.cdb + 7);
    if (static_cast<uint64_t>(count) * kSector > rq.dataLen) return InvalidField();
    if (count == 0) return Good();
    if (c.st.faults.mostReadBlocks && count > c.st.faults.mostReadBlocks) return InvalidField();
    if (!IsReadable(c.st, lba, count)) return LbaOutOfRange();
    if (Covers(c.st.faults.mediumErrorLba, lba, count)) return Check(kKeyMediumError, 0x11, 0x00);
    // A weak sector: every read that covers it fails until it has been read
    // alone readErrors times; only those single reads wear the fault down, so
    // the count does not depend on how a reader groups its reads.
    if (c.st.faults.readErrors > 0 && Covers(c.st.faults.readErrorLba, lba, count)) {
        if (count == 1) --c.st.faults.readErrors;
        return Check(kKeyMediumError, 0x11, 0x00);
    }
    if (!c.store.ReadSectors(c.st, lba, rq.data, count)) return Check(kKeyMediumError, 0x11, 0x00);
    return Good(count * kSector);
}

CommandResult CmdWrite10(Context& c, const Request& rq) {
    DriveState& st = c.st;
    uint32_t lba = Be32(rq.cdb + 2);
    uint32_t count = Be16(rq.cdb + 7);
    if (static_cast<uint64_t>(count) * kSector > rq.dataLen) return InvalidField();
    if (st.faults.busyWrites > 0) {
        --st.faults.busyWrites;
        if (st.faults.busyAsTargetStatus) {
            CommandResult r;
            r.status = kStatusBusy;
            return r;
        }
        return Check(kKeyNotReady, 0x04, 0x08);  // long write in progress
    }
    if (count == 0) return Good();
    if (Covers(st.faults.stallWriteLba, lba, count)) {
        st.faults.writeStalled = true;
        CommandResult r;
        r.hang = true;
        return r;
    }
    if (auto mode = CheckWriteMode(st); mode.status != kStatusGood) return mode;
    uint64_t bytes = static_cast<uint64_t>(count) * kSector;
    uint16_t speed = CurrentWriteSpeed(st);

    if (TestWriteActive(st)) {
        // Simulation: the drive follows the addresses as if it recorded, and records nothing.
        bool follows = c.rt.testWriteGeneration == st.generation && c.rt.testWriteNext == lba;
        if (!follows) {
            if (auto r = CheckWrite(st, lba, count); r.status != kStatusGood) return r;
        }
        c.rt.testWriteNext = static_cast<int64_t>(lba) + count;
        c.rt.testWriteGeneration = st.generation;
        CommandResult r = Good(static_cast<uint32_t>(bytes));
        r.delayMs = c.rt.buffer.Accept(bytes, speed, c.scale);
        return r;
    }
    if (auto r = CheckWrite(st, lba, count); r.status != kStatusGood) return r;
    if (Covers(st.faults.mediumErrorLba, lba, count)) return Check(kKeyMediumError, 0x0C, 0x00);
    if (!c.store.WriteSectors(st, lba, rq.data, count)) return Check(kKeyMediumError, 0x0C, 0x00);
    CommitWrite(st, lba, count);
    c.rt.journalWrite = true;
    c.rt.journalLba = lba;
    c.rt.journalCount = count;
    CommandResult r = Good(static_cast<uint32_t>(bytes));
    r.delayMs = c.rt.buffer.Accept(bytes, speed, c.scale);
    return r;
}

CommandResult CmdSynchronizeCache(Context& c, const Request& rq) {
    bool immed = rq.cdb[1] & 0x02;
    CommandResult r = Good();
    if (!immed) r.delayMs = c.rt.buffer.FlushMs(CurrentWriteSpeed(c.st), c.scale);
    // The data phase ends here: leave the buffer figures for the tool's status.
    if (auto stats = c.rt.buffer.TakeStats()) SaveBufferStats(c.store.Dir(), *stats);
    return r;
}

CommandResult CmdReadBufferCapacity(Context& c, const Request& rq) {
    bool blocks = rq.cdb[1] & 0x01;
    uint64_t free = c.rt.buffer.Free(CurrentWriteSpeed(c.st), c.scale);
    uint8_t d[12] = {};
    PutBe16(d, sizeof d - 2);
    if (blocks) {
        d[3] = 0x01;
        PutBe32(d + 8, static_cast<uint32_t>(free / kSector));
    } else {
        PutBe32(d + 4, kBufferBytes);
        PutBe32(d + 8, static_cast<uint32_t>(free));
    }
    return Reply(rq, d, sizeof d, Be16(rq.cdb + 7));
}

}  // namespace vorlane::vdrive
