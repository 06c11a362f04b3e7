// The names a user knows a drive by, as the device list carries them and as
// the drive menu, the status bar and the command line's device list show them.
#pragma once

#include <string>

namespace vorlane {

// The longest drive name a device-list line carries, in bytes.
inline constexpr size_t kMaxDriveNameBytes = 200;

// The drive's name as it goes into a device-list line after the address: the
// device node ("/dev/sr0"), a library's own name (a network drive's portal
// and target, "виртуальный привод"), with control characters turned into
// blanks, cut to kMaxDriveNameBytes. Empty when nothing names the drive.
std::string DeviceListName(const std::string& name);

// The text a device-list line shows the user: the part after its first comma
// (the whole line without one), control characters as blanks, every run of
// blanks made one, without leading and trailing blanks; bytes that are not
// UTF-8 and backslashes are escaped (the INQUIRY fields come from the drive).
std::string DriveCaption(const std::string& line);

}  // namespace vorlane
