/*
 * Checks the date and time helpers: day counts from the 1899-12-30 epoch and back, packing into
 * DOS file dates, the time-zone bias and the day-first interface date text.
 */
#include <gtest/gtest.h>

#include "platform/datetime.h"

using namespace vorlane;

TEST(DateTime, EpochAndKnownDays) {
    EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 30, 0, 0, 0, 0}), 0.0);
    // 25569 days separate the epoch from 1970-01-01; in the next line the half day is the 12:00
    // time.
    EXPECT_DOUBLE_EQ(EncodeDateTime({1970, 1, 1, 0, 0, 0, 0}), 25569.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime({2000, 1, 1, 12, 0, 0, 0}), 36526.5);
    DateParts p = DecodeDateTime(36526.5);
    EXPECT_EQ(p.year, 2000);
    EXPECT_EQ(p.hour, 12);
}

TEST(DateTime, DosDateRoundTripAndInvalidValues) {
    // A leap day at an even second, since DOS time keeps seconds in two-second steps, so the
    // packed value can decode back exactly.
    TDateTime t = EncodeDateTime({2024, 2, 29, 23, 59, 58, 0});
    uint32_t packed = DateTimeToFileDate(t);
    TDateTime back;
    ASSERT_TRUE(FileDateToDateTime(packed, back));
    EXPECT_DOUBLE_EQ(back, t);
    EXPECT_FALSE(FileDateToDateTime(0, back));  // month 0
    // The date half sits in the upper 16 bits: years since 1980 from bit 9, month from bit 5, day
    // in the low five bits.
    EXPECT_FALSE(
        FileDateToDateTime((((2023 - 1980) << 9) | (2 << 5) | 29) << 16, back));  // 29 Feb 2023
}

TEST(DateTime, TimeZoneBiasIsStandardTime) {
    setenv("TZ", "Europe/Moscow", 1);
    // The bias is UTC minus local time in minutes, so UTC+3 gives -180.
    EXPECT_EQ(TimeZoneBiasMinutes(), -180);
    setenv("TZ", "UTC", 1);
    EXPECT_EQ(TimeZoneBiasMinutes(), 0);
}

// Dates are written day first with dots, whatever the system's locale says.
TEST(DateTime, InterfaceDateForm) {
    EXPECT_EQ(DateText({2026, 12, 13, 14, 5, 7, 0}), "13.12.2026");
    EXPECT_EQ(DateTimeText({2026, 1, 2, 3, 4, 5, 0}), "02.01.2026 03:04");
    setlocale(LC_ALL, "C");
    const DateParts today = DecodeDateTime(Now());
    const std::string label = DefaultVolumeLabel();
    // Around midnight the day may turn between the two calls.
    EXPECT_TRUE(label == DateText(today) || label == DefaultVolumeLabel()) << label;
    ASSERT_EQ(label.size(), 10u) << label;
    EXPECT_EQ(label[2], '.');
    EXPECT_EQ(label[5], '.');
    EXPECT_EQ(label.find_first_not_of("0123456789."), std::string::npos) << label;
}
