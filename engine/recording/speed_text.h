// Speed texts of the log lines: "40X (7,056 KB/s)", "2.4X (3,324 KB/s)".
#pragma once

#include <cstdint>
#include <string>

namespace vorlane {

// speedKBs in kB/s; dvd selects the DVD divisor (1385) and one decimal.
// spaceBeforeParen: the recording line writes "X (", the erase line "X(".
std::string SpeedText(uint32_t speedKBs, bool dvd, bool spaceBeforeParen = true);
// Thousands grouped with the locale's separator.
std::string GroupThousands(uint64_t value);

}  // namespace vorlane

namespace vorlane {
// Size texts: "0 байт", "1.50 KБ", "700.00 MБ" (decimals) or "700 MБ".
std::string FormatSize(bool decimals, uint64_t bytes);
}  // namespace vorlane
