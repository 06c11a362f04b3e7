// The tray command: open the drive's tray, or close it when it is open.
#pragma once

namespace vorlane {
class TSCSIDevice;
}

namespace vorlane::app {

// Asks the drive first: a "medium not present - tray open" answer closes the
// tray, any other answer opens it. A drive that does not tell is sent "load"
// and, when that returned at once (the tray was closed already), "eject".
// False when the drive refused the command.
bool ToggleTray(TSCSIDevice& device);

}  // namespace vorlane::app
