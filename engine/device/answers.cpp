/*
 * Turns raw drive replies into typed results. Each parser first clips the reply with Usable to the
 * bytes that both moved and are counted by its header, then checks that the fields it reads fit,
 * and returns nullopt otherwise. ParseFormatCapacities and ParseSense clip by their own length
 * bytes instead. The two predicates classify sense data that was already parsed.
 */
#include "device/answers.h"

#include <algorithm>

#include "device/byte_order.h"

namespace vorlane::answers {

namespace {

// Bytes of an answer that both moved and lie within the length its header
// states (the header counts the bytes after its own length field).
uint32_t Usable(const uint8_t* p, uint32_t n, uint32_t fieldBytes) {
    // Null or too few bytes for the length field gives 0, so each caller's minimum-length check
    // fails.
    if (!p || n < fieldBytes) return 0;
    uint32_t stated = fieldBytes == 2 ? GetBE16(p) : GetBE32(p);
    // Summing in 64 bits keeps a stated 0xFFFFFFFF from wrapping. For example, stated 30 with
    // field 2 and n 20 gives total 32, clipped to 20.
    uint64_t total = uint64_t{stated} + fieldBytes;
    return static_cast<uint32_t>(std::min<uint64_t>(total, n));
}

uint32_t Msf(uint8_t m, uint8_t s, uint8_t f) {
    // 4500 is 60 times 75 frames per minute: 79:59:74 gives 355500 + 4425 + 74 = 359999.
    return m * 4500u + s * 75u + f;
}

}  // namespace

std::optional<DiscInfo> ParseDiscInformation(const uint8_t* p, uint32_t n) {
    const uint32_t len = Usable(p, n, 2);
    if (len < 7) return std::nullopt;
    if (((p[2] >> 5) & 7) != 0) return std::nullopt;  // not the standard disc information
    DiscInfo d;
    d.discStatus = p[2] & 3;
    d.lastSessionState = (p[2] >> 2) & 3;
    d.erasable = (p[2] & 0x10) != 0;
    d.firstTrack = p[3];
    d.sessions = p[4];
    d.firstTrackLastSession = p[5];
    d.lastTrackLastSession = p[6];
    // Bytes 9 to 11 carry the high bytes of the counts only in answers of at least 12 bytes;
    // shorter answers keep the 8-bit values.
    if (len >= 12) {
        d.sessions = static_cast<uint16_t>(d.sessions | (p[9] << 8));
        d.firstTrackLastSession = static_cast<uint16_t>(d.firstTrackLastSession | (p[10] << 8));
        d.lastTrackLastSession = static_cast<uint16_t>(d.lastTrackLastSession | (p[11] << 8));
    }
    return d;
}

std::optional<TrackInfo> ParseTrackInformation(const uint8_t* p, uint32_t n) {
    const uint32_t len = Usable(p, n, 2);
    if (len < 28) return std::nullopt;  // the track size is the last field every caller needs
    TrackInfo t;
    t.track = p[2];
    t.session = p[3];
    // Bytes 32 and 33 supply the high bytes of track and session.
    if (len >= 34) {
        t.track = static_cast<uint16_t>(t.track | (p[32] << 8));
        t.session = static_cast<uint16_t>(t.session | (p[33] << 8));
    }
    t.blank = (p[6] & 0x40) != 0;
    t.nwaValid = (p[7] & 0x01) != 0;
    t.lraValid = (p[7] & 0x02) != 0;
    t.start = GetBE32(p + 8);
    t.nextWritable = GetBE32(p + 12);
    t.freeBlocks = GetBE32(p + 16);
    t.packetSize = GetBE32(p + 20);
    t.size = GetBE32(p + 24);
    // With 28 to 31 usable bytes, lastRecorded stays 0.
    if (len >= 32) t.lastRecorded = GetBE32(p + 28);
    return t;
}

std::optional<Toc> ParseToc(const uint8_t* p, uint32_t n) {
    const uint32_t len = Usable(p, n, 2);
    if (len < 4) return std::nullopt;
    Toc toc;
    toc.firstTrack = p[2];
    toc.lastTrack = p[3];
    // Descriptors are 8 bytes, and a trailing partial one is skipped: len 22 reads descriptors at
    // 4 and 12 only.
    for (uint32_t at = 4; at + 8 <= len; at += 8) {
        TocTrack t;
        t.control = p[at + 1] & 0x0F;
        t.track = p[at + 2];
        t.start = GetBE32(p + at + 4);
        // If several descriptors are AAh, the last one read sets leadOut.
        if (t.track == 0xAA)
            toc.leadOut = t.start;
        else
            toc.tracks.push_back(t);
    }
    return toc;
}

std::optional<SessionInfo> ParseSessionInformation(const uint8_t* p, uint32_t n) {
    const uint32_t len = Usable(p, n, 2);
    if (len < 4) return std::nullopt;
    SessionInfo s;
    s.firstSession = p[2];
    s.lastSession = p[3];
    if (s.firstSession > s.lastSession) return std::nullopt;
    // Under 12 bytes, lastSessionStart stays empty.
    if (len >= 12) s.lastSessionStart = GetBE32(p + 8);
    return s;
}

std::optional<Atip> ParseAtip(const uint8_t* p, uint32_t n) {
    const uint32_t len = Usable(p, n, 2);
    if (len < 15) return std::nullopt;
    // Minutes, seconds and frames of a real lead-out: seconds below 60, frames below 75.
    if (p[13] >= 60 || p[14] >= 75) return std::nullopt;
    Atip a;
    // Only seconds and frames are range-checked; minutes are taken as sent.
    a.leadOutStart = Msf(p[12], p[13], p[14]);
    a.recordable = (p[6] & 0x80) != 0;
    a.rewritable = (p[6] & 0x40) != 0;
    return a;
}

std::optional<uint16_t> ParseCurrentProfile(const uint8_t* p, uint32_t n) {
    // The header's length field is 4 bytes, so Usable counts from byte 4; the profile sits in
    // bytes 6 and 7.
    const uint32_t len = Usable(p, n, 4);
    if (len < 8) return std::nullopt;
    return GetBE16(p + 6);
}

std::optional<ModePage> FindModePage(const uint8_t* p, uint32_t n, uint8_t page) {
    const uint32_t len = Usable(p, n, 2);
    if (len < 8) return std::nullopt;
    // The page follows the 8-byte header and the block descriptors. The sum is 64-bit so a large
    // descriptor length cannot wrap.
    const uint32_t blockDescriptors = GetBE16(p + 6);
    const uint64_t at = 8 + uint64_t{blockDescriptors};
    if (at + 2 > len) return std::nullopt;
    const uint32_t offset = static_cast<uint32_t>(at);
    // Only the first page after the descriptors is compared, on its low six bits.
    if ((p[offset] & 0x3F) != page) return std::nullopt;
    ModePage m;
    m.offset = offset;
    // For example, offset 8, p[9] 0x12 and len 20 give min(20, 12) = 12.
    m.length = std::min<uint32_t>(p[offset + 1] + 2u, len - offset);
    return m;
}

std::optional<std::vector<FormatCapacity>> ParseFormatCapacities(const uint8_t* p, uint32_t n) {
    if (!p || n < 4) return std::nullopt;
    // Only byte 3 is read as the list length; it must be a nonzero multiple of 8.
    const uint32_t listLength = p[3];
    if (listLength % 8 != 0 || listLength == 0) return std::nullopt;
    const uint32_t len = std::min<uint32_t>(n, 4 + listLength);
    std::vector<FormatCapacity> list;
    for (uint32_t at = 4; at + 8 <= len; at += 8) {
        FormatCapacity c;
        c.blocks = GetBE32(p + at);
        c.type = p[at + 4] & 3;
        c.formatType = p[at + 4] >> 2;
        c.parameter = (uint32_t{p[at + 5]} << 16) | (uint32_t{p[at + 6]} << 8) | p[at + 7];
        list.push_back(c);
    }
    if (list.empty()) return std::nullopt;
    return list;
}

std::optional<SenseData> ParseSense(const uint8_t* p, uint32_t n) {
    if (!p || n < 1) return std::nullopt;
    // Bit 7 is masked off so that both settings of it select the same format.
    const uint8_t code = p[0] & 0x7F;
    SenseData s;
    if (code == 0x70 || code == 0x71) {
        if (n < 14) return std::nullopt;
        s.key = p[2] & 0x0F;
        // Byte 7 plus the 8 header bytes bounds the answer, and asc and ascq need 14 bytes.
        const uint32_t len = std::min<uint32_t>(n, 8u + p[7]);
        if (len < 14) return std::nullopt;
        s.asc = p[12];
        s.ascq = p[13];
        // Progress is read only when bit 7 of byte 15 is set and the key is 0 or 2.
        if (len >= 18 && (p[15] & 0x80) && (s.key == 0x00 || s.key == 0x02))
            s.progress = GetBE16(p + 16);
        return s;
    }
    if (code == 0x72 || code == 0x73) {
        if (n < 8) return std::nullopt;
        s.key = p[1] & 0x0F;
        s.asc = p[2];
        s.ascq = p[3];
        const uint32_t len = std::min<uint32_t>(n, 8u + p[7]);
        // Each descriptor is 2 header bytes plus its length, and the walk stops at the first one
        // that overruns. Type 02h with bit 7 of its byte 4 set gives progress.
        for (uint32_t at = 8; at + 2 <= len;) {
            const uint32_t dlen = p[at + 1];
            if (at + 2 + dlen > len) break;
            if (p[at] == 0x02 && dlen >= 6 && (p[at + 4] & 0x80)) s.progress = GetBE16(p + at + 5);
            at += 2 + dlen;
        }
        return s;
    }
    // Any other response code is rejected.
    return std::nullopt;
}

bool IsUnitAttention(const SenseData& s) {
    return s.key == 0x06;
}

bool IsBecomingReady(const SenseData& s) {
    return s.key == 0x02 && s.asc == 0x04 && s.ascq == 0x01;
}

}  // namespace vorlane::answers
