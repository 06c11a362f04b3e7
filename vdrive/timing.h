// Simulated time: drive speeds, the write buffer drained at the write speed, and
// durations of long operations, all stretched by the speed scale (1 = real time,
// 0 = instant).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "vdrive/drive_state.h"

namespace vorlane::vdrive {

// Speed scale in effect: VORLANE_VDRIVE_SPEED_SCALE when set and valid, else the stored one.
double EffectiveScale(const DriveState& st);

// Speed offered by the drive for a request: the fastest not above it, at least the slowest.
uint16_t SnapSpeed(const std::vector<uint16_t>& offered, uint16_t requested);
uint16_t CurrentWriteSpeed(const DriveState& st);
uint16_t CurrentReadSpeed(const DriveState& st);
// Write speeds the drive lists for the medium (CD-R speeds when it holds nothing writable).
const std::vector<uint16_t>& OfferedWriteSpeeds(const DriveState& st);

// Milliseconds to move `bytes` at `kBps` (1000 bytes per second per unit), scaled.
uint32_t TransferMs(uint64_t bytes, uint16_t kBps, double scale);
uint32_t ScaledMs(uint32_t realMs, double scale);

int64_t WallClockMs();

// How the buffer fared during one recording: from its first write to the flush.
struct BufferStats {
    uint64_t lowestFill = 0;  // bytes, lowest level seen before a write once the buffer had filled
    uint32_t writes = 0;
    uint32_t underruns = 0;  // writes that found the buffer run empty
    bool filled = false;     // the buffer was full at least once
};

class WriteBuffer {
  public:
    // The figures of the recording in progress, ending it; nullopt when no
    // timed write arrived since the last call.
    std::optional<BufferStats> TakeStats();

    // Accepts a write of `bytes`; returns how long the command waits for room.
    uint32_t Accept(uint64_t bytes, uint16_t kBps, double scale);
    // Time until the buffer is empty.
    uint32_t FlushMs(uint16_t kBps, double scale);
    uint64_t Free(uint16_t kBps, double scale);
    void Reset() { fill_ = 0; }

  private:
    void Drain(uint16_t kBps, double scale);
    double fill_ = 0;
    bool recording_ = false;
    double lowest_ = 0;
    BufferStats stats_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace vorlane::vdrive
