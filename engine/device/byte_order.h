// Host integers to and from the big-endian fields of SCSI commands and
// on-disc structures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlane {

constexpr uint16_t SwapWord(uint16_t x) {
    return static_cast<uint16_t>((x >> 8) | (x << 8));
}

constexpr uint32_t SwapDword(uint32_t x) {
    return (x >> 24) | ((x >> 8) & 0x0000FF00u) | ((x << 8) & 0x00FF0000u) | (x << 24);
}

// Copies n bytes so that dest[n-1-i] = source[i].
inline void ReverseCopy(const void* source, void* dest, std::size_t n) {
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(dest);
    for (std::size_t i = 0; i < n; ++i) d[n - 1 - i] = s[i];
}

// Big-endian field access in byte buffers.
inline uint16_t GetBE16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void PutBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
// Host-order 16/32-bit fields stored in byte buffers (unaligned safe).
inline uint16_t GetHost16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void PutHost16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t GetHost32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void PutHost32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Turns a big-endian field into host order in place.
inline void BigToHost16(uint8_t* p) {
    PutHost16(p, GetBE16(p));
}
inline void BigToHost32(uint8_t* p) {
    PutHost32(p, GetBE32(p));
}

// Frames of 1/75 s from an address in minutes, seconds and frames (no lead-in offset).
constexpr int32_t MsfToLba(uint8_t A, uint8_t M, uint8_t S, uint8_t F) {
    return A * 270000 + M * 4500 + S * 75 + F;
}

}  // namespace vorlane
