// Names of SCSI/MMC operation codes for the failure trace.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vorlane {

// 256 entries: the name padded with blanks to 22 characters, or the code as
// two upper-case hexadecimal digits when the operation has no name.
const std::array<std::string, 256>& OperationNames();

}  // namespace vorlane
