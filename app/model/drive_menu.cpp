/*
 * Qt wrappers for the drive menu: the device layer's caption, and a write test that passes when
 * any of three capability bits is set.
 */
#include "drive_menu.h"

#include "device/drive_names.h"

namespace vorlane::app {

QString DriveCaption(const QString& deviceLine) {
    return QString::fromStdString(vorlane::DriveCaption(deviceLine.toStdString()));
}

bool DriveCanWrite(uint32_t capabilities) {
    return (capabilities & (0x00000200u | 0x00001000u | 0x00004000u)) != 0;
}

}  // namespace vorlane::app
