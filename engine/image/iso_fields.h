// Field encoders of ISO 9660 structures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace vorlane::iso {

// Boot system identifier of a boot record (bytes 7-38, zero-filled after the
// text): the fixed ASCII value by which a BIOS recognises a bootable CD,
// spelt out byte by byte since it must match to the letter.
inline constexpr char kBootSystemId[] = {'E', 'L', ' ', 'T', 'O', 'R', 'I', 'T',
                                         'O', ' ', 'S', 'P', 'E', 'C', 'I', 'F',
                                         'I', 'C', 'A', 'T', 'I', 'O', 'N', '\0'};
inline constexpr size_t kBootSystemIdLength = sizeof kBootSystemId - 1;

inline void Le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void Le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// "Both byte orders" fields.
inline void Both16(uint8_t* p, uint16_t v) {
    Le16(p, v);
    Be16(p + 2, v);
}
inline void Both32(uint8_t* p, uint32_t v) {
    Le32(p, v);
    Be32(p + 4, v);
}
inline uint32_t GetLe32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t GetLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The text's bytes cut to len (never inside a UTF-8 sequence), filled with spaces.
void AString(uint8_t* p, size_t len, const std::string& text);
// UTF-16BE of the text, cut to len bytes, filled with U+0020.
void Ucs2Field(uint8_t* p, size_t len, const std::string& text);
// 17-byte long date "yyyymmddhhnnsszz" + GMT offset 0.
void LongDate(uint8_t* p, TDateTime t);
// Seconds since 1970 of a local date and time (-1 when it has none).
int64_t LocalUnixTime(TDateTime t);
// 7-byte recording date with the given GMT offset (15-minute units).
void RecordingDate(uint8_t* p, TDateTime t, int16_t gmtOffset);

}  // namespace vorlane::iso
