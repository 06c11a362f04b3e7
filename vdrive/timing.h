// Simulated time: drive speeds, the write buffer drained at the write speed, and
// durations of long operations, all stretched by the speed scale (1 = real time,
// 0 = instant).
#pragma once

#include <chrono>
#include <cstdint>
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

class WriteBuffer {
  public:
    // Accepts a write of `bytes`; returns how long the command waits for room.
    uint32_t Accept(uint64_t bytes, uint16_t kBps, double scale);
    // Time until the buffer is empty.
    uint32_t FlushMs(uint16_t kBps, double scale);
    uint64_t Free(uint16_t kBps, double scale);
    void Reset() { fill_ = 0; }

  private:
    void Drain(uint16_t kBps, double scale);
    double fill_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace vorlane::vdrive
