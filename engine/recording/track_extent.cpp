#include "recording/track_extent.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/answers.h"
#include "device/byte_order.h"
#include "recording/burner.h"

namespace vorlane {

namespace {

// Sectors between the end of one CD session's track and the start of the
// next session's first track: lead-out (1:30 after the first session, 0:30
// after later ones), the next lead-in (1:00) and the pregap (2 s).
constexpr uint32_t kCdFirstSessionGap = 6750 + 4500 + 150;
constexpr uint32_t kCdLaterSessionGap = 2250 + 4500 + 150;

struct TocEntry {
    uint8_t Track = 0;
    uint32_t Lba = 0;
};

// READ TOC format 0 from `track` on, addresses as logical blocks: the
// track's own descriptor and the one after it (the next track or the
// lead-out). Also the last track number of the disc.
bool ReadTocPair(TOmbraBurner& b, uint8_t track, TocEntry& first, TocEntry& next,
                 uint8_t& lastTrack) {
    uint8_t toc[4 + 8 * 2] = {};
    if (!b.ReadTocPmaAtip(0, toc, sizeof toc, track, false, 0)) return false;
    const auto parsed = answers::ParseToc(toc, b.LastTransferred);
    if (!parsed) return false;
    std::vector<TocEntry> entries;
    for (const auto& t : parsed->tracks) entries.push_back({t.track, t.start});
    if (parsed->leadOut) entries.push_back({0xAA, *parsed->leadOut});
    if (entries.size() < 2) return false;
    lastTrack = parsed->lastTrack;
    first = entries[0];
    next = entries[1];
    return first.Track == track && next.Lba > first.Lba;
}

constexpr const char* kTrackBeyondDisc =
    "Привод сообщил дорожку {} за пределами диска (начало {}, размер {}, на диске {} секторов)";
constexpr const char* kTrackNotInToc =
    "Сведения о дорожке {} не совпадают с оглавлением диска (начало {}, по оглавлению {})";
constexpr const char* kVolumeBeyondTrack =
    "Том занимает {} секторов, а дорожка по сведениям привода кончается на секторе {}: "
    "сведения о дорожке неверны";

// The drive's track information checked against what else tells the same:
// the capacity of the disc and the table of contents. Empty when it agrees.
std::string CheckTrackInformation(TOmbraBurner& b, int track, const TrackExtent& t) {
    const bool sized = t.Size != 0 && t.Size != 0xFFFFFFFFu;
    const uint32_t capacity = b.GetDiscCapacity();
    const uint64_t end = uint64_t{t.Start} + (sized ? t.Size : 0);
    // A closed disc's capacity is its recorded size, without the run-out
    // blocks its last track counts.
    if (capacity == 0 || t.Start >= capacity || end > uint64_t{capacity} + kRunOutBlocks)
        return fmt::format(kTrackBeyondDisc, track, t.Start, sized ? t.Size : 0, capacity);
    TocEntry first, next;
    uint8_t lastTrack = 0;
    if (ReadTocPair(b, static_cast<uint8_t>(track), first, next, lastTrack) && first.Lba != t.Start)
        return fmt::format(kTrackNotInToc, track, t.Start, first.Lba);
    return {};
}

}  // namespace

uint32_t LastReadableSector(TOmbraBurner& b, uint32_t start, uint32_t end) {
    uint8_t sector[2048];
    for (uint32_t k = 0; k <= kRunOutBlocks && end >= start + k; ++k)
        if (b.Read10(end - k, 1, sector, sizeof sector)) return end - k;
    return end;
}

uint32_t VolumeSpaceSizeAt(TOmbraBurner& b, uint32_t start) {
    for (uint32_t s = 16; s <= 32; ++s) {
        uint8_t buf[2048] = {};
        if (b.Read10(start + s, 1, buf, sizeof buf) && std::memcmp(buf + 1, "CD001", 5) == 0 &&
            (buf[0] == 1 || buf[0] == 2))
            return GetHost32(buf + 80);
    }
    return 0;
}

bool ReadTrackExtent(TOmbraBurner& b, int track, TrackExtent& out) {
    out = TrackExtent{};
    if (track < 1 || track > 255) return false;
    if (b.ReadTrackInformation(static_cast<uint32_t>(track))) {
        out.Start = b.TrackStartAddress();
        out.Size = b.TrackSize();
        out.LastRecorded = b.TrackLastRecorded();
        const bool blank = b.TrackInfo[6] & 0x40;
        const bool nextWritableValid = b.TrackInfo[7] & 0x01;
        out.LastRecordedValid = (b.TrackInfo[7] & 0x02) != 0;
        out.Closed = !blank && !nextWritableValid && out.Size != 0 && out.Size != 0xFFFFFFFFu &&
                     !IsOverwritableType(b.GetDiscType());
        out.Problem = CheckTrackInformation(b, track, out);
        if (!out.Problem.empty()) {
            b.LogMessage(out.Problem, 4);
            return false;
        }
        return true;
    }
    TocEntry first, next;
    uint8_t lastTrack = 0;
    if (!ReadTocPair(b, static_cast<uint8_t>(track), first, next, lastTrack)) return false;
    out.FromToc = true;
    out.Start = first.Lba;
    const bool cd = IsCdType(b.GetDiscType());
    if (track >= lastTrack) {
        // The last track reaches the lead-out; a drive that reports less
        // through READ CAPACITY knows where its readable data ends.
        out.Size = next.Lba - first.Lba;
        uint32_t end = next.Lba, lastLba = 0, blockLength = 0;
        if (b.ReadCapacity(lastLba, blockLength) && lastLba >= first.Lba && lastLba < end)
            end = lastLba + 1;
        out.LastRecorded = cd ? LastReadableSector(b, first.Lba, end - 1) : end - 1;
        out.LastRecordedValid = true;
        return true;
    }
    if (cd) {
        const uint32_t gap = track == 1 ? kCdFirstSessionGap : kCdLaterSessionGap;
        if (next.Lba - first.Lba > gap) {
            out.Size = next.Lba - first.Lba - gap;
            out.LastRecorded = first.Lba + out.Size - 1;
            out.LastRecordedValid = true;
        }
    }
    return true;
}

bool RecordedEnd(TOmbraBurner& b, const TrackExtent& t, uint32_t& end, std::string* problem) {
    const bool sized = t.Size != 0 && t.Size != 0xFFFFFFFFu;
    const uint64_t trackEnd = sized ? uint64_t{t.Start} + t.Size - 1 : 0xFFFFFFFFu;
    bool known = false;
    uint64_t furthest = 0;
    auto consider = [&](uint64_t sector) {
        if (sector < t.Start || sector > trackEnd) return;
        furthest = known ? std::max(furthest, sector) : sector;
        known = true;
    };
    if (t.LastRecordedValid) consider(t.LastRecorded);
    if (t.Closed && sized)
        consider(LastReadableSector(b, t.Start, static_cast<uint32_t>(trackEnd)));
    if (const uint32_t volume = VolumeSpaceSizeAt(b, t.Start); volume != 0) {
        // A volume whose data the track would not hold: one of the two is
        // wrong, and copying or checking up to the track's end would miss data.
        if (sized && uint64_t{volume} - 1 > trackEnd) {
            const std::string text = fmt::format(kVolumeBeyondTrack, volume, trackEnd);
            b.LogMessage(text, 4);
            if (problem) *problem = text;
            return false;
        }
        consider(uint64_t{volume} - 1);
    }
    if (known) end = static_cast<uint32_t>(furthest);
    return known;
}

int RecordedSessionCount(TOmbraBurner& b) {
    if (const int n = b.GetSessionCount(); n >= 0) return n;
    uint8_t info[12] = {};
    if (!b.ReadTocPmaAtip(1, info, sizeof info, 0, false, 0)) return -1;
    const auto parsed = answers::ParseSessionInformation(info, b.LastTransferred);
    return parsed ? parsed->lastSession : -1;
}

}  // namespace vorlane
