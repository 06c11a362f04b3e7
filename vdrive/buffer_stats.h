// The write buffer's figures of the last recording, kept beside the drive's
// state so that the tool can show them after the recording process has ended.
#pragma once

#include <optional>
#include <string>

#include "vdrive/timing.h"

namespace vorlane::vdrive {

// Writes the figures into dir (write, then rename). Failures are ignored: the
// figures are an aid for measurements, not part of the disc.
void SaveBufferStats(const std::string& dir, const BufferStats& stats);
std::optional<BufferStats> LoadBufferStats(const std::string& dir);

}  // namespace vorlane::vdrive
