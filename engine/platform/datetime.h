// TDateTime (days since 30 December 1899), DOS date/time packing, time zone.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/types.h"

namespace vorlane {

struct DateParts {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, millisecond = 0;
};

TDateTime EncodeDateTime(const DateParts& p);
DateParts DecodeDateTime(TDateTime t);
// The current local time.
TDateTime Now();
// Seconds since the epoch to local time.
TDateTime UnixToLocalDateTime(time_t t);

// A date as the interface writes it, day first: "13.12.2026"; with the time
// of day: "13.12.2026 14:05". The same whatever the system's locale.
std::string DateText(const DateParts& p);
std::string DateTimeText(const DateParts& p);
// Today's date as a new project's disc is named: "13.12.2026".
std::string DefaultVolumeLabel();

// DOS date and time: date in the high 16 bits, time in the low 16 bits.
uint32_t DateTimeToFileDate(TDateTime t);
// False when the packed value is no valid date.
bool FileDateToDateTime(uint32_t fileDate, TDateTime& out);

// Minutes to add to local standard time to get UTC (daylight saving not counted).
int TimeZoneBiasMinutes();

}  // namespace vorlane
