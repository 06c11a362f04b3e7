// Reading Rock Ridge fields back from a recorded directory record. The disc is
// outside input: every length is checked against its field, its area and its
// sector; continuation areas are followed a bounded number of times, each
// within one sector; names and link components with "/" or NUL, names longer
// than 255 bytes and link targets longer than kMaxLinkTarget are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/rock_ridge.h"
#include "image/sector_reader.h"

namespace vorlane::rock {

struct TReadRecord {
    TRockInfo Info;  // Present when PX was found; Name when NM was
    bool HasName = false;
    bool Relocated = false;  // RE: the entry is listed again where CL points
    bool ChildLink = false;  // CL: a folder recorded elsewhere
    uint32_t ChildLocation = 0;
    std::string Problem;  // why the fields were refused (empty: sound)
};

// Parses the system use area sua of one record (its bytes after the
// identifier and padding) and the continuation areas it leads to.
TReadRecord ReadRecord(const uint8_t* sua, size_t length, SectorReader& disc);

// Whether a root "." record's system use area starts with SP and the volume
// declares Rock Ridge (an ER, or RR fields right away); skip receives the SP
// skip length.
bool VolumeHasRockRidge(const uint8_t* sua, size_t length, SectorReader& disc, uint8_t& skip);

}  // namespace vorlane::rock
