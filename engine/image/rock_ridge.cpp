/*
 * Builds the Rock Ridge system use fields of one directory record and places them between the
 * record and its continuation areas. Fields assembles the fields in writing order, each begun by
 * Header with its signature, length and version. SplitSystemUse then keeps as many as fit in the
 * record's room and moves the rest into areas taken from a TContinuationSpace, chaining the parts
 * with CE fields that give absolute sectors counted from firstSector. The space's counter only
 * grows, so the order in which records are split fixes every area's offset.
 */
#include "image/rock_ridge.h"

#include <algorithm>
#include <iterator>

#include "image/iso_fields.h"

namespace vorlane::rock {

namespace {

// The extension this volume uses, as RRIP 1.12 names it in ER.
constexpr char kErId[] = "IEEE_P1282";
constexpr char kErDescriptor[] =
    "THE IEEE P1282 PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS.";
constexpr char kErSource[] =
    "PLEASE CONTACT THE IEEE STANDARDS DEPARTMENT, PISCATAWAY, NJ, USA FOR THE P1282 "
    "STANDARD.";

// The field length is stored in one byte (Header writes it at offset 2), so no field may exceed
// 255 bytes.
constexpr size_t kMaxField = 255;

// Returns a zero-filled field of the given total length with signature, length and version 1 in
// bytes 0 to 3; the caller fills the payload from byte 4, and length must not exceed 255 or the
// length byte wraps.
std::string Header(const char* sig, size_t length) {
    std::string f(length, '\0');
    f[0] = sig[0];
    f[1] = sig[1];
    f[2] = static_cast<char>(length);
    f[3] = 1;
    return f;
}

// Each value takes 8 bytes, which is why the PX and CE payloads step by 8 (4, 12, 20, 28, 36).
void PutBoth32(std::string& f, size_t at, uint32_t v) {
    iso::Both32(reinterpret_cast<uint8_t*>(f.data() + at), v);
}

// 7-byte time in UTC (offset 0); years outside 1900-2155 are clamped. The
// calendar date is computed here rather than by gmtime_r, which takes the
// time zone lock: every record of a volume carries three such times.
void PutTime(std::string& f, size_t at, int64_t seconds) {
    // Days since 1970-01-01 to year, month, day (proleptic Gregorian).
    const int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    // rest is the second of the day, 0 to 86399, even for negative input: -1 gives days -1 and
    // rest 86399, that is 1969-12-31 23:59:59.
    const int64_t rest = seconds - days * 86400;
    // Worked example for seconds 0: z = 719468, era = 4, doe = 135080, yoe = 369, doy = 306, mp =
    // 10, day = 1, month = 1, year = 369 + 1600 + 1 = 1970.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    int parts[] = {static_cast<int>(year - 1900),
                   static_cast<int>(month),
                   static_cast<int>(day),
                   static_cast<int>(rest / 3600),
                   static_cast<int>(rest / 60 % 60),
                   static_cast<int>(rest % 60),
                   0};
    // The year is stored as year - 1900 in one byte, so only 1900 to 2155 fit; outside that range
    // the whole time becomes the first or last representable moment.
    if (year < 1900) {
        const int first[] = {0, 1, 1, 0, 0, 0, 0};
        std::copy(std::begin(first), std::end(first), parts);
    } else if (year > 2155) {
        const int last[] = {255, 12, 31, 23, 59, 59, 0};
        std::copy(std::begin(last), std::end(last), parts);
    }
    // The seventh byte stays 0, the UTC offset.
    for (int i = 0; i < 7; ++i) f[at + i] = static_cast<char>(parts[i]);
}

// NM fields for a name (several, flagged CONTINUE, when it exceeds one field).
void NameFields(const std::string& name, std::vector<std::string>& out) {
    // The do-while emits one field even for an empty name. Each field carries at most 250 name
    // bytes (255 minus the 5-byte header), so a 600-byte name gives fields of 250, 250 and 100
    // bytes, the first two with flag 1.
    size_t pos = 0;
    do {
        const size_t n = std::min(name.size() - pos, kMaxField - 5);
        std::string f = Header("NM", 5 + n);
        f[4] = pos + n < name.size() ? 1 : 0;
        f.replace(5, n, name, pos, n);
        out.push_back(std::move(f));
        pos += n;
    } while (pos < name.size());
}

// SL fields for a link target: component records (ROOT, CURRENT, PARENT or a
// name, a long name split with the component CONTINUE flag) packed into
// fields of at most 255 bytes, all but the last flagged CONTINUE.
void LinkFields(const std::string& target, std::vector<std::string>& out) {
    std::vector<std::string> components;
    auto component = [&](uint8_t flags, const std::string& text) {
        std::string c(2, '\0');
        c[0] = static_cast<char>(flags);
        c[1] = static_cast<char>(text.size());
        components.push_back(c + text);
    };
    size_t pos = 0;
    // A leading '/' becomes the ROOT component. Empty parts from "//" or a trailing '/' are
    // skipped, so "/usr/../lib" gives ROOT, "usr", PARENT, "lib".
    if (!target.empty() && target[0] == '/') {
        component(8, "");
        pos = 1;
    }
    while (pos < target.size()) {
        size_t slash = target.find('/', pos);
        if (slash == std::string::npos) slash = target.size();
        const std::string part = target.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty()) continue;
        if (part == ".") {
            component(2, "");
        } else if (part == "..") {
            component(4, "");
        } else {
            // Name parts are cut at 248 bytes so that a component (2 + 248 = 250 bytes) plus the
            // 5-byte SL header still fits in 255.
            for (size_t at = 0; at < part.size(); at += 248) {
                const size_t n = std::min<size_t>(248, part.size() - at);
                component(at + n < part.size() ? 1 : 0, part.substr(at, n));
            }
        }
    }
    if (components.empty()) component(2, "");  // an empty target: "."
    std::string body;
    // The length byte is rewritten after the body is appended, because Header was given only the 5
    // header bytes.
    auto flush = [&](bool more) {
        std::string f = Header("SL", 5);
        f[4] = more ? 1 : 0;
        f += body;
        f[2] = static_cast<char>(f.size());
        out.push_back(std::move(f));
        body.clear();
    };
    for (const std::string& c : components) {
        // A component that would push the field past 255 bytes closes the current field as
        // CONTINUE; since no component exceeds 250 bytes, the body is never empty when this
        // happens.
        if (5 + body.size() + c.size() > kMaxField) flush(true);
        body += c;
    }
    flush(false);
}

std::string ErField() {
    // sizeof minus 1 drops each string's terminator; the three lengths go in bytes 4 to 6 and the
    // extension version 1 in byte 7.
    const size_t id = sizeof kErId - 1, des = sizeof kErDescriptor - 1, src = sizeof kErSource - 1;
    std::string f = Header("ER", 8 + id + des + src);
    f[4] = static_cast<char>(id);
    f[5] = static_cast<char>(des);
    f[6] = static_cast<char>(src);
    f[7] = 1;
    f.replace(8, id, kErId);
    f.replace(8 + id, des, kErDescriptor);
    f.replace(8 + id + des, src, kErSource);
    return f;
}

// 28 bytes: the 4-byte header and three 8-byte values (sector, offset within it, length of the
// area).
std::string CeField(uint32_t sector, uint32_t offset, uint32_t length) {
    std::string f = Header("CE", kCeBytes);
    PutBoth32(f, 4, sector);
    PutBoth32(f, 12, offset);
    PutBoth32(f, 20, length);
    return f;
}

}  // namespace

std::vector<std::string> Fields(const TRockInfo& info, TRecordKind kind, bool rootDot,
                                const TRelocationFields& moved) {
    // Field order: SP (root "." only), NM, PX, TF, SL (links only), CL, PL, RE, then ER (root "."
    // only). Links and Serial come into PX as the layout set them.
    std::vector<std::string> out;
    if (rootDot) {
        std::string sp = Header("SP", 7);
        sp[4] = static_cast<char>(0xBE);
        sp[5] = static_cast<char>(0xEF);
        out.push_back(sp);
    }
    // The name first: readers that follow no continuation area still find
    // names that fit in the record.
    if (kind == TRecordKind::Entry) {
        NameFields(info.Name, out);
    } else {
        std::string nm = Header("NM", 5);
        nm[4] = kind == TRecordKind::Dot ? 2 : 4;
        out.push_back(nm);
    }
    std::string px = Header("PX", 44);
    PutBoth32(px, 4, info.Mode);
    PutBoth32(px, 12, info.Links);
    PutBoth32(px, 20, info.Uid);
    PutBoth32(px, 28, info.Gid);
    PutBoth32(px, 36, info.Serial);
    out.push_back(px);
    std::string tf = Header("TF", 5 + 3 * 7);
    tf[4] = 0x02 | 0x04 | 0x08;  // modification, access, attribute change
    PutTime(tf, 5, info.MTime);
    PutTime(tf, 12, info.ATime);
    PutTime(tf, 19, info.CTime);
    out.push_back(tf);
    if (kind == TRecordKind::Entry && info.IsLink())
        LinkFields(info.LinkTarget.substr(0, kMaxLinkTarget), out);
    // The sector is truncated to 32 bits; callers pass -1 in TRelocationFields to omit the field,
    // checked before this is called.
    auto location = [&](const char* sig, int64_t sector) {
        std::string f = Header(sig, 12);
        PutBoth32(f, 4, static_cast<uint32_t>(sector));
        out.push_back(f);
    };
    if (moved.ChildLink >= 0) location("CL", moved.ChildLink);
    if (moved.ParentLink >= 0) location("PL", moved.ParentLink);
    if (moved.Relocated) out.push_back(Header("RE", 4));
    if (rootDot) out.push_back(ErField());
    return out;
}

uint64_t TContinuationSpace::Allocate(size_t bytes) {
    // An area that would cross a sector boundary starts at the next sector instead: with used_ =
    // 2000 and 100 bytes, 2100 > 2048, so the area starts at 2048 and used_ becomes 2148.
    if (used_ % 2048 + bytes > 2048) used_ += 2048 - used_ % 2048;
    const uint64_t at = used_;
    used_ += bytes;
    return at;
}

TSystemUse SplitSystemUse(const std::vector<std::string>& fields, size_t room,
                          TContinuationSpace& space, uint32_t firstSector) {
    TSystemUse out;
    size_t total = 0;
    for (const auto& f : fields) total += f.size();
    if (total <= room) {
        for (const auto& f : fields) out.InRecord += f;
        return out;
    }
    // With room below 28 bytes not even a CE fits, so the record gets no fields at all and no
    // areas are taken.
    if (room < kCeBytes) return out;  // no room even for a continuation: no fields
    // Each part ends with a CE field when fields remain after it.
    std::vector<std::string> parts(1);
    size_t i = 0, left = total;
    size_t limit = room;
    while (i < fields.size()) {
        std::string& part = parts.back();
        // Greedy fill: a field joins the current part if everything left fits, or if it still
        // leaves room for a CE; otherwise a new part begins, and every part after the first is
        // limited to one 2048-byte sector.
        const bool allFit = part.size() + left <= limit;
        if (allFit || part.size() + fields[i].size() + kCeBytes <= limit) {
            part += fields[i];
            left -= fields[i].size();
            ++i;
            continue;
        }
        parts.emplace_back();
        limit = 2048;
    }
    // Areas are taken in order; each CE points at the next part.
    std::vector<uint64_t> at(parts.size(), 0);
    // Areas are allocated in part order; each size includes the part's own CE when another part
    // follows it, so the bytes written match what was allocated.
    for (size_t k = 1; k < parts.size(); ++k)
        at[k] = space.Allocate(parts[k].size() + (k + 1 < parts.size() ? kCeBytes : 0));
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string bytes = parts[k];
        if (k + 1 < parts.size()) {
            const size_t next = parts[k + 1].size() + (k + 2 < parts.size() ? kCeBytes : 0);
            // An offset of 2148 in the space becomes sector firstSector + 1 and offset 100 within
            // it.
            bytes += CeField(firstSector + static_cast<uint32_t>(at[k + 1] / 2048),
                             static_cast<uint32_t>(at[k + 1] % 2048), static_cast<uint32_t>(next));
        }
        if (k == 0)
            out.InRecord = std::move(bytes);
        else
            out.Areas.emplace_back(at[k], std::move(bytes));
    }
    return out;
}

}  // namespace vorlane::rock
