/*
 * Lists the disc's sessions together with the identifiers of their ISO 9660 volumes. For each
 * session number, ListSessions takes the start of the session's first track from the table of
 * contents. It then reads the primary volume descriptor 16 sectors past that start and fills
 * PDInfo from its fixed-width fields through FixedFieldText and FormatVolumeDate.
 */
#include "recording/session_list.h"

#include <fmt/format.h>

#include <cstring>

#include "device/byte_order.h"
#include "device/transport.h"
#include "recording/burner.h"
#include "recording/speed_text.h"
#include "recording/track_extent.h"

namespace vorlane {

std::string FixedFieldText(const uint8_t* p, size_t width) {
    // strnlen stops at the first NUL or at width, so a field without a NUL is never read past its
    // end.
    size_t n = strnlen(reinterpret_cast<const char*>(p), width);
    std::string s(reinterpret_cast<const char*>(p), n);
    size_t b = s.find_first_not_of(' ');
    // A field that is empty or all spaces gives an empty string.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string FormatVolumeDate(const std::string& t) {
    if (t.size() < 14) return "";
    return t.substr(6, 2) + "." + t.substr(4, 2) + "." + t.substr(0, 4) + " " + t.substr(8, 2) +
           ":" + t.substr(10, 2) + ":" + t.substr(12, 2);
}

std::vector<PDInfo> ListSessions(TOmbraBurner& b) {
    DriveNodeHold hold;
    std::vector<PDInfo> out;
    TDisc disc;
    b.GetDiscInfo(disc);
    if (!disc.Ready) return out;
    // A blank disc holds no session, whatever table of contents its drive makes up.
    if (b.GetDiscStatus() == 0) return out;
    for (int h = disc.FirstSession; h >= 1 && h <= disc.LastSession; ++h) {
        uint8_t toc[248] = {};
        if (!b.ReadTocPmaAtip(0, toc, sizeof toc, static_cast<uint8_t>(h), true, 0)) continue;
        // The big-endian length counts the bytes after its own two, so +2 is the total; under 12
        // bytes there is no first track descriptor.
        if (b.LastTransferred < 12 || GetBE16(toc) + 2u < 12) continue;  // no track descriptor
        // MSF address in frames: minutes × 4500 + seconds × 75 + frames; 0 means the session has
        // no start.
        uint32_t frames = toc[9] * 4500u + toc[10] * 75u + toc[11];
        if (frames == 0) continue;
        PDInfo info;
        info.SessionNumber = h;
        // The MSF address includes a 150-frame offset: 00:02:00 is 150 frames, which gives sector
        // 0.
        info.StartSector = frames - 150;
        TrackExtent extent;
        uint32_t trackSize = ReadTrackExtent(b, h, extent) ? extent.Size : 0;
        info.SizeText = "????";
        uint8_t pvd[2048] = {};
        if (b.Read10(info.StartSector + 16, 1, pvd, sizeof pvd)) {
            uint32_t z = GetHost32(pvd + 80);
            if (z != 0)
                info.SizeText = FormatSize(false, uint64_t{trackSize ? trackSize : z} * 2048);
            if (std::memcmp(pvd + 1, "CD001", 5) == 0) {
                info.VolumeSet = FixedFieldText(pvd + 190, 128);
                info.Publisher = FixedFieldText(pvd + 318, 128);
                info.Preparer = FixedFieldText(pvd + 446, 128);
                info.ApplicationId = FixedFieldText(pvd + 574, 128);
                info.CopyrightFile = FixedFieldText(pvd + 702, 37);
                info.VolumeId = FixedFieldText(pvd + 40, 32);
                info.CreationDate = FormatVolumeDate(FixedFieldText(pvd + 813, 17));
            }
        }
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace vorlane
