/*
 * Holds the fixed properties of each medium kind in one table indexed by the enum value, with
 * write speed lists in kB/s from fastest to slowest. Traits looks an entry up by kind,
 * MediumByName by its tool name, and AllMedia lists every kind a disc can be, leaving out None.
 */
#include "vdrive/media.h"

#include <array>

namespace vorlane::vdrive {
namespace {

// Speed lists shared by table entries; DVD+R uses the DVD-R list and both DVD-RW kinds share one.
const std::vector<uint16_t> kCdRSpeeds{8467, 7056, 5645, 4234, 2822, 1411, 706};
const std::vector<uint16_t> kCdRwSpeeds{4234, 2822, 1764, 706};
const std::vector<uint16_t> kDvdRSpeeds{22160, 11080, 5540, 2770};
const std::vector<uint16_t> kDvdRwSpeeds{8310, 5540, 2770};
const std::vector<uint16_t> kDvdPlusRwSpeeds{11080, 5540, 3324};
const std::vector<uint16_t> kDvdRamSpeeds{6925, 4155, 2770};

// Entries must stay in MediumKind order, because Traits indexes the array by the enum value; its
// size matches the eleven enum values.
const std::array<MediumTraits, 11> kTable{{
    {MediumKind::None, "none", 0x0000, true, Recording::ReadOnly, false, false, false, 0, {}, 8467},
    {MediumKind::CdRom,
     "cd-rom",
     0x0008,
     true,
     Recording::ReadOnly,
     false,
     false,
     false,
     kCdR80Capacity,
     {},
     8467},
    {MediumKind::CdR, "cd-r", 0x0009, true, Recording::Sequential, false, false, true,
     kCdR80Capacity, kCdRSpeeds, 8467},
    {MediumKind::CdRw, "cd-rw", 0x000A, true, Recording::Sequential, true, true, true,
     kCdR80Capacity, kCdRwSpeeds, 8467},
    {MediumKind::DvdRom,
     "dvd-rom",
     0x0010,
     false,
     Recording::ReadOnly,
     false,
     false,
     false,
     kDvdCapacity,
     {},
     22160},
    {MediumKind::DvdR, "dvd-r", 0x0011, false, Recording::Sequential, false, false, true,
     kDvdCapacity, kDvdRSpeeds, 22160},
    {MediumKind::DvdRwRestricted, "dvd-rw-ro", 0x0013, false, Recording::Overwrite, true, true,
     false, kDvdCapacity, kDvdRwSpeeds, 22160},
    {MediumKind::DvdRwSequential, "dvd-rw-seq", 0x0014, false, Recording::Sequential, true, true,
     true, kDvdCapacity, kDvdRwSpeeds, 22160},
    {MediumKind::DvdPlusR, "dvd+r", 0x001B, false, Recording::Sequential, false, false, false,
     kDvdCapacity, kDvdRSpeeds, 22160},
    {MediumKind::DvdPlusRw, "dvd+rw", 0x001A, false, Recording::Overwrite, false, true, false,
     kDvdCapacity, kDvdPlusRwSpeeds, 22160},
    {MediumKind::DvdRam, "dvd-ram", 0x0012, false, Recording::Overwrite, false, true, false,
     kDvdRamCapacity, kDvdRamSpeeds, 16620},
}};

}  // namespace

const MediumTraits& Traits(MediumKind kind) {
    return kTable[static_cast<size_t>(kind)];
}

// None is skipped, so the name "none" never resolves to a medium.
std::optional<MediumKind> MediumByName(std::string_view name) {
    for (const auto& t : kTable)
        if (t.kind != MediumKind::None && t.name == name) return t.kind;
    return std::nullopt;
}

const std::vector<MediumKind>& AllMedia() {
    static const std::vector<MediumKind> all{
        MediumKind::CdRom,           MediumKind::CdR,      MediumKind::CdRw,
        MediumKind::DvdRom,          MediumKind::DvdR,     MediumKind::DvdRwRestricted,
        MediumKind::DvdRwSequential, MediumKind::DvdPlusR, MediumKind::DvdPlusRw,
        MediumKind::DvdRam};
    return all;
}

}  // namespace vorlane::vdrive
