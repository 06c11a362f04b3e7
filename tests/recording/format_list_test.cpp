/*
 * Checks that each format-list builder produces exactly its expected bytes, one case per kind of
 * disc and format.
 */
#include "recording/format_list.h"

#include <gtest/gtest.h>

using namespace vorlane;

TEST(FormatLists, BytesOfEveryList) {
    struct Case {
        const char* what;
        FormatUnitList list, bytes;
    } cases[] = {
        {"DVD+RW basic format",
         DvdPlusRwBasicFormat(),
         {0, 0x82, 0, 8, 0x00, 0x23, 0x05, 0x40, 0x98, 0, 0, 0}},
        {"DVD-RAM full format",
         DvdRamFullFormat(),
         {0, 0x82, 0, 8, 0x00, 0x22, 0x21, 0x20, 0x00, 0, 0x08, 0}},
        {"DVD-RW sequential quick",
         DvdRwSequentialQuickFormat(),
         {0, 0xA2, 0, 8, 0, 0, 0x03, 0xE8, 0x54, 0, 0, 16}},
        {"DVD-RW quick grow", DvdRwQuickGrow(), {0, 0x82, 0, 8, 0, 0, 0, 0, 0x4C, 0, 0, 16}},
        {"DVD-RW fallback",
         DvdRwQuickFormatFallback(),
         {0, 0x82, 0, 8, 0, 0, 0, 0, 0x54, 0, 0, 16}},
    };
    // Compared byte for byte, so any change to a single field of a list fails its case by name.
    for (const auto& c : cases) EXPECT_EQ(c.list, c.bytes) << c.what;
}
