// The parsers of the drive's answers: what they take from a sound answer, and
// what they refuse (too few bytes moved, lengths that do not fit, fields out
// of range).
#include "device/answers.h"

#include <gtest/gtest.h>

#include <vector>

#include "device/byte_order.h"

namespace vorlane::answers {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a 36-byte track information answer: byte 1 declares 34 more bytes (2 + 34 = 36). The
// start goes at 8, the size at 24 and the last recorded address at 28. Byte 7 = 0x02 is what the
// parse reports as lraValid. For start 11702 and size 300 the last recorded address is 11702 + 300
// - 1 = 12001.
Bytes TrackAnswer(uint32_t start, uint32_t size) {
    Bytes t(36, 0);
    t[1] = 34;
    t[2] = t[3] = 1;
    t[7] = 0x02;
    PutBE32(t.data() + 8, start);
    PutBE32(t.data() + 24, size);
    PutBE32(t.data() + 28, start + size - 1);
    return t;
}

// Byte 2 = 0x1D packs three fields: the low two bits give status 1, bits 2-3 give session state 3,
// and bit 4 gives erasable. Byte 4 is read as the session count and byte 6 as the last track of
// the last session.
TEST(Answers, DiscInformationNeedsItsFieldsMoved) {
    Bytes d(34, 0);
    d[1] = 32;
    d[2] = 0x10 | 0x0C | 0x01;  // erasable, last session complete, appendable
    d[4] = 2;
    d[6] = 3;
    auto info = ParseDiscInformation(d.data(), 34);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->discStatus, 1);
    EXPECT_EQ(info->lastSessionState, 3);
    EXPECT_TRUE(info->erasable);
    EXPECT_EQ(info->sessions, 2);
    EXPECT_EQ(info->lastTrackLastSession, 3);
    EXPECT_FALSE(ParseDiscInformation(d.data(), 6));  // moved too little
    d[1] = 4;                                         // says it holds too little
    EXPECT_FALSE(ParseDiscInformation(d.data(), 34));
    d[1] = 32;
    d[2] |= 0x20;  // another kind of disc information
    EXPECT_FALSE(ParseDiscInformation(d.data(), 34));
}

TEST(Answers, TrackInformationFieldsAndShortAnswers) {
    Bytes t = TrackAnswer(11702, 300);
    auto info = ParseTrackInformation(t.data(), 36);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->start, 11702u);
    EXPECT_EQ(info->size, 300u);
    EXPECT_EQ(info->lastRecorded, 12001u);
    EXPECT_TRUE(info->lraValid);
    info = ParseTrackInformation(t.data(), 28);  // without the last recorded address
    ASSERT_TRUE(info);
    EXPECT_EQ(info->lastRecorded, 0u);
    // 28 bytes is the least taken, since the size field ends there; one byte fewer is refused, and
    // so is a null pointer with length 0.
    EXPECT_FALSE(ParseTrackInformation(t.data(), 27));
    EXPECT_FALSE(ParseTrackInformation(nullptr, 0));
}

// A 4-byte header, then 8-byte descriptors: track 1 at 4..11 and the lead-out (track 0xAA) at
// 12..19 with its address at 16. Control is the high nibble of byte 5, so 0x14 gives 4.
TEST(Answers, TableOfContentsAndSessions) {
    Bytes toc(20, 0);
    toc[1] = 18;
    toc[2] = toc[3] = 1;
    toc[5] = 0x14;
    toc[6] = 1;
    toc[14] = 0xAA;
    PutBE32(toc.data() + 16, 302);
    auto parsed = ParseToc(toc.data(), 20);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->tracks.size(), 1u);
    EXPECT_EQ(parsed->tracks[0].control, 4);
    ASSERT_TRUE(parsed->leadOut);
    EXPECT_EQ(*parsed->leadOut, 302u);
    parsed = ParseToc(toc.data(), 12);  // the lead-out did not arrive
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->leadOut);
    // Two bytes do not even hold the header, so the whole answer is refused.
    EXPECT_FALSE(ParseToc(toc.data(), 2));

    // Session answer: byte 2 is the first session and byte 3 the last. The start of the last
    // session is the big-endian word at 8.
    Bytes s(12, 0);
    s[1] = 10;
    s[2] = 1;
    s[3] = 2;
    PutBE32(s.data() + 8, 11702);
    auto sessions = ParseSessionInformation(s.data(), 12);
    ASSERT_TRUE(sessions);
    EXPECT_EQ(sessions->lastSession, 2);
    EXPECT_EQ(*sessions->lastSessionStart, 11702u);
    s[2] = 3;  // first after last
    EXPECT_FALSE(ParseSessionInformation(s.data(), 12));
}

// The lead-out M:S:F sits at bytes 12..14 and becomes 79*4500 + 59*75 + 74 = 359999. Bits set in
// byte 6 give rewritable. A seconds value of 60 is refused, and so is an answer cut before byte
// 14.
TEST(Answers, AtipLeadOutMustBeATime) {
    Bytes a(28, 0);
    a[1] = 26;
    a[6] = 0xC0;
    a[12] = 79;
    a[13] = 59;
    a[14] = 74;
    auto atip = ParseAtip(a.data(), 28);
    ASSERT_TRUE(atip);
    EXPECT_EQ(atip->leadOutStart, 79u * 4500 + 59 * 75 + 74);
    EXPECT_TRUE(atip->rewritable);
    a[13] = 60;
    EXPECT_FALSE(ParseAtip(a.data(), 28));
    a[13] = 59;
    EXPECT_FALSE(ParseAtip(a.data(), 14));
}

// An 8-byte header whose bytes 6-7 give 8 bytes of block descriptors, so the page starts at 16.
// Page 5 declares 50 bytes, so its length is 2 + 50 = 52.
TEST(Answers, ModePageAfterTheBlockDescriptors) {
    Bytes m(8 + 8 + 52, 0);
    m[1] = static_cast<uint8_t>(m.size() - 2);
    m[7] = 8;  // one block descriptor
    m[16] = 0x05;
    m[17] = 50;
    auto page = FindModePage(m.data(), static_cast<uint32_t>(m.size()), 0x05);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->offset, 16u);
    EXPECT_EQ(page->length, 52u);
    // With 30 bytes moved, only 30 - 16 = 14 bytes of the page are counted.
    page = FindModePage(m.data(), 30, 0x05);  // cut short: only what moved
    ASSERT_TRUE(page);
    EXPECT_EQ(page->length, 14u);
    EXPECT_FALSE(FindModePage(m.data(), static_cast<uint32_t>(m.size()), 0x2A));
    m[7] = 250;  // block descriptors beyond the answer
    EXPECT_FALSE(FindModePage(m.data(), static_cast<uint32_t>(m.size()), 0x05));
}

// Byte 3 is the list length: 16 means two 8-byte descriptors after the 4-byte header. In the
// first, the type is the low bits of byte 8 and the block length is bytes 9..11, 0x000800 = 2048.
// In the second, the format type is in the top six bits of byte 16, 0x26 << 2.
TEST(Answers, FormatCapacitiesByTheListLength) {
    Bytes c(4 + 16, 0);
    c[3] = 16;
    PutBE32(c.data() + 4, 2295104);
    c[8] = 0x02;
    c[10] = 0x08;
    PutBE32(c.data() + 12, 2295104);
    c[16] = 0x26 << 2;
    auto list = ParseFormatCapacities(c.data(), 20);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].type, 2);
    EXPECT_EQ((*list)[0].parameter, 2048u);
    EXPECT_EQ((*list)[1].formatType, 0x26);
    // Twelve bytes hold only the first descriptor. A list length of 0 is refused, and so is one
    // that is not a multiple of 8.
    EXPECT_EQ(ParseFormatCapacities(c.data(), 12)->size(), 1u);
    c[3] = 0;
    EXPECT_FALSE(ParseFormatCapacities(c.data(), 20));
    c[3] = 12;  // not whole descriptors
    EXPECT_FALSE(ParseFormatCapacities(c.data(), 20));
}

// Fixed format 0x70 carries key 2 at byte 2 and ASC/ASCQ 04/01 at 12..13, which counts as becoming
// ready. Byte 15 bit 7 makes bytes 16-17 a progress value of 0x4000. Thirteen bytes cut off the
// ASCQ.
TEST(Answers, SenseInBothFormats) {
    Bytes fixed(18, 0);
    fixed[0] = 0x70;
    fixed[2] = 0x02;
    fixed[7] = 10;
    fixed[12] = 0x04;
    fixed[13] = 0x01;
    fixed[15] = 0x80;
    fixed[16] = 0x40;
    auto s = ParseSense(fixed.data(), 18);
    ASSERT_TRUE(s);
    EXPECT_TRUE(IsBecomingReady(*s));
    EXPECT_FALSE(IsUnitAttention(*s));
    EXPECT_EQ(s->progress.value_or(0), 0x4000);
    EXPECT_FALSE(ParseSense(fixed.data(), 13));

    // Descriptor format 0x72 holds the key (6) in byte 1 and the ASC in byte 2. A type 2
    // descriptor of length 6 follows at 8. Its byte 10 is clear, so no progress is reported.
    Bytes desc(16, 0);
    desc[0] = 0x72;
    desc[1] = 0x06;
    desc[2] = 0x29;
    desc[7] = 8;
    desc[8] = 0x02;
    desc[9] = 6;
    s = ParseSense(desc.data(), 16);
    ASSERT_TRUE(s);
    EXPECT_TRUE(IsUnitAttention(*s));
    EXPECT_EQ(s->asc, 0x29);
    EXPECT_FALSE(s->progress);  // its progress descriptor is not valid
    // An all-zero answer has no recognised response code, so it is refused.
    Bytes none(18, 0);
    EXPECT_FALSE(ParseSense(none.data(), 18));
}

}  // namespace
}  // namespace vorlane::answers
