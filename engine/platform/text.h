// Text helpers: engine strings hold UTF-8; on-disc UCS-2 fields are UTF-16BE.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlane {

// UTF-8 to UTF-16 code units. Invalid bytes become U+FFFD; a character outside
// the BMP becomes a surrogate pair.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// Number of UTF-16 code units of a UTF-8 text.
size_t Utf16Length(std::string_view s);
// UTF-16 big-endian bytes of the text (2 bytes per unit).
std::string Utf8ToUcs2BE(std::string_view s);
// Decodes big-endian UTF-16 bytes (an odd last byte is ignored).
std::string Ucs2BEToUtf8(std::string_view bytes);

// The first at most maxBytes bytes of s, never splitting a UTF-8 sequence.
std::string Utf8CutBytes(std::string_view s, size_t maxBytes);
// The first at most maxUnits UTF-16 units of s, never splitting a character.
std::string Utf8CutUtf16(std::string_view s, size_t maxUnits);

// True when every byte belongs to a well-formed UTF-8 sequence.
bool IsValidUtf8(std::string_view s);
// True when the text holds a control character: C0 (below U+0020), DEL or C1
// (U+0080 to U+009F).
bool HasControlCharacter(std::string_view s);
// The text as it may reach a terminal: control characters, bytes that are not
// UTF-8 and the backslash itself are written as escapes ("\x1b", "\u009b",
// "\\"), so that text from a disc can neither steer the terminal nor pass for
// something else; everything else is unchanged.
std::string PrintableText(std::string_view s);

// a-z to A-Z; every other byte unchanged.
std::string UpperAZ(std::string_view s);

}  // namespace vorlane
