// Text form of a drive's state file.
#pragma once

#include <optional>
#include <string>

#include "vdrive/drive_state.h"

namespace vorlane::vdrive {

std::string SerializeState(const DriveState& st);
// nullopt when the text is not a complete state file of this version.
std::optional<DriveState> ParseState(const std::string& text);

}  // namespace vorlane::vdrive
