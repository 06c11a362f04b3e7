// Command outcome and fixed-format (70h) sense data.
#pragma once

#include <cstdint>

namespace vorlane::vdrive {

inline constexpr uint8_t kStatusGood = 0x00;
inline constexpr uint8_t kStatusCheckCondition = 0x02;
inline constexpr uint8_t kStatusBusy = 0x08;

inline constexpr uint8_t kKeyNoSense = 0x0;
inline constexpr uint8_t kKeyNotReady = 0x2;
inline constexpr uint8_t kKeyMediumError = 0x3;
inline constexpr uint8_t kKeyIllegalRequest = 0x5;
inline constexpr uint8_t kKeyUnitAttention = 0x6;

inline constexpr unsigned kFixedSenseLength = 18;

struct Sense {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    bool hasProgress = false;
    uint16_t progress = 0;  // 0..65535 of the running operation
};

struct CommandResult {
    uint8_t status = kStatusGood;
    Sense sense;
    uint32_t transferred = 0;  // bytes moved to or from the data buffer
    uint32_t delayMs = 0;      // time the command takes, spent after the drive is released
    bool hang = false;         // the command never completes (injected fault)
};

inline CommandResult Good(uint32_t transferred = 0) {
    CommandResult r;
    r.transferred = transferred;
    return r;
}
inline CommandResult Check(uint8_t key, uint8_t asc, uint8_t ascq) {
    CommandResult r;
    r.status = kStatusCheckCondition;
    r.sense.key = key;
    r.sense.asc = asc;
    r.sense.ascq = ascq;
    return r;
}

// Frequent refusals.
inline CommandResult InvalidOpcode() {
    return Check(kKeyIllegalRequest, 0x20, 0x00);
}
inline CommandResult InvalidField() {
    return Check(kKeyIllegalRequest, 0x24, 0x00);
}
inline CommandResult InvalidParameter() {
    return Check(kKeyIllegalRequest, 0x26, 0x00);
}
inline CommandResult ParameterLengthError() {
    return Check(kKeyIllegalRequest, 0x1A, 0x00);
}
inline CommandResult LbaOutOfRange() {
    return Check(kKeyIllegalRequest, 0x21, 0x00);
}
inline CommandResult InvalidWriteAddress() {
    return Check(kKeyIllegalRequest, 0x21, 0x02);
}
inline CommandResult SequenceError() {
    return Check(kKeyIllegalRequest, 0x2C, 0x00);
}
inline CommandResult IncompatibleMedium() {
    return Check(kKeyIllegalRequest, 0x30, 0x00);
}
inline CommandResult CannotWriteFormat() {
    return Check(kKeyIllegalRequest, 0x30, 0x05);
}

// Encodes 18 bytes of fixed-format sense data into out.
void EncodeFixedSense(const Sense& sense, uint8_t* out);

}  // namespace vorlane::vdrive
