// Kinds of media the virtual recorder takes and their fixed properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorlane::vdrive {

enum class MediumKind : uint8_t {
    None,
    CdRom,
    CdR,
    CdRw,
    DvdRom,
    DvdR,
    DvdRwRestricted,
    DvdRwSequential,
    DvdPlusR,
    DvdPlusRw,
    DvdRam,
};

enum class Recording : uint8_t {
    ReadOnly,    // pressed
    Sequential,  // sessions and tracks, written at the next writable address
    Overwrite,   // random writes inside the formatted size
};

struct MediumTraits {
    MediumKind kind;
    std::string_view name;  // tool name: cd-r, dvd+rw, ...
    uint16_t profile;       // current profile in GET CONFIGURATION
    bool cd;
    Recording recording;
    bool blankable;  // BLANK applies (CD-RW, DVD-RW)
    bool erasable;   // rewritable medium (disc information bit)
    bool testWrite;  // simulation writes supported
    uint32_t capacity;
    std::vector<uint16_t> writeSpeeds;  // kB/s, fastest first; empty for read-only media
    uint16_t readSpeed;                 // kB/s
};

const MediumTraits& Traits(MediumKind kind);
std::optional<MediumKind> MediumByName(std::string_view name);
const std::vector<MediumKind>& AllMedia();

inline constexpr uint32_t kCdR80Capacity = 359847;  // lead-out start 79:59:72
inline constexpr uint32_t kDvdCapacity = 2295104;
inline constexpr uint32_t kDvdRamCapacity = 2236704;
inline constexpr uint32_t kDvdBlockingFactor = 16;  // ECC block

// Drive properties reported in the capabilities page.
inline constexpr uint32_t kBufferBytes = 2 * 1024 * 1024;
inline constexpr uint16_t kMaxReadSpeed = 8467;    // 48x CD
inline constexpr uint16_t kMaxWriteSpeed = 22160;  // 16x DVD

}  // namespace vorlane::vdrive
