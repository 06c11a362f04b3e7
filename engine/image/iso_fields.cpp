/*
 * Encodes text and dates into the fixed-width fields of ISO 9660 structures: space-padded byte
 * text, UTF-16BE text padded with U+0020, the 17-byte long date and the 7-byte recording date. It
 * also turns a local time into seconds since 1970 for the Rock Ridge times.
 */
#include "image/iso_fields.h"

#include <cstring>
#include <ctime>

#include "platform/datetime.h"
#include "platform/text.h"

namespace vorlane::iso {

void AString(uint8_t* p, size_t len, const std::string& text) {
    std::string cut = Utf8CutBytes(text, len);
    std::memset(p, ' ', len);
    std::memcpy(p, cut.data(), cut.size());
}

void Ucs2Field(uint8_t* p, size_t len, const std::string& text) {
    std::string be = Utf8ToUcs2BE(text);
    size_t units = len / 2;
    // A unit needs both of its bytes from the text; any other unit becomes a space, so "AB" in 8
    // bytes gives 00 41 00 42 00 20 00 20.
    for (size_t i = 0; i < units; ++i) {
        if (2 * i + 1 < be.size()) {
            p[2 * i] = static_cast<uint8_t>(be[2 * i]);
            p[2 * i + 1] = static_cast<uint8_t>(be[2 * i + 1]);
        } else {
            p[2 * i] = 0x00;
            p[2 * i + 1] = 0x20;
        }
    }
    // Never leave half a surrogate pair at the end of the field.
    if (units > 0 && p[2 * (units - 1)] >= 0xD8 && p[2 * (units - 1)] <= 0xDB) {
        p[2 * (units - 1)] = 0x00;
        p[2 * (units - 1) + 1] = 0x20;
    }
}

void LongDate(uint8_t* p, TDateTime t) {
    DateParts d = DecodeDateTime(t);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%02d", d.year, d.month, d.day,
                          d.hour, d.minute, d.second, d.millisecond);
    std::memset(p, ' ', 16);
    std::memcpy(p, buf, std::min(n, 16));
    p[16] = 0;
}

int64_t LocalUnixTime(TDateTime t) {
    const DateParts p = DecodeDateTime(t);
    struct tm lt {};
    lt.tm_year = p.year - 1900;
    lt.tm_mon = p.month - 1;
    lt.tm_mday = p.day;
    lt.tm_hour = p.hour;
    lt.tm_min = p.minute;
    lt.tm_sec = p.second;
    // -1 lets mktime decide whether daylight saving time applies.
    lt.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&lt));
}

void RecordingDate(uint8_t* p, TDateTime t, int16_t gmtOffset) {
    DateParts d = DecodeDateTime(t);
    p[0] = static_cast<uint8_t>(d.year - 1900);
    p[1] = static_cast<uint8_t>(d.month);
    p[2] = static_cast<uint8_t>(d.day);
    p[3] = static_cast<uint8_t>(d.hour);
    p[4] = static_cast<uint8_t>(d.minute);
    p[5] = static_cast<uint8_t>(d.second);
    // The offset is stored as a signed byte.
    p[6] = static_cast<uint8_t>(static_cast<int8_t>(gmtOffset));
}

}  // namespace vorlane::iso
