// Configuration and mode pages: GET CONFIGURATION, MODE SENSE (10), MODE SELECT (10).
#include <vector>

#include "vdrive/bytes.h"
#include "vdrive/handlers.h"
#include "vdrive/medium.h"

namespace vorlane::vdrive {
namespace {

MediumKind VisibleMedium(const DriveState& st) {
    if (st.trayOpen || st.faults.noMedium) return MediumKind::None;
    return st.medium;
}

// Append packs version, persistent and current into the third header byte and the size of data
// into the fourth.
struct Feature {
    uint16_t code;
    bool current;
    std::vector<uint8_t> data;  // bytes after the 4-byte feature header
    uint8_t version = 0;
    bool persistent = false;
};

// Each feature's current bit is derived from the visible medium, and the list stays in ascending
// code order, which the start-code filter of GET CONFIGURATION depends on.
std::vector<Feature> Features(const DriveState& st) {
    MediumKind m = VisibleMedium(st);
    const auto& tr = Traits(m);
    bool any = m != MediumKind::None;
    bool cd = any && tr.cd;
    bool dvd = any && !tr.cd;
    bool cdWrite = m == MediumKind::CdR || m == MediumKind::CdRw;
    bool dashWrite = m == MediumKind::DvdR || m == MediumKind::DvdRwSequential;
    // DVD+RW counts as random-writable only once formattedSize is non-zero.
    bool randomWrite = (m == MediumKind::DvdRam || m == MediumKind::DvdRwRestricted ||
                        (m == MediumKind::DvdPlusRw && st.formattedSize));
    bool formattable = m == MediumKind::DvdRam || m == MediumKind::DvdPlusRw ||
                       m == MediumKind::DvdRwRestricted || m == MediumKind::DvdRwSequential;

    // Each profile descriptor is 4 bytes: the code, then a byte whose bit 0 is set only for the
    // visible medium's profile.
    static const uint16_t kProfiles[] = {0x0012, 0x001B, 0x001A, 0x0014, 0x0013,
                                         0x0011, 0x0010, 0x000A, 0x0009, 0x0008};
    std::vector<uint8_t> profiles;
    for (uint16_t p : kProfiles) {
        uint8_t d[4] = {};
        PutBe16(d, p);
        d[2] = (any && tr.profile == p) ? 1 : 0;
        profiles.insert(profiles.end(), d, d + 4);
    }
    // The block size of 2048 sits in bytes 2-3, and the blocking is 1 for CD and 16 for DVD.
    uint8_t readable[8] = {0, 0, 0x08, 0x00, 0, static_cast<uint8_t>(cd ? 1 : 16), 0, 0};
    uint8_t writable[12] = {};
    // The last formatted LBA is formattedSize - 1, so 1000 blocks give 999; it is 0 with no
    // visible medium or an unformatted one.
    PutBe32(writable, (m == MediumKind::None ? 0 : st.formattedSize) ? st.formattedSize - 1 : 0);
    PutBe32(writable + 4, 2048);
    PutBe16(writable + 8, 16);
    std::vector<Feature> f{
        {0x0000, true, profiles, 0, true},
        {0x0001, true, {0, 0, 0, 1, 0x01, 0, 0, 0}, 2, true},  // SCSI family, DBE
        {0x0002, true, {0x02, 0, 0, 0}, 1, true},
        {0x0003, true, {0x29, 0, 0, 0}, 0, true},  // tray, eject, lock
        {0x0010, any, {readable, readable + 8}, 0, false},
        {0x001E, cd, {0, 0, 0, 0}, 2, false},
        {0x001F, dvd, {0, 0, 0, 0}, 1, false},
        {0x0020, randomWrite, {writable, writable + 12}, 0, false},
        {0x0021,
         cdWrite || dashWrite,
         {0x01, 0x00, 0x07, 0x01, static_cast<uint8_t>(cd ? 7 : 16), 0, 0, 0},
         1,
         false},
        {0x0023, formattable, {0, 0, 0, 0, 0, 0, 0, 0}, 0, false},
        {0x0024, m == MediumKind::DvdRam, {0, 0, 0, 0}, 0, false},
        {0x0026, m == MediumKind::DvdRwRestricted, {0, 0, 0, 0}, 0, false},
        {0x002A, m == MediumKind::DvdPlusRw, {0x01, 0x00, 0, 0}, 0, false},
        {0x002B, m == MediumKind::DvdPlusR, {0x01, 0, 0, 0}, 0, false},
        {0x002C, m == MediumKind::DvdRwRestricted, {0x0F, 0, 0, 0}, 0, false},
        {0x002D, cdWrite, {0x46, 0, 0x01, 0x00}, 2, false},
        {0x002E, cdWrite, {0x7E, 0x00, 0x10, 0x00}, 0, false},
        {0x002F, dashWrite, {0x46, 0, 0, 0}, 1, false},
        {0x0107, true, {0x03, 0, 0, 0}, 3, true},  // stream writing, write speed
    };
    if (st.reader) {
        // Reading features only; the DVD+R/RW ones without their Write bit.
        std::erase_if(f, [](const Feature& x) {
            return (x.code >= 0x0020 && x.code <= 0x002F && x.code != 0x002A && x.code != 0x002B) ||
                   x.code == 0x0107;
        });
        // Byte 0 carries the Write bit set to 01h above.
        for (Feature& x : f)
            if (x.code == 0x002A || x.code == 0x002B) x.data[0] = 0;
    }
    return f;
}

void Append(std::vector<uint8_t>& out, const Feature& f) {
    uint8_t h[4];
    PutBe16(h, f.code);
    // For example, version 2, persistent and current give (2<<2)|2|1 = 0Bh.
    h[2] = static_cast<uint8_t>((f.version << 2) | (f.persistent ? 2 : 0) | (f.current ? 1 : 0));
    h[3] = static_cast<uint8_t>(f.data.size());
    out.insert(out.end(), h, h + 4);
    out.insert(out.end(), f.data.begin(), f.data.end());
}

// Changeable bits of page 05h: every field the host may set.
std::array<uint8_t, kWritePageSize> ChangeableWritePage() {
    std::array<uint8_t, kWritePageSize> p{};
    p[0] = 0x05;
    p[1] = kWritePageSize - 2;
    // Every byte after the header is reported as changeable, while MODE SELECT still refuses bad
    // write and block types.
    for (size_t i = 2; i < kWritePageSize; ++i) p[i] = 0xFF;
    return p;
}

// Uses st.medium directly, so the loaded medium counts even while the tray is open, unlike the
// configuration answers.
bool ValidWriteType(const DriveState& st, uint8_t writeType) {
    if (writeType > 3) return false;  // no layer jump recording
    MediumKind m = st.medium;
    if (m == MediumKind::DvdR || m == MediumKind::DvdRwSequential)
        return writeType == 0 || writeType == 2;  // incremental or disc at once
    return true;
}

}  // namespace

uint32_t BuildCapabilitiesPage(const DriveState& st, uint8_t* out) {
    const auto& speeds = OfferedWriteSpeeds(st);
    // The page holds 32 fixed bytes and a 4-byte descriptor per offered speed; 3 speeds give 44
    // bytes and a page length of 42.
    uint32_t len = 32 + 4 * static_cast<uint32_t>(speeds.size());
    std::memset(out, 0, len);
    out[0] = 0x2A;
    out[1] = static_cast<uint8_t>(len - 2);
    out[2] = 0x3F;                  // reads CD-R, CD-RW, method 2, DVD-ROM, DVD-R, DVD-RAM
    out[3] = st.reader ? 0 : 0x37;  // writes CD-R, CD-RW, DVD-R, DVD-RAM; test write
    out[4] = 0xF0;                  // BUFE, multi-session, mode 2 form 1 and 2
    out[6] = static_cast<uint8_t>(0x29 | (st.removalPrevented ? 0x02 : 0));
    // The maximum read speed comes from the loaded medium's traits, whether or not it is visible.
    PutBe16(out + 8, Traits(st.medium).readSpeed);
    PutBe16(out + 10, 256);
    PutBe16(out + 12, kBufferBytes / 1024);
    PutBe16(out + 14, CurrentReadSpeed(st));
    PutBe16(out + 18, speeds.front());
    PutBe16(out + 20, CurrentWriteSpeed(st));
    PutBe16(out + 28, CurrentWriteSpeed(st));
    PutBe16(out + 30, static_cast<uint32_t>(speeds.size()));
    // Each descriptor leaves its first two bytes zero and puts the speed in the last two.
    for (size_t i = 0; i < speeds.size(); ++i) PutBe16(out + 32 + 4 * i + 2, speeds[i]);
    return len;
}

CommandResult CmdGetConfiguration(Context& c, const Request& rq) {
    // RT 0 returns all features from start, 1 only the current ones from start, and 2 only the
    // feature whose code equals start; 3 is refused.
    uint8_t rt = rq.cdb[1] & 0x03;
    uint16_t start = Be16(rq.cdb + 2);
    if (rt == 3) return InvalidField();
    std::vector<uint8_t> out(8, 0);
    MediumKind m = VisibleMedium(c.st);
    // The current profile in the header is 0 when no medium is visible.
    PutBe16(out.data() + 6, m == MediumKind::None ? 0 : Traits(m).profile);
    for (const auto& f : Features(c.st)) {
        if (rt == 2 ? f.code != start : f.code < start) continue;
        if (rt == 1 && !f.current) continue;
        Append(out, f);
    }
    // The data length excludes its own 4 bytes, so the 8-byte header alone gives 4.
    PutBe32(out.data(), static_cast<uint32_t>(out.size() - 4));
    // The allocation length sits in CDB bytes 7-8; Reply cuts the answer to it and to the buffer
    // and reports the count actually moved.
    return Reply(rq, out.data(), static_cast<uint32_t>(out.size()), Be16(rq.cdb + 7));
}

CommandResult CmdModeSense10(Context& c, const Request& rq) {
    uint8_t page = rq.cdb[2] & 0x3F;
    // Page control is held in the top two bits: 0 current, 1 changeable, 2 default, 3 saved.
    uint8_t control = rq.cdb[2] >> 6;
    if (control == 3) return Check(kKeyIllegalRequest, 0x39, 0x00);  // no saved values
    if (control == 2 && c.st.reader) return InvalidField();          // current values only
    std::vector<uint8_t> out(8, 0);
    auto addWritePage = [&] {
        std::array<uint8_t, kWritePageSize> p = control == 1   ? ChangeableWritePage()
                                                : control == 2 ? DefaultWritePage()
                                                               : c.st.writePage;
        out.insert(out.end(), p.begin(), p.end());
    };
    auto addCapabilities = [&] {
        uint8_t p[96];
        uint32_t n = BuildCapabilitiesPage(c.st, p);
        // The capabilities page is reported with nothing changeable: every byte after its two
        // header bytes is zero.
        if (control == 1) std::memset(p + 2, 0, n - 2);
        out.insert(out.end(), p, p + n);
    };
    if (page == 0x05) {
        addWritePage();
    } else if (page == 0x2A) {
        addCapabilities();
    } else if (page == 0x3F) {
        addWritePage();
        addCapabilities();
    } else {
        return InvalidField();
    }
    // The mode data length counts what follows its own two bytes; the block descriptor length
    // stays 0, so pages start at byte 8.
    PutBe16(out.data(), static_cast<uint32_t>(out.size() - 2));
    return Reply(rq, out.data(), static_cast<uint32_t>(out.size()), Be16(rq.cdb + 7));
}

CommandResult CmdModeSelect10(Context& c, const Request& rq) {
    if (rq.cdb[1] & 0x01) return InvalidField();  // saving pages is not supported
    // The parameter list length sits in CDB bytes 7-8 and must fit within the data actually sent.
    uint32_t len = Be16(rq.cdb + 7);
    if (len > rq.dataLen) return ParameterLengthError();
    if (len == 0) return Good();
    if (len < 8) return ParameterLengthError();
    const uint8_t* d = rq.data;
    // Skips the 8-byte header and the block descriptors, whose length sits in header bytes 6-7; a
    // descriptor length of 8 puts the page at byte 16.
    uint32_t at = 8 + Be16(d + 6);
    if (at + 2 > len) return ParameterLengthError();
    const uint8_t* page = d + at;
    // The page length byte excludes the page's own two header bytes.
    uint32_t pageLen = page[1] + 2u;
    if (at + pageLen > len) return ParameterLengthError();
    if ((page[0] & 0x3F) != 0x05) return InvalidParameter();  // only page 05h is changeable
    if (pageLen < 16) return ParameterLengthError();
    uint8_t writeType = page[2] & 0x0F;
    uint8_t blockType = page[4] & 0x0F;
    if (!ValidWriteType(c.st, writeType)) return InvalidParameter();
    // Block types 0-3 and 8-13 pass; 4-7 and 14-15 are refused.
    if ((blockType >= 4 && blockType <= 7) || blockType >= 14) return InvalidParameter();
    bool testWrite = page[2] & 0x10;
    // Test write is refused only for a loaded, recordable medium whose traits lack it; with no
    // medium or a read-only one, the bit is accepted.
    if (testWrite && c.st.medium != MediumKind::None && !Traits(c.st.medium).testWrite &&
        Traits(c.st.medium).recording != Recording::ReadOnly)
        return InvalidParameter();
    std::array<uint8_t, kWritePageSize> p = c.st.writePage;
    // A page shorter than 52 bytes overwrites only its leading bytes, so a 16-byte page replaces
    // bytes 2-15 and keeps the rest; the header is then reset to 05h with the fixed length.
    std::memcpy(p.data() + 2, page + 2, std::min<uint32_t>(pageLen, kWritePageSize) - 2);
    p[0] = 0x05;
    p[1] = kWritePageSize - 2;
    c.st.writePage = p;
    return Good();
}

}  // namespace vorlane::vdrive
