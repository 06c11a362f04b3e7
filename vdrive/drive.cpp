#include "vdrive/drive.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "vdrive/medium.h"
#include "vdrive/state_file.h"
#include "vdrive/timing.h"

namespace vorlane::vdrive {
namespace {

// Commands a reader does not have: recording and READ TRACK INFORMATION.
bool ReaderLacks(uint8_t op) {
    switch (op) {
        case 0x04:  // FORMAT UNIT
        case 0x2A:  // WRITE (10)
        case 0x52:  // READ TRACK INFORMATION
        case 0x53:  // RESERVE TRACK
        case 0x54:  // SEND OPC INFORMATION
        case 0x5B:  // CLOSE TRACK/SESSION
        case 0x5D:  // SEND CUE SHEET
        case 0xA1:  // BLANK
        case 0xBF:  // SEND DVD STRUCTURE
            return true;
        default:
            return false;
    }
}

// Commands whose data goes to the drive: their answers carry no data to alter.
bool SendsData(uint8_t op) {
    switch (op) {
        case 0x04:  // FORMAT UNIT
        case 0x2A:  // WRITE (10)
        case 0x55:  // MODE SELECT (10)
        case 0x5D:  // SEND CUE SHEET
        case 0xB6:  // SET STREAMING
        case 0xBF:  // SEND DVD STRUCTURE
            return true;
        default:
            return false;
    }
}

// Uses up one of a fault's answers: a count of 0 lasts until the fault is cleared.
void UseAnswer(int& opcode, uint32_t& count) {
    if (count && --count == 0) opcode = -1;
}

// A journal record restores exactly this change: nothing else differs.
bool JournalSuffices(DriveState before, const DriveState& after, uint32_t lba, uint32_t count) {
    ReplayWrite(before, lba, count);
    return SerializeState(before) == SerializeState(after);
}

// The time the delay faults add to a command; a held command wears its fault down.
uint32_t FaultDelayMs(Faults& f) {
    uint32_t ms = f.delayMs;
    if (f.heldCommands > 0) {
        --f.heldCommands;
        ms += f.holdMs;
    }
    return ms;
}

}  // namespace

VirtualDrive::VirtualDrive(std::string dir, int target) : store_(std::move(dir)) {
    rt_.target = target;
}

bool VirtualDrive::Open(std::string* error) {
    if (!store_.Open(error)) return false;
    StoreLock lock(store_);
    if (!store_.Load(state_, error)) return false;
    store_.DropStaleSectorFiles(state_);
    seenGeneration_ = state_.generation;
    return true;
}

CommandResult VirtualDrive::Execute(const uint8_t* cdb, uint8_t cdbLen, uint8_t* data,
                                    uint32_t dataLen) {
    CommandResult r;
    {
        std::lock_guard<std::mutex> g(mu_);
        StoreLock lock(store_);
        Request rq{cdb, cdbLen, data, dataLen};
        int64_t now = WallClockMs();
        std::string error;
        if (!store_.Load(state_, &error)) {
            r = Check(0x4, 0x44, 0x00);  // hardware error: internal target failure
        } else {
            DriveState before = state_;
            rt_.journalWrite = false;
            r = ExecuteLocked(rq, now);
            r.delayMs += FaultDelayMs(state_.faults);
            if (state_.generation != seenGeneration_) {
                rt_.buffer.Reset();
                rt_.testWriteNext = -1;
            }
            bool saved;
            if (rt_.journalWrite &&
                JournalSuffices(before, state_, rt_.journalLba, rt_.journalCount)) {
                saved = store_.Journal(state_, rt_.journalLba, rt_.journalCount, &error);
            } else {
                saved = store_.Save(state_, &error);
            }
            if (!saved) r = Check(0x4, 0x44, 0x00);
            if (state_.generation != seenGeneration_) {
                store_.DropStaleSectorFiles(state_);
                seenGeneration_ = state_.generation;
            }
        }
        if (cdb[0] != 0x03) {
            rt_.hasPending = r.status == kStatusCheckCondition;
            if (rt_.hasPending) rt_.pending = r.sense;
        }
    }
    if (r.delayMs && !r.hang) std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
    return r;
}

CommandResult VirtualDrive::ExecuteLocked(const Request& rq, int64_t now) {
    DriveState& st = state_;
    uint8_t op = rq.cdb[0];
    if (st.faults.hangOpcode == 256 || st.faults.hangOpcode == op) {
        st.faults.hangOpcode = -1;
        CommandResult r;
        r.hang = true;
        return r;
    }
    const CommandEntry& entry = LookupCommand(op);
    if (!entry.handler || (st.reader && ReaderLacks(op))) return InvalidOpcode();
    Faults& f = st.faults;
    if (f.senseCount && op != 0x03 && op != 0x12 && (f.senseOpcode == 256 || f.senseOpcode == op)) {
        --f.senseCount;
        return f.senseKind == 1 ? Check(kKeyUnitAttention, 0x29, 0x00)
                                : Check(kKeyNotReady, 0x04, 0x01);
    }
    if ((f.shortOpcode == op || f.fieldOpcode == op) && !SendsData(op) && rq.data) {
        // The answer is made in a buffer of its own; what reaches the caller's
        // buffer is the altered part of it only.
        std::vector<uint8_t> answer(rq.dataLen);
        Request inner = rq;
        inner.data = answer.data();
        CommandResult r = Dispatch(entry, inner, now);
        if (r.status != kStatusGood) return r;
        uint32_t n = std::min(r.transferred, rq.dataLen);
        if (f.shortOpcode == op) {
            n = std::min(n, f.shortBytes);
            UseAnswer(f.shortOpcode, f.shortCount);
        }
        if (f.fieldOpcode == op) {
            for (uint32_t i = 0; i < f.fieldWidth; ++i)
                if (f.fieldOffset + i < n)
                    answer[f.fieldOffset + i] =
                        static_cast<uint8_t>(f.fieldValue >> (8 * (f.fieldWidth - 1 - i)));
            UseAnswer(f.fieldOpcode, f.fieldCount);
        }
        if (n) std::memcpy(rq.data, answer.data(), n);
        r.transferred = n;
        return r;
    }
    return Dispatch(entry, rq, now);
}

CommandResult VirtualDrive::Dispatch(const CommandEntry& entry, const Request& rq, int64_t now) {
    DriveState& st = state_;
    if (st.busy != BusyKind::None && now >= st.busyEndMs) {
        st.busy = BusyKind::None;
        st.busyStartMs = st.busyEndMs = 0;
    }
    if (st.faults.notReadyUntilMs && now >= st.faults.notReadyUntilMs)
        st.faults.notReadyUntilMs = 0;
    if (!entry.whileNotReady) {
        if (st.busy != BusyKind::None) {
            CommandResult r = Check(kKeyNotReady, 0x04, 0x07);  // operation in progress
            r.sense.hasProgress = true;
            r.sense.progress = BusyProgress(st, now);
            return r;
        }
        if (st.faults.notReadyUntilMs) return Check(kKeyNotReady, 0x04, 0x01);
    }
    if (entry.needsMedium) {
        if (st.trayOpen) return Check(kKeyNotReady, 0x3A, 0x02);
        if (st.medium == MediumKind::None || st.faults.noMedium)
            return Check(kKeyNotReady, 0x3A, 0x01);
    }
    Context c{st, store_, rt_, now, EffectiveScale(st)};
    return entry.handler(c, rq);
}

bool VirtualDrive::Update(const std::function<void(DriveState&, DriveStore&)>& fn,
                          std::string* error) {
    std::lock_guard<std::mutex> g(mu_);
    StoreLock lock(store_);
    if (!store_.Load(state_, error)) return false;
    fn(state_, store_);
    if (!store_.Save(state_, error)) return false;
    if (state_.generation != seenGeneration_) {
        store_.DropStaleSectorFiles(state_);
        seenGeneration_ = state_.generation;
        rt_.buffer.Reset();
    }
    return true;
}

}  // namespace vorlane::vdrive
