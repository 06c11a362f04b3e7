/*
 * Turns request status bytes and sense data into the texts kept in LastError. StatusText looks at
 * the host adapter status only for request status 04h, and at the target status only when that is
 * 00h. SenseMessage then replaces CHECK CONDITION with the sense key text. SenseCodeMessage
 * appends the additional sense code and copies the sense into LastSense.
 */
#include "device/sense.h"

#include <fmt/format.h>

#include <cstring>

#include "device/scsi_device.h"

namespace vorlane {

std::string StatusText(uint8_t Status, uint8_t HaStat, uint8_t TargStat, bool& Busy) {
    // Busy is reset on every call and set only for target status 08h.
    Busy = false;
    switch (Status) {
        case 0x00:
        case 0x01:
            // Status 00h and 01h give no text.
            return {};
        case 0x02:
        case 0x03:
            return "Операция прервана пользователем";
        case 0x04:
            break;
        case 0x80:
            return "INVALID REQUEST";
        case 0x81:
            return "INVALID HOST ADAPTER";
        case 0x82:
            return "NO DEVICE";
        case 0xE0:
            return "INVALID SRB";
        case 0xE1:
            return "BUFFER ALIGNMENT";
        case 0xE5:
            return "ASPI IS BUSY";
        case 0xE6:
            return "BUFFER TOO BIG";
        default:
            return "UNKNOWN";
    }
    switch (HaStat) {
        case 0x00:
            break;
        case 0x09:
            return "COMMAND TIMEOUT";
        case 0x0B:
            return "SRB TIMEOUT";
        case 0x0D:
            return "MESSAGE REJECT";
        case 0x0E:
            return "BUS RESET";
        case 0x0F:
            return "PARITY ERROR";
        case 0x10:
            return "REQUEST SENSE FAILED";
        case 0x11:
            return "SELECTION TIMEOUT";
        case 0x12:
            return "DATA OVERRUN";
        case 0x13:
            return "UNEXPECTED BUS FREE";
        default:
            return "UNKNOWN";
    }
    switch (TargStat) {
        case 0x00:
        // Target status 00h and 02h both give CHECK CONDITION, which SenseMessage then replaces
        // from the sense data.
        case 0x02:
            return "CHECK CONDITION";
        case 0x08:
            Busy = true;
            return "TARGET BUSY";
        case 0x18:
            return "TARGET RESERVATION CONFLICT";
        case 0x28:
            return "TARGET QUEUE FULL";
        default:
            return "UNKNOWN";
    }
}

std::string SenseKeyText(uint8_t SenseByte2) {
    static const char* const kKeys[16] = {
        nullptr,           "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
        "HARDWARE ERROR",  "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
        "ERASE CHECK",     "CHECK CONDITION", "COPYABORTED",    "ABORTED COMMAND",
        "CHECK CONDITION", "VOLUME OVERFLOW", "MISCOMPARE",     "RESERVED"};
    // A nonzero key wins over the flag bits, so 25h gives ILLEGAL REQUEST. With key 0 the flags
    // 80h, 40h and 20h are tried in that order.
    uint8_t key = SenseByte2 & 0x0F;
    if (key != 0) return kKeys[key];
    if (SenseByte2 & 0x80) return "FILEMARK";
    if (SenseByte2 & 0x40) return "END OF MEDIA";
    if (SenseByte2 & 0x20) return "ILLEGAL LENGTH";
    return "NO ADDITIONAL SENSE INFORMATION";
}

std::string TSCSIDevice::StatusMessage(uint8_t Status, uint8_t HaStat, uint8_t TargStat) {
    bool busy = false;
    std::string text = StatusText(Status, HaStat, TargStat, busy);
    TargetBusy = busy;
    return text;
}

void TSCSIDevice::SenseMessage(aspi::CommandBlock& Block) {
    std::string text = StatusMessage(Block.Header.Status, Block.HaStat, Block.TargStat);
    if (text == "CHECK CONDITION") {
        const uint8_t* s = Block.SenseArea;
        // No sense data gives an empty text. The 7Eh mask accepts 70h, 71h, F0h and F1h as first
        // bytes; anything else is UNKNOWN.
        if (s[0] == 0)
            text.clear();
        else if ((s[0] & 0x7E) != 0x70)
            text = "UNKNOWN";
        else
            text = SenseKeyText(s[2]);
    }
    LastError = text;
    SenseCodeMessage(Block);
}

void TSCSIDevice::SenseCodeMessage(aspi::CommandBlock& Block) {
    const uint8_t* s = Block.SenseArea;
    std::string t = AdditionalSenseText(s[12], s[13]);
    // Copied on every failure, and WaitUntilReady reads its ASC byte.
    std::memcpy(LastSense, s, sizeof(LastSense));
    // An unknown pair shows as two decimal numbers, e.g. "36,0". It is appended only when the
    // additional length byte 7 is nonzero.
    if (t.empty()) t = fmt::format("{},{}", s[12], s[13]);
    if (s[7] != 0) LastError += " (" + t + ")";
}

}  // namespace vorlane
