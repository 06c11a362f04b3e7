/*
 * Converts engine text between UTF-8 and UTF-16, as code units or as big-endian bytes. It also
 * cuts UTF-8 text to a byte or UTF-16 unit limit on character boundaries, and checks or escapes
 * text for validity and control characters. Every decode goes through NextCodePoint, which maps
 * malformed input to U+FFFD and always advances, so conversions never fail and never stall.
 * DecodeStrict builds on it and reports such bytes as length 0 for the validators and the escaper.
 */
#include "platform/text.h"

#include <fmt/format.h>

namespace vorlane {

namespace {

// Decodes one code point at s[i]; advances i. Returns U+FFFD for bad input.
char32_t NextCodePoint(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3 and 11110xxx 4.
    // Continuation bytes and bytes from 0xF8 up give 0.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence truncated at the end consumes only its lead byte, so the bytes after it are
    // decoded on their own.
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence starts the next
            // decode.
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += len;
    static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Here all len bytes are already consumed. This rejects overlong forms, values past U+10FFFF
    // and surrogates. For example, C0 80 decodes to 0, but a 2-byte sequence must give at least
    // 0x80.
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

// Length in bytes of the UTF-8 sequence that starts with byte c (1 for bad bytes).
size_t SequenceLength(unsigned char c) {
    // Unlike NextCodePoint it checks no continuation bytes and gives 1 instead of 0, so a cut can
    // always step past a bad byte.
    return c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp = NextCodePoint(s, i);
        // Example: U+1F600 minus 0x10000 is 0xF600, which gives the units 0xD800 + 0x3D = 0xD83D
        // and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate pairs only with a low one that directly follows it; a lone surrogate of
        // either kind becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

size_t Utf16Length(std::string_view s) {
    size_t n = 0;
    // Counts exactly what Utf8ToUtf16 would emit, including U+FFFD for bad bytes, without building
    // the string.
    for (size_t i = 0; i < s.size();) n += NextCodePoint(s, i) >= 0x10000 ? 2 : 1;
    return n;
}

std::string Utf8ToUcs2BE(std::string_view s) {
    std::u16string u = Utf8ToUtf16(s);
    std::string out(u.size() * 2, '\0');
    for (size_t i = 0; i < u.size(); ++i) {
        out[2 * i] = static_cast<char>(u[i] >> 8);
        out[2 * i + 1] = static_cast<char>(u[i] & 0xFF);
    }
    return out;
}

std::string Ucs2BEToUtf8(std::string_view bytes) {
    // Integer division drops an odd final byte.
    std::u16string u(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < u.size(); ++i)
        u[i] = static_cast<char16_t>((static_cast<unsigned char>(bytes[2 * i]) << 8) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]));
    return Utf16ToUtf8(u);
}

std::string Utf8CutBytes(std::string_view s, size_t maxBytes) {
    size_t i = 0;
    while (i < s.size()) {
        size_t len = SequenceLength(static_cast<unsigned char>(s[i]));
        // Stops at the first sequence that would reach past maxBytes; a maxBytes of 0 gives an
        // empty string.
        if (i + len > maxBytes) break;
        i += len;
    }
    // The min covers a last lead byte that promises more bytes than s still holds.
    return std::string(s.substr(0, std::min(i, s.size())));
}

std::string Utf8CutUtf16(std::string_view s, size_t maxUnits) {
    size_t i = 0, units = 0;
    while (i < s.size()) {
        size_t j = i;
        size_t u = NextCodePoint(s, j) >= 0x10000 ? 2 : 1;
        // A character outside the BMP needs two units, so when only one unit is left the character
        // is left out whole.
        if (units + u > maxUnits) break;
        units += u;
        i = j;
    }
    return std::string(s.substr(0, i));
}

namespace {

// The code point at s[i] and the length of its sequence; a byte that does not
// start a well-formed sequence gives length 0.
char32_t DecodeStrict(std::string_view s, size_t i, size_t& len) {
    size_t j = i;
    char32_t cp = NextCodePoint(s, j);
    len = j - i;
    // NextCodePoint returns 0xFFFD both for bad input and for an encoded U+FFFD in the text. The
    // byte comparison tells the two apart, so the real character keeps its length.
    if (cp == 0xFFFD && s.substr(i, 3) != "\xEF\xBF\xBD") len = 0;
    return cp;
}

bool IsControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
    for (size_t i = 0, len = 0; i < s.size(); i += len) {
        DecodeStrict(s, i, len);
        if (len == 0) return false;
    }
    return true;
}

bool HasControlCharacter(std::string_view s) {
    // A len of 0 still advances by one byte. A malformed byte decodes as U+FFFD, which is not a
    // control character.
    for (size_t i = 0, len = 0; i < s.size(); i += len ? len : 1)
        if (IsControl(DecodeStrict(s, i, len)) && len) return true;
    return false;
}

std::string PrintableText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0, len = 0; i < s.size(); i += len ? len : 1) {
        const char32_t cp = DecodeStrict(s, i, len);
        if (len == 0)
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
        else if (cp == '\\')
            out += "\\\\";
        else if (cp < 0x80 && IsControl(cp))
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        else if (IsControl(cp))
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        else
            out.append(s.substr(i, len));
    }
    return out;
}

std::string UpperAZ(std::string_view s) {
    std::string out(s);
    // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so non-ASCII text passes
    // unchanged.
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace vorlane
