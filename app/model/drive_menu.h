// The entries of the drive menu, one per line of the device list.
#pragma once

#include <QString>
#include <cstdint>

namespace vorlane::app {

// The line after its first comma (the whole line without one), every run of
// blanks made one blank: the drive's name, vendor, product and revision.
QString DriveCaption(const QString& deviceLine);
// True when the capabilities include writing CD-R, DVD-R or DVD-RAM.
bool DriveCanWrite(uint32_t capabilities);

}  // namespace vorlane::app
