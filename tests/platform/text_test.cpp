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
