// FORMAT UNIT parameter lists: a 4-byte header and one 8-byte format
// descriptor, multi-byte fields big-endian.
#pragma once

#include <array>
#include <cstdint>

namespace vorlane {

using FormatUnitList = std::array<uint8_t, 12>;

// headerFlags: header byte 1 (FOV 80h, DCRT 20h, Immed 02h); typeByte: format
// type in bits 7-2; parameter: the type-dependent 24-bit field.
inline FormatUnitList MakeFormatList(uint8_t headerFlags, uint32_t blocks, uint8_t typeByte,
                                     uint32_t parameter) {
    return {0,
            headerFlags,
            0,
            8,
            static_cast<uint8_t>(blocks >> 24),
            static_cast<uint8_t>(blocks >> 16),
            static_cast<uint8_t>(blocks >> 8),
            static_cast<uint8_t>(blocks),
            typeByte,
            static_cast<uint8_t>(parameter >> 16),
            static_cast<uint8_t>(parameter >> 8),
            static_cast<uint8_t>(parameter)};
}

// The lists the recording and the erase send.
inline FormatUnitList DvdPlusRwBasicFormat() {
    return MakeFormatList(0x82, 2295104, 0x98, 0);
}
inline FormatUnitList DvdRamFullFormat() {
    return MakeFormatList(0x82, 2236704, 0x00, 2048);
}
inline FormatUnitList DvdRwSequentialQuickFormat() {
    return MakeFormatList(0xA2, 1000, 0x54, 16);
}
inline FormatUnitList DvdRwQuickGrow() {
    return MakeFormatList(0x82, 0, 0x4C, 16);
}
inline FormatUnitList DvdRwQuickFormatFallback() {
    return MakeFormatList(0x82, 0, 0x54, 16);
}

}  // namespace vorlane
