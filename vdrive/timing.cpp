/*
 * Turns drive speeds and the speed scale into simulated durations: it picks a speed from the
 * medium's offered list, computes milliseconds for a transfer, and keeps a write buffer whose fill
 * drains in real time at the write speed. Each WriteBuffer method that takes a speed calls Drain
 * first, so the level covers the time since the previous call. Accept and TakeStats bracket the
 * statistics of one recording. A scale of 0 makes every computed duration 0 and empties the
 * buffer.
 */
#include "vdrive/timing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vdrive/media.h"

namespace vorlane::vdrive {

// The variable must parse completely as a finite, non-negative number, otherwise it is ignored; an
// invalid stored scale falls back to 1.
double EffectiveScale(const DriveState& st) {
    if (const char* env = std::getenv("VORLANE_VDRIVE_SPEED_SCALE"); env && *env) {
        char* end = nullptr;
        double v = std::strtod(env, &end);
        if (end && *end == 0 && std::isfinite(v) && v >= 0) return v;
    }
    return st.speedScale >= 0 && std::isfinite(st.speedScale) ? st.speedScale : 1.0;
}

// Returns the first entry not above the request, else the last entry, so the list must be ordered
// fastest first; e.g. {48, 24, 16} gives 16 both for 20 and for 8.
uint16_t SnapSpeed(const std::vector<uint16_t>& offered, uint16_t requested) {
    if (offered.empty()) return 0;
    for (uint16_t s : offered)
        if (s <= requested) return s;
    return offered.back();
}

const std::vector<uint16_t>& OfferedWriteSpeeds(const DriveState& st) {
    const auto& own = Traits(st.medium).writeSpeeds;
    return own.empty() ? Traits(MediumKind::CdR).writeSpeeds : own;
}

uint16_t CurrentWriteSpeed(const DriveState& st) {
    // A stored 0 becomes a request for 0xFFFF, which picks the first, fastest entry.
    return SnapSpeed(OfferedWriteSpeeds(st), st.writeSpeed == 0 ? 0xFFFF : st.writeSpeed);
}

uint16_t CurrentReadSpeed(const DriveState& st) {
    uint16_t max = Traits(st.medium).readSpeed;
    // 0, or any value at or above the medium's maximum, gives the maximum; lower requests are
    // raised to at least 706.
    if (st.readSpeed == 0 || st.readSpeed >= max) return max;
    return std::max<uint16_t>(st.readSpeed, 706);
}

uint32_t TransferMs(uint64_t bytes, uint16_t kBps, double scale) {
    if (scale <= 0 || kBps == 0) return 0;
    // bytes / (kBps * 1000) seconds, in milliseconds, times the scale, rounded up; e.g. 300000
    // bytes at 150 take 2000 ms, or 1000 ms at scale 0.5. The cap keeps the result within
    // uint32_t.
    double ms = std::ceil(static_cast<double>(bytes) / (kBps * 1000.0) * 1000.0 * scale);
    return static_cast<uint32_t>(std::min(ms, 4.0e9));
}

uint32_t ScaledMs(uint32_t realMs, double scale) {
    if (scale <= 0) return 0;
    return static_cast<uint32_t>(std::min(realMs * scale, 4.0e9));
}

int64_t WallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void WriteBuffer::Drain(uint16_t kBps, double scale) {
    auto now = std::chrono::steady_clock::now();
    // Uses the steady clock, so changes to the wall clock do not move the level.
    double secs = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    if (scale <= 0) {
        fill_ = 0;
        return;
    }
    // Drains kBps * 1000 bytes per real second divided by the scale; e.g. 0.5 s at 150 removes
    // 75000 bytes at scale 1 but only 37500 at scale 2.
    fill_ = std::max(0.0, fill_ - secs * kBps * 1000.0 / scale);
}

uint32_t WriteBuffer::Accept(uint64_t bytes, uint16_t kBps, double scale) {
    Drain(kBps, scale);
    if (scale <= 0 || kBps == 0) return 0;
    // The first write after TakeStats starts a new recording and clears its figures.
    if (!recording_) {
        recording_ = true;
        stats_ = BufferStats{};
        lowest_ = kBufferBytes;
    } else {
        // A write that finds the buffer empty counts as an underrun; the lowest fill is tracked
        // only after the buffer has been full once.
        if (fill_ <= 0) ++stats_.underruns;
        if (stats_.filled) lowest_ = std::min(lowest_, fill_);
    }
    ++stats_.writes;
    // The command returns once the data fits; what does not fit drains meanwhile.
    fill_ += static_cast<double>(bytes);
    // The excess over capacity stays in fill_ and drains while the command waits; e.g. 150000
    // bytes over at 150 and scale 1 wait 1000 ms.
    if (fill_ <= kBufferBytes) return 0;
    stats_.filled = true;
    return static_cast<uint32_t>(
        std::ceil((fill_ - kBufferBytes) / (kBps * 1000.0) * 1000.0 * scale));
}

std::optional<BufferStats> WriteBuffer::TakeStats() {
    if (!recording_) return std::nullopt;
    recording_ = false;
    BufferStats out = stats_;
    // lowest_ stays at full capacity if the buffer never filled.
    out.lowestFill = static_cast<uint64_t>(std::max(0.0, lowest_));
    return out;
}

uint32_t WriteBuffer::FlushMs(uint16_t kBps, double scale) {
    Drain(kBps, scale);
    if (scale <= 0 || kBps == 0) return 0;
    return static_cast<uint32_t>(std::ceil(fill_ / (kBps * 1000.0) * 1000.0 * scale));
}

uint64_t WriteBuffer::Free(uint16_t kBps, double scale) {
    Drain(kBps, scale);
    return fill_ >= kBufferBytes ? 0 : static_cast<uint64_t>(kBufferBytes - fill_);
}

}  // namespace vorlane::vdrive
