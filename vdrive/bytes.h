// Big-endian field helpers for CDBs and reply buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlane::vdrive {

// p[0] is the high byte; bytes 12h 34h give 1234h.
inline uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t Be24(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
// Only the low 16 bits of v are stored; 12345h writes 23h 45h.
inline void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBe24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}
inline void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// CD addresses: LBA 0 is MSF 00:02:00.
struct Msf {
    uint8_t m, s, f;
};
inline Msf LbaToMsf(int64_t lba) {
    // There are 75 frames per second, so the 150-frame offset is two seconds and LBA 0 becomes
    // frame 150, that is 00:02:00.
    int64_t x = lba + 150;
    // Any LBA below -150 clamps to 00:00:00.
    if (x < 0) x = 0;
    // A minute is 4500 frames; LBA 1000 gives x = 1150, which is 0 minutes, 1150/75 = 15 seconds
    // and 1150%75 = 25 frames.
    return Msf{static_cast<uint8_t>(x / 4500), static_cast<uint8_t>((x / 75) % 60),
               static_cast<uint8_t>(x % 75)};
}
// Writes an address field as LBA or as 00 M S F.
inline void PutAddress(uint8_t* p, int64_t lba, bool msf) {
    if (msf) {
        Msf a = LbaToMsf(lba);
        p[0] = 0;
        p[1] = a.m;
        p[2] = a.s;
        p[3] = a.f;
    } else {
        // A negative LBA wraps as two's complement, so -150 writes FF FF FF 6Ah.
        PutBe32(p, static_cast<uint32_t>(lba));
    }
}

}  // namespace vorlane::vdrive
