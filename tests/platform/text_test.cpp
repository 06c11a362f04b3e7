#include <gtest/gtest.h>

#include "platform/text.h"

using namespace vorlane;

TEST(Text, Utf16LengthCountsSurrogatePairsAsTwo) {
    EXPECT_EQ(Utf16Length("abc"), 3u);
    EXPECT_EQ(Utf16Length("Привет"), 6u);
    EXPECT_EQ(Utf16Length("a\xF0\x9F\x98\x80"), 3u);  // U+1F600
}

TEST(Text, Ucs2BigEndianRoundTrip) {
    std::string be = Utf8ToUcs2BE("Яa\xF0\x9F\x98\x80");
    ASSERT_EQ(be.size(), 8u);
    EXPECT_EQ(static_cast<unsigned char>(be[0]), 0x04);
    EXPECT_EQ(static_cast<unsigned char>(be[1]), 0x2F);
    EXPECT_EQ(static_cast<unsigned char>(be[4]), 0xD8);  // high surrogate
    EXPECT_EQ(Ucs2BEToUtf8(be), "Яa\xF0\x9F\x98\x80");
}

TEST(Text, CutsNeverSplitACharacter) {
    struct Case {
        std::string text;
        size_t width;
        std::string bytes, units;
    } cases[] = {
        {"Дом", 3, "Д", "Дом"},
        {"Дом", 4, "До", "Дом"},
        {"ab\xF0\x9F\x98\x80", 3, "ab", "ab"},
        {"ab\xF0\x9F\x98\x80", 6, "ab\xF0\x9F\x98\x80", "ab\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8CutBytes(c.text, c.width), c.bytes) << c.text << " " << c.width;
        EXPECT_EQ(Utf8CutUtf16(c.text, c.width), c.units) << c.text << " " << c.width;
    }
}

TEST(Text, InvalidUtf8BecomesReplacementCharacter) {
    EXPECT_EQ(Utf8ToUtf16("a\xFF"
                          "b"),
              std::u16string(u"a\uFFFDb"));
    EXPECT_EQ(UpperAZ("aZ-я"), "AZ-я");
}

// Text from a disc reaches the terminal escaped: no control character gets
// through, and an escape cannot be told apart from the same text on the disc.
TEST(Text, PrintableTextEscapesWhatCouldSteerATerminal) {
    const std::pair<std::string, std::string> cases[] = {
        {"Метка тома", "Метка тома"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"a\rb\nc\td", "a\\x0db\\x0ac\\x09d"},
        {std::string("nul\0", 4), "nul\\x00"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b", "c1\\u009b"},       // U+009B, the 8-bit CSI
        {"bad\xff\xc3", "bad\\xff\\xc3"},  // not UTF-8
        {"\\x1b", "\\\\x1b"},              // a backslash on the disc stays distinct
        {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // U+FFFD itself is text
    };
    for (auto& [in, out] : cases) EXPECT_EQ(PrintableText(in), out) << out;
}

TEST(Text, Utf8AndControlCharacterChecks) {
    EXPECT_TRUE(IsValidUtf8("Издатель"));
    EXPECT_FALSE(IsValidUtf8("\xd0"));
    EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));      // overlong "/"
    EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));  // a surrogate
    EXPECT_FALSE(HasControlCharacter("Издатель 2026"));
    for (const char* text : {"a\nb", "\x1b", "x\x7f", "\xc2\x85"})
        EXPECT_TRUE(HasControlCharacter(text)) << PrintableText(text);
}
