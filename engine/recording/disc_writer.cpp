#include "recording/disc_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "device/byte_order.h"
#include "image/cache_thread.h"
#include "platform/datetime.h"
#include "recording/burner.h"
#include "recording/format_list.h"
#include "recording/messages.h"
#include "recording/speed_text.h"

namespace vorlane {

int DiscWriter::FlushPollLimitSeconds = 600;

namespace {

constexpr uint8_t kDataOut = 0x50;

}  // namespace

DiscWriter::DiscWriter(TOmbraBurner& burner) : b_(burner) {}

bool DiscWriter::SourceIsProject() const {
    TCacheThread* cache = Active().CacheThread;
    return cache && cache->ImageFileName.empty();
}

std::string DiscWriter::WriteError() const {
    return std::string(msg::kWriteError) + " [" + b_.LastError + "]";
}

// A drive that is busy (target status BUSY, or sense "not ready" / no
// additional sense) is asked again. A failure that brought no sense data at
// all (a lost connection, a time-out, a drive that went away) is no busy
// drive: retrying it would only postpone the error by hours.
bool DiscWriter::Busy() const {
    if (b_.TargetBusy) return true;
    const bool senseValid = (b_.LastSense[0] & 0x7E) == 0x70;
    return senseValid && (b_.LastSense[12] == 0x04 || b_.LastSense[12] == 0x00);
}

std::string DiscWriter::Prepare() {
    uint32_t size, blank;
    bufferQuerySupported_ = b_.ReadBufferCapacity(size, blank);
    type_ = b_.GetDiscType();
    Active().CurrentDiscType = type_;
    b_.StartStopUnit(false);
    if (type_ != dtDvdPlusRw) b_.RezeroUnit();
    b_.SetCdSpeed(b_.ReadSpeed, b_.GetWriteSpeed());
    b_.WaitUntilReady(10000, 1000);
    speed_ = b_.GetCurrentWriteSpeed();
    bool finalize = b_.FinalizeDisc;
    b_.FinalizeDisc = true;
    b_.SetWriteParameters(b_.TestWrite, b_.UnderrunProtection, type_);
    b_.FinalizeDisc = finalize;
    trackNumber_ = b_.GetSessionCount() + 1;
    if (type_ == dtDvdR) {
        uint8_t perf[28] = {};
        PutBE32(perf + 8, 2298495);  // end LBA
        PutBE32(perf + 12, 43965);   // read size, kB
        PutBE32(perf + 16, 1000);    // read time, ms
        PutBE32(perf + 20, 1418);    // write size, kB
        PutBE32(perf + 24, 1000);    // write time, ms
        b_.SetStreaming(perf, sizeof perf);
        b_.SendDvdTimestamp(Now());
        uint32_t sectors = static_cast<uint32_t>(b_.GetImageSectors());
        b_.ReserveTrack((sectors + 31) / 32 * 32);
        b_.WaitUntilReady(10000, 1000);
    }
    if (type_ != dtDvdRam && b_.PerformOPC && !b_.TestWrite) b_.SendOpcInformation();
    bool dvd = type_ >= 5 && type_ <= 11;
    b_.LogMessage(fmt::format(msg::kRecordingDisc, DiscTypeNames[type_ < 15 ? type_ : 0],
                              SpeedText(speed_, dvd)),
                  1);
    if (b_.TestWrite) b_.LogMessage(msg::kSimulation, 1);
    return "";
}

namespace {

// The volume descriptors at the start of a volume: sectors 16 up to and
// including the set terminator, as far as the block holds them.
int32_t DescriptorSectors(const uint8_t* block, int32_t sectors) {
    int32_t n = 0;
    for (int32_t s = 16; s < sectors; ++s) {
        const uint8_t* d = block + static_cast<size_t>(s) * 2048;
        if (std::memcmp(d + 1, "CD001", 5) != 0) break;
        ++n;
        if (d[0] == 255) break;
    }
    return n;
}

}  // namespace

// On an overwritable medium a reader takes the tree that the descriptors at
// sector 16 name. Until the data and directories of a recording are on the
// disc those sectors keep what they held (the previous tree, or nothing), so
// that a recording stopped at any moment leaves the previous tree readable.
void DiscWriter::HoldDescriptors(const uint8_t* firstBlock, int32_t count) {
    held_.clear();
    if (!IsOverwritableType(type_) || b_.TestWrite) return;
    if (b_.SessionStart > 0) {
        if (!SourceIsProject()) return;
        // An appended volume is found through the copy of its descriptors at
        // the start of the medium; the sectors after them keep what the
        // earlier sessions wrote there.
        const size_t bytes = std::min<size_t>(
            static_cast<size_t>(std::max<int32_t>(b_.DescriptorSnapshotSize, 0)) / 2048 * 2048,
            std::min<size_t>(b_.DescriptorSnapshot.size() / 2048 * 2048, 32 * 2048));
        held_.assign(b_.DescriptorSnapshot.begin(),
                     b_.DescriptorSnapshot.begin() + static_cast<std::ptrdiff_t>(bytes));
        heldLba_ = 0;
        return;
    }
    // An image goes onto a DVD-RW as the drive has it, possibly in sequential
    // recording, where no sector can be written twice.
    if (!SourceIsProject() && type_ != dtDvdRam && type_ != dtDvdPlusRw) return;
    const int32_t n = DescriptorSectors(firstBlock, count / 2048);
    if (n == 0) return;
    held_.assign(firstBlock + 16 * 2048, firstBlock + static_cast<size_t>(16 + n) * 2048);
    heldLba_ = 16;
}

// The block as it goes to the disc while the descriptors are held: their
// sectors blank.
const uint8_t* DiscWriter::MaskHeld(const uint8_t* buffer, int32_t count, uint32_t lba) {
    if (held_.empty()) return buffer;
    const uint64_t end = uint64_t{lba} + static_cast<uint32_t>(count) / 2048;
    const uint64_t from = std::max<uint64_t>(lba, heldLba_);
    const uint64_t to = std::min<uint64_t>(end, heldLba_ + held_.size() / 2048);
    if (from >= to) return buffer;
    masked_.assign(buffer, buffer + count);
    std::memset(masked_.data() + (from - lba) * 2048, 0, static_cast<size_t>(to - from) * 2048);
    return masked_.data();
}

std::string DiscWriter::WriteHeld() {
    if (held_.empty()) return "";
    const uint16_t sectors = static_cast<uint16_t>(held_.size() / 2048);
    for (int tries = 0;;) {
        if (b_.Write10(heldLba_, sectors, held_.data(), static_cast<uint32_t>(held_.size()),
                       kDataOut))
            break;
        if (!Busy()) return WriteError();
        SleepMs(600);
        if (++tries >= 10000) return msg::kBufferFull;
    }
    held_.clear();
    if (!b_.SynchronizeCache(120000, false)) b_.SynchronizeCache(120000, true);
    return "";
}

std::string DiscWriter::FirstBlock(const uint8_t* buffer, int32_t count) {
    HoldDescriptors(buffer, count);
    if (!SourceIsProject() || !IsOverwritableType(type_)) return "";
    b_.FailureTraced = true;
    // A trial write of the first block where it belongs: a blank DVD+RW
    // refuses it until it is formatted.
    const uint32_t lba = static_cast<uint32_t>(b_.SessionStart);
    for (;;) {
        uint16_t sectors = static_cast<uint16_t>(count / 2048);
        if (b_.Write10(lba, sectors, MaskHeld(buffer, count, lba), static_cast<uint32_t>(count),
                       kDataOut))
            return "";
        if (b_.LastSense[12] == 0x30 && type_ == dtDvdPlusRw) {
            const FormatUnitList list = DvdPlusRwBasicFormat();
            if (b_.FormatUnit(0x11, list.data(), list.size())) {
                do {
                    SleepMs(2000);
                    b_.RefreshDiscInformation();
                } while (b_.LastSense[12] == 0x04);
            }
            if (++retries_ == 1) continue;
        }
        if (Busy()) {
            SleepMs(600);
            return "";
        }
        return WriteError();
    }
}

void DiscWriter::AdjustBlockSize(int32_t& count) {
    if (!SourceIsProject() || type_ == dtCdR || type_ == dtCdRw) return;
    // DVD media take whole 32-sector units: the last block is stretched to the
    // next unit boundary. A short block in the middle of the stream (the end of
    // a small image before its post-gap) goes out as it is, so that the stream
    // never runs past the unit-rounded size reserved for the track.
    if (Active().CacheThread->BytesToDeliver <= 0) {
        const int64_t end = (sectorsSent_ + count / 2048 + 31) / 32 * 32;
        count = static_cast<int32_t>(std::min<int64_t>(65536, (end - sectorsSent_) * 2048));
    }
    sectorsSent_ += count / 2048;
}

std::string DiscWriter::WriteBlock(const uint8_t* buffer, int32_t count, int64_t offset) {
    if (pollCountdown_ == 0 && bufferQuerySupported_) {
        uint32_t size, blank;
        if (b_.ReadBufferCapacity(size, blank)) pollCountdown_ = 5;
    }
    --pollCountdown_;
    retries_ = 0;
    const uint32_t lba = static_cast<uint32_t>(b_.SessionStart + offset);
    buffer = MaskHeld(buffer, count, lba);
    for (;;) {
        if (Active().AbortRequested) return msg::kAborted;
        if (b_.Write10(lba, static_cast<uint16_t>(count / 2048), buffer,
                       static_cast<uint32_t>(count), kDataOut))
            return "";
        if (!Busy()) return WriteError();
        SleepMs(600);
        if (++retries_ >= 10000) return msg::kBufferFull;
    }
}

std::string DiscWriter::DoFlush() {
    uint32_t size, blank;
    if (type_ != dtDvdRam) b_.ReadBufferCapacity(size, blank);
    std::string error;
    if (type_ == dtDvdR || type_ == dtDvdRwRestricted || type_ == dtDvdRwSequential) {
        if (b_.OnFinalizingTrack) b_.OnFinalizingTrack(&b_);
        b_.SynchronizeCache(1800000, true);
        b_.DeviceFreeBufferSize = b_.DeviceBufferSize;
        // The drive answers again when it has written its buffer; a drive that
        // never does ends the recording with an error instead of a hang.
        int waited = 0;
        while (!b_.RefreshDiscInformation()) {
            if (waited >= FlushPollLimitSeconds) {
                error = msg::kDriveSilentAfterWrite;
                break;
            }
            b_.DeviceFreeBufferSize -= b_.DeviceBufferSize / 960;
            SleepMs(1000);
            ++waited;
        }
    } else {
        if (b_.OnFinalizingTrack) b_.OnFinalizingTrack(&b_);
        if (!b_.SynchronizeCache(120000, false)) b_.SynchronizeCache(120000, true);
    }
    b_.DeviceBufferSize = 0;
    b_.DeviceFreeBufferSize = 0;
    return error;
}

void DiscWriter::Flush() {
    DoFlush();
}

void DiscWriter::Close() {
    if (type_ != dtDvdR) b_.SetWriteParameters(b_.TestWrite, b_.UnderrunProtection, type_);
    retries_ = 0;
    const uint8_t track = static_cast<uint8_t>(trackNumber_);
    switch (type_) {
        case dtDvdPlusR:
            b_.CloseTrackSessionRaw(false, 1, 0, 0, track);
            b_.CloseTrackSessionRaw(false, 2, 0, 0, 255);
            // A finalized DVD+R takes no further session.
            if (b_.FinalizeDisc) b_.CloseTrackSessionRaw(false, 6, 0, 0, 0);
            break;
        case dtDvdR:
            b_.CloseTrackSessionRaw(false, 1, 0, 0, track);
            b_.CloseTrackSessionRaw(false, 1, 0, 0, static_cast<uint8_t>(track + 1));
            if (b_.FinalizeDisc) {
                // The page carries "next session allowed" for DVD-R; a
                // finalized disc closes with the session instead.
                uint8_t list[60] = {};
                std::memcpy(list + 8, b_.WriteParamsPage, 52);
                list[8 + 3] &= 0x3F;
                b_.ModeSelect10(list, sizeof list);
            }
            b_.CloseTrackSessionRaw(false, 2, 0, 0, static_cast<uint8_t>(track + 2));
            break;
        case dtDvdRwRestricted:
        case dtDvdRwSequential:
            b_.CloseTrackSessionRaw(true, 2, 0, 0, 0);
            break;
        case dtDvdPlusRw:
            b_.CloseTrackSessionRaw(false, 3, 0, 0, 255);
            break;
        default: {
            const bool immed = ImmediateClose();
            for (;;) {
                if (b_.CloseTrackSessionRaw(immed, 2, 0, 0, 0)) break;
                if (b_.TargetBusy || b_.LastSense[12] == 0x04) {
                    SleepMs(1000);
                    if (++retries_ < 1000) continue;
                    break;
                }
                b_.CloseTrackSessionRaw(immed, 2, 0, 0, 0);
                break;
            }
        }
    }
}

void DiscWriter::ResetDrive() {
    b_.SetWriteParameters(false, false, 1);
    b_.SetCdSpeed(b_.GetMaxReadSpeed(), 2);
    b_.RezeroUnit();
    b_.PreventAllowMediumRemoval(true);
    b_.StartStopUnit(false);
    b_.RezeroUnit();
    b_.TestUnitReady(5000);
}

std::string DiscWriter::FlushAndClose() {
    std::string error = DoFlush();
    if (error.empty()) error = WriteHeld();
    if (!error.empty()) return error;
    if (!b_.TestWrite && type_ != dtDvdRam && b_.FinalizeTrack) Close();
    b_.WaitUntilReady(240000, 5000);
    uint32_t size, blank;
    if (type_ != dtDvdRam) b_.ReadBufferCapacity(size, blank);
    ResetDrive();
    return "";
}

}  // namespace vorlane
