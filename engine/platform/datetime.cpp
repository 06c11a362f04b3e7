/*
 * Converts between TDateTime, which is days from 1899-12-30 plus the time of day as a fraction,
 * and calendar fields, using integer arithmetic over 400-year eras. On top of this sit local-time
 * readings, day-first text, DOS packed date and time, and the zone bias.
 */
#include "platform/datetime.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace vorlane {

namespace {

// Days from 1899-12-30 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
    // Years are counted from March so that the leap day ends the year, and January and February
    // count in the previous year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y becomes 1969, giving era 4, yoe 369, doy 306 and doe 135080, and 4*146097
    // + 135080 = 719468, so the result is 25569.
    return era * 146097 + doe - 719468 + 25569;  // 25569: days 1899-12-30 .. 1970-01-01
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    // Undoes the offsets of DaysFromCivil so that z counts days from 0000-03-01, and the yoe step
    // drops an era's leap days before dividing by 365.
    z += 719468 - 25569;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

TDateTime EncodeDateTime(const DateParts& p) {
    double days = static_cast<double>(DaysFromCivil(p.year, p.month, p.day));
    double frac =
        (p.hour * 3600000.0 + p.minute * 60000.0 + p.second * 1000.0 + p.millisecond) / 86400000.0;
    return days + frac;
}

DateParts DecodeDateTime(TDateTime t) {
    DateParts p;
    // Work in whole milliseconds to avoid 59.9999 s.
    int64_t ms = static_cast<int64_t>(std::llround(t * 86400000.0));
    // Floor division keeps rest in 0..86399999 before the epoch: t = -0.25 gives ms -21600000,
    // days -1 and rest 64800000, which is 18:00.
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    int64_t rest = ms - days * 86400000;
    CivilFromDays(days, p.year, p.month, p.day);
    p.hour = static_cast<int>(rest / 3600000);
    p.minute = static_cast<int>(rest / 60000 % 60);
    p.second = static_cast<int>(rest / 1000 % 60);
    p.millisecond = static_cast<int>(rest % 1000);
    return p;
}

TDateTime UnixToLocalDateTime(time_t t) {
    struct tm lt {};
    localtime_r(&t, &lt);
    return EncodeDateTime(
        {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, 0});
}

TDateTime Now() {
    using namespace std::chrono;
    auto now = system_clock::now();
    time_t secs = system_clock::to_time_t(now);
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    struct tm lt {};
    localtime_r(&secs, &lt);
    return EncodeDateTime(
        {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, ms});
}

std::string DateText(const DateParts& p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", p.day, p.month, p.year);
    return buf;
}

std::string DateTimeText(const DateParts& p) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " %02d:%02d", p.hour, p.minute);
    return DateText(p) + buf;
}

std::string DefaultVolumeLabel() {
    return DateText(DecodeDateTime(Now()));
}

uint32_t DateTimeToFileDate(TDateTime t) {
    DateParts p = DecodeDateTime(t);
    // The year is stored as a 7-bit offset from 1980, so only 1980 to 2107 fit, and other years
    // give 0.
    if (p.year < 1980 || p.year > 2107) return 0;
    uint32_t date = static_cast<uint32_t>(((p.year - 1980) << 9) | (p.month << 5) | p.day);
    // Seconds are kept in 2-second steps: 14:05:31 packs to (14<<11)|(5<<5)|15 = 28847.
    uint32_t time = static_cast<uint32_t>((p.hour << 11) | (p.minute << 5) | (p.second / 2));
    return (date << 16) | time;
}

bool FileDateToDateTime(uint32_t fileDate, TDateTime& out) {
    uint32_t date = fileDate >> 16, time = fileDate & 0xFFFF;
    int year = static_cast<int>(date >> 9) + 1980, month = (date >> 5) & 15, day = date & 31;
    int hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > mdays[month - 1]) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    out = EncodeDateTime({year, month, day, hour, minute, second, 0});
    return true;
}

int TimeZoneBiasMinutes() {
    // tzset fills timezone from TZ before it is read; for UTC+3, timezone is -10800, giving -180.
    tzset();
    // glibc's `timezone`: seconds west of UTC of local standard time.
    return static_cast<int>(timezone / 60);
}

}  // namespace vorlane
