/*
 * Decodes the Rock Ridge fields of one directory record and checks whether a volume carries them
 * at all. FieldWalk steps through the fields of a system use area, follows CE continuation areas
 * read from the disc, and hands every other field up to ST to a visitor. ReadRecord's visitor
 * fills a TReadRecord from PX, NM, SL, TF, RE and CL, while VolumeHasRockRidge's visitor stops at
 * the first ER, RR or PX. Only the first problem met is kept, and a record with a problem comes
 * back with its info and name cleared.
 */
#include "image/rock_ridge_reader.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "image/iso_fields.h"

namespace vorlane::rock {

namespace {

// Counts areas including the first one, so at most 15 continuations are followed before the walk
// fails.
constexpr int kMaxContinuations = 16;
constexpr size_t kMaxName = 255;

bool BadText(const std::string& s) {
    return s.find('/') != std::string::npos || s.find('\0') != std::string::npos;
}

// Seconds since 1970 of a 7-byte (or 17-byte long form) recorded time.
int64_t ReadTime(const uint8_t* p, bool longForm) {
    // Short-form years count from 1900, as tm_year does; the offset is in 15-minute units, so an
    // offset of 8 subtracts 7200 seconds.
    struct tm t {};
    int8_t offset;
    if (longForm) {
        auto num = [&](int at, int n) {
            int v = 0;
            for (int i = 0; i < n; ++i) {
                const uint8_t c = p[at + i];
                // A non-digit makes that part 0; a month of 0 then becomes -1 and the range check
                // turns the whole time into 0.
                if (c < '0' || c > '9') return 0;
                v = v * 10 + (c - '0');
            }
            return v;
        };
        t.tm_year = num(0, 4) - 1900;
        t.tm_mon = num(4, 2) - 1;
        t.tm_mday = num(6, 2);
        t.tm_hour = num(8, 2);
        t.tm_min = num(10, 2);
        t.tm_sec = num(12, 2);
        offset = static_cast<int8_t>(p[16]);
    } else {
        t.tm_year = p[0];
        t.tm_mon = p[1] - 1;
        t.tm_mday = p[2];
        t.tm_hour = p[3];
        t.tm_min = p[4];
        t.tm_sec = p[5];
        offset = static_cast<int8_t>(p[6]);
    }
    // A time with any part out of range reads as 0 rather than being normalised by timegm.
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 ||
        t.tm_min > 59 || t.tm_sec > 60)
        return 0;
    return static_cast<int64_t>(timegm(&t)) - int64_t{offset} * 15 * 60;
}

// Walks the fields of an area and its continuations.
class FieldWalk {
  public:
    explicit FieldWalk(SectorReader& disc) : disc_(disc) {}

    // Calls visit(sig, field bytes, length) for every field; false (with
    // problem set) when an area is malformed or the continuations run away.
    template <typename Visit>
    bool Run(const uint8_t* area, size_t length, Visit visit, std::string& problem) {
        // One sector buffer is reused for every continuation read.
        std::vector<uint8_t> sector(2048);
        for (int hop = 0;; ++hop) {
            bool more = false;
            uint32_t ceSector = 0, ceOffset = 0, ceLength = 0;
            size_t pos = 0;
            while (pos + 4 <= length) {
                const uint8_t* f = area + pos;
                const size_t len = f[2];
                // Two zero signature bytes end the area as padding, before the length is checked.
                if (f[0] == 0 && f[1] == 0) break;  // padding
                // A length under 4 would not cover its own header, and pos would stop advancing.
                if (len < 4 || pos + len > length) {
                    problem = "поле длиннее своей области";
                    return false;
                }
                // ST ends only the current area; a CE met earlier in it is still followed.
                if (f[0] == 'S' && f[1] == 'T') break;
                // Reads the little-endian halves of the block, offset and length fields; a later
                // CE in the same area overrides an earlier one.
                if (f[0] == 'C' && f[1] == 'E') {
                    if (len < 28) {
                        problem = "поле CE короче 28 байт";
                        return false;
                    }
                    more = true;
                    ceSector = iso::GetLe32(f + 4);
                    ceOffset = iso::GetLe32(f + 12);
                    ceLength = iso::GetLe32(f + 20);
                } else if (!visit(f, len)) {
                    return true;
                }
                pos += len;
            }
            if (!more) return true;
            if (hop + 1 >= kMaxContinuations) {
                problem = "слишком много областей продолжения";
                return false;
            }
            // Keeps the continuation inside its sector: offset 2000 with length 100 is refused
            // because 100 exceeds 48.
            if (ceOffset >= 2048 || ceLength > 2048 - ceOffset) {
                problem = "область продолжения выходит за сектор";
                return false;
            }
            if (!disc_.ReadSectors(ceSector, 1, sector.data())) {
                problem = "область продолжения не читается";
                return false;
            }
            // buffer_ outlives the loop iteration, so area may point into it for the next pass.
            buffer_.assign(sector.begin() + ceOffset, sector.begin() + ceOffset + ceLength);
            area = buffer_.data();
            length = buffer_.size();
        }
    }

  private:
    SectorReader& disc_;
    std::vector<uint8_t> buffer_;
};

}  // namespace

TReadRecord ReadRecord(const uint8_t* sua, size_t length, SectorReader& disc) {
    TReadRecord r;
    std::string name, target;
    // These flags carry state across NM and SL fields that continue into later fields or
    // continuation areas.
    bool nameDone = false, linkDone = false, inLink = false, componentOpen = false;
    bool bad = false;
    FieldWalk walk(disc);
    // Returning false stops the walk while Run still reports success, so bad is what records the
    // refusal.
    auto refuse = [&](const char* why) {
        if (r.Problem.empty()) r.Problem = why;
        bad = true;
        return false;
    };
    auto visit = [&](const uint8_t* f, size_t len) {
        const uint8_t* d = f + 4;
        const size_t n = len - 4;
        if (f[0] == 'P' && f[1] == 'X' && n >= 32) {
            r.Info.Present = true;
            // Each PX value is 8 bytes wide, which is why the reads step by 8.
            r.Info.Mode = iso::GetLe32(d);
            r.Info.Links = iso::GetLe32(d + 8);
            r.Info.Uid = iso::GetLe32(d + 16);
            r.Info.Gid = iso::GetLe32(d + 24);
            if (n >= 40) r.Info.Serial = iso::GetLe32(d + 32);
        } else if (f[0] == 'N' && f[1] == 'M' && n >= 1 && !nameDone) {
            const uint8_t flags = d[0];
            // Fields flagged as current or parent directory add nothing to the name.
            if (flags & 0x06) return true;  // "." or ".."
            name.append(reinterpret_cast<const char*>(d + 1), n - 1);
            if (name.size() > kMaxName) return refuse("имя длиннее 255 байт");
            // Bit 0 clear marks the last piece; later NM fields are ignored.
            if (!(flags & 1)) nameDone = true;
            r.HasName = true;
        } else if (f[0] == 'S' && f[1] == 'L' && n >= 1 && !linkDone) {
            inLink = true;
            size_t pos = 1;
            while (pos + 2 <= n) {
                const uint8_t cflags = d[pos];
                const size_t clen = d[pos + 1];
                if (pos + 2 + clen > n) return refuse("компонент ссылки длиннее поля");
                const std::string text(reinterpret_cast<const char*>(d + pos + 2), clen);
                if (BadText(text)) return refuse("компонент ссылки содержит \"/\" или NUL");
                // A separator goes between components unless the previous one had its continue
                // bit: "a" then "b" gives "a/b", but "ab" after a continued "a".
                if (!componentOpen && !target.empty() && target.back() != '/') target += '/';
                if (cflags & 8)
                    target = "/";
                else if (cflags & 2)
                    target += ".";
                else if (cflags & 4)
                    target += "..";
                else
                    target += text;
                componentOpen = (cflags & 1) != 0;
                if (target.size() > kMaxLinkTarget) return refuse("ссылка слишком длинная");
                pos += 2 + clen;
            }
            // Bit 0 of the SL flags says the target continues in another SL field.
            if (!(d[0] & 1)) linkDone = true;
        } else if (f[0] == 'T' && f[1] == 'F' && n >= 1) {
            const uint8_t flags = d[0];
            const bool longForm = (flags & 0x80) != 0;
            const size_t step = longForm ? 17 : 7;
            size_t pos = 1;
            // Stamps appear in bit order, so skipped bits still advance pos; only bits 1 to 3 are
            // kept.
            for (int bit = 0; bit < 7; ++bit) {
                if (!(flags & (1 << bit))) continue;
                if (pos + step > n) break;
                const int64_t t = ReadTime(d + pos, longForm);
                if (bit == 1) r.Info.MTime = t;
                if (bit == 2) r.Info.ATime = t;
                if (bit == 3) r.Info.CTime = t;
                pos += step;
            }
        } else if (f[0] == 'R' && f[1] == 'E') {
            r.Relocated = true;
        } else if (f[0] == 'C' && f[1] == 'L' && n >= 8) {
            r.ChildLink = true;
            r.ChildLocation = iso::GetLe32(d);
        }
        return true;
    };
    std::string problem;
    if (!walk.Run(sua, length, visit, problem) && r.Problem.empty()) r.Problem = problem;
    // The name is judged only once all NM pieces are joined.
    if (!bad && r.HasName && (name.empty() || name == "." || name == ".." || BadText(name)))
        refuse("недопустимое имя");
    if (!r.Problem.empty()) {
        r.Info = TRockInfo{};
        r.HasName = false;
        return r;
    }
    r.Info.Name = name;
    // LinkTarget is set whenever any SL was seen, even if the target ended up empty.
    if (inLink) r.Info.LinkTarget = target;
    return r;
}

bool VolumeHasRockRidge(const uint8_t* sua, size_t length, SectorReader& disc, uint8_t& skip) {
    // Needs the field length of at least 7 and the check bytes BE EF; byte 6 is the skip length.
    if (length < 7 || sua[0] != 'S' || sua[1] != 'P' || sua[2] < 7 || sua[4] != 0xBE ||
        sua[5] != 0xEF)
        return false;
    skip = sua[6];
    bool found = false;
    FieldWalk walk(disc);
    std::string problem;
    walk.Run(
        sua, length,
        [&](const uint8_t* f, size_t) {
            if ((f[0] == 'E' && f[1] == 'R') || (f[0] == 'R' && f[1] == 'R') ||
                (f[0] == 'P' && f[1] == 'X'))
                found = true;
            // Returning false once found stops the walk early.
            return !found;
        },
        problem);
    // A walk problem is ignored; only whether a marker field was met counts.
    return found;
}

}  // namespace vorlane::rock
