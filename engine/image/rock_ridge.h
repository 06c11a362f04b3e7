// Rock Ridge (RRIP 1.12 over SUSP 1.12): the POSIX attributes of an entry and
// the system use fields that carry them in ISO 9660 directory records.
//
// A record's fields go into its system use area as far as they fit; the rest
// goes into continuation areas (CE) in sectors of their own, each area within
// one sector. The layout and the encoder split every record the same way
// (SplitSystemUse), so the sizes the layout counts are the bytes written.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vorlane {

// POSIX file type bits as Rock Ridge stores them (those of Linux).
inline constexpr uint32_t kModeTypeMask = 0170000;
inline constexpr uint32_t kModeDirectory = 0040000;
inline constexpr uint32_t kModeFile = 0100000;
inline constexpr uint32_t kModeLink = 0120000;

struct TRockInfo {
    bool Present = false;  // the entry carries POSIX attributes
    std::string Name;      // the exact POSIX name (empty: the long name)
    uint32_t Mode = 0;     // type and permission bits
    uint32_t Links = 1;    // link count as recorded (set by the layout)
    uint32_t Uid = 0, Gid = 0;
    uint32_t Serial = 0;                      // file serial number (set by the layout)
    int64_t MTime = 0, ATime = 0, CTime = 0;  // seconds since 1970, UTC
    std::string LinkTarget;                   // the target of a symbolic link

    bool IsLink() const { return (Mode & kModeTypeMask) == kModeLink; }
};

namespace rock {

// Which record of a directory extent the fields are for.
enum class TRecordKind : uint8_t { Entry, Dot, DotDot };

inline constexpr size_t kCeBytes = 28;
// Longest symbolic link target recorded or read (bytes).
inline constexpr size_t kMaxLinkTarget = 4095;

// Relocation fields of a record (RRIP 4.1.5): CL in the record left where a
// moved folder was, PL in the moved folder's "..", RE in its record in the
// relocation folder. Locations are absolute sectors (-1: no such field).
struct TRelocationFields {
    int64_t ChildLink = -1;
    int64_t ParentLink = -1;
    bool Relocated = false;
};

// The fields of one record in writing order. The root's "." record starts with
// SP and ends with ER.
std::vector<std::string> Fields(const TRockInfo& info, TRecordKind kind, bool rootDot,
                                const TRelocationFields& moved = {});

// Continuation areas of one volume: packed one after another, an area never
// crossing a sector boundary. Offsets are in bytes from the first sector.
class TContinuationSpace {
  public:
    uint64_t Allocate(size_t bytes);
    int64_t Sectors() const { return used_ == 0 ? 0 : static_cast<int64_t>((used_ + 2047) / 2048); }

  private:
    uint64_t used_ = 0;
};

struct TSystemUse {
    std::string InRecord;  // the record's system use bytes
    // Continuation areas: byte offset in the continuation space and content.
    std::vector<std::pair<uint64_t, std::string>> Areas;
};

// Places the fields: in the record as long as room allows, then in areas taken
// from space; firstSector is the absolute sector of the space (for the CE
// fields). The split depends on the field sizes and room only.
TSystemUse SplitSystemUse(const std::vector<std::string>& fields, size_t room,
                          TContinuationSpace& space, uint32_t firstSector);

}  // namespace rock
}  // namespace vorlane
