// The boot floppy: its raw sectors read into an image file for a bootable
// disc. The device is /dev/fd0 unless VORLANE_FLOPPY names another device or
// an image file.
#pragma once

#include <QString>
#include <functional>

namespace vorlane::app {

// The floppy's device (or image file) to read.
QString FloppyDevice();

// ReadFlop: reads the boot sector, takes the geometry from it (bytes per
// sector at 11, total sectors at 19, sectors per track at 24, heads at 26),
// then one cylinder a step; `step(done, total)` after each, returning false
// stops. The image is written to `file` (replaced) only when every cylinder
// was read. False with the reason in *error otherwise.
bool ReadBootFloppy(const QString& device, const QString& file,
                    const std::function<bool(int done, int total)>& step, QString* error);

// A new, empty file for the floppy's image in the user's runtime folder (or
// the temporary folder), under a name no one else could have made; empty when
// none can be made.
QString NewFloppyImageFile();

}  // namespace vorlane::app
