/*
 * Turns a drive speed in kB/s into the "multiple X (grouped KB/s)" text, and a byte count into a
 * size text with a unit. The thousands separator and decimal point come from the current C locale,
 * with "," and "." used when the locale gives none.
 */
#include "recording/speed_text.h"

#include <fmt/format.h>

#include <clocale>
#include <cmath>

namespace vorlane {

namespace {
std::string LocaleThousands() {
    const lconv* lc = std::localeconv();
    // A null or empty separator, as the default C locale has, falls back to a comma.
    return lc && lc->thousands_sep && *lc->thousands_sep ? lc->thousands_sep : ",";
}
std::string LocaleDecimal() {
    const lconv* lc = std::localeconv();
    return lc && lc->decimal_point && *lc->decimal_point ? lc->decimal_point : ".";
}
}  // namespace

std::string GroupThousands(uint64_t value) {
    std::string digits = std::to_string(value), out;
    std::string sep = LocaleThousands();
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before each digit whose count of digits to its right is a multiple of
        // three: 1234567 has 7 digits, so separators go before indices 1 and 4, giving
        // "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += sep;
        out += digits[i];
    }
    return out;
}

std::string SpeedText(uint32_t speedKBs, bool dvd, bool spaceBeforeParen) {
    std::string multiple;
    if (dvd) {
        // fmt writes '.' whatever the locale, so the dot is swapped for the locale's decimal
        // point. Example: 3324 / 1385 gives "2.4".
        std::string t = fmt::format("{:.1f}", speedKBs / 1385.0);
        size_t dot = t.find('.');
        if (dot != std::string::npos) t.replace(dot, 1, LocaleDecimal());
        multiple = t;
    } else {
        // A CD multiple is a whole number: 7056 / 176.4 rounds to "40".
        multiple = fmt::format("{:.0f}", std::round(speedKBs / 176.4));
    }
    return multiple + "X" + (spaceBeforeParen ? " " : "") + "(" + GroupThousands(speedKBs) +
           " KB/s)";
}

}  // namespace vorlane

namespace vorlane {

std::string FormatSize(bool decimals, uint64_t bytes) {
    double v = static_cast<double>(bytes);
    std::string unit;
    if (bytes < 1024) return std::to_string(bytes) + " байт";
    unit = "KБ";
    v /= 1024;
    // Each step needs strictly more than 1024. 1572864 bytes gives 1536 KB, then 1.5 MB, shown as
    // "1.50 MБ". Exactly 1048576 bytes stays "1024.00 KБ".
    if (v > 1024) {
        unit = "MБ";
        v /= 1024;
    }
    if (v > 1024) {
        unit = "ГБ";
        v /= 1024;
    }
    std::string t = decimals ? fmt::format("{:.2f}", v) : fmt::format("{:.0f}", v);
    size_t dot = t.find('.');
    if (dot != std::string::npos) {
        const lconv* lc = std::localeconv();
        t.replace(dot, 1, lc && lc->decimal_point && *lc->decimal_point ? lc->decimal_point : ".");
    }
    return t + " " + unit;
}

}  // namespace vorlane
