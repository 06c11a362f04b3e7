/*
 * Chooses between loading and ejecting from the drive's answer to TestUnitReady and its sense
 * data.
 */
#include "tray.h"

#include <chrono>

#include "device/scsi_device.h"

namespace vorlane::app {

namespace {

enum class TrayState { Open, Closed, Unknown };

TrayState AskTray(TSCSIDevice& device) {
    if (device.TestUnitReady(5000)) return TrayState::Closed;
    const uint8_t* sense = device.LastSense;
    // The mask accepts response codes 0x70 and 0x71, with or without the top bit. Other sense
    // data, or a different additional sense code, leaves the state unknown.
    if ((sense[0] & 0x7E) != 0x70 || sense[12] != 0x3A) return TrayState::Unknown;
    if (sense[13] == 0x02) return TrayState::Open;
    if (sense[13] == 0x01) return TrayState::Closed;
    return TrayState::Unknown;
}

}  // namespace

bool ToggleTray(TSCSIDevice& device) {
    switch (AskTray(device)) {
        case TrayState::Open:
            // Open is answered with load (false); Closed, which includes a ready unit, is answered
            // with eject (true).
            return device.StartStopUnit(false);
        case TrayState::Closed:
            return device.StartStopUnit(true);
        case TrayState::Unknown:
            break;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!device.StartStopUnit(false)) return false;
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100))
        return device.StartStopUnit(true);
    return true;
}

}  // namespace vorlane::app
