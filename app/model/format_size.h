// Size texts with the units "байт", "KБ", "MБ" and "ГБ".
#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>

namespace vorlane::app {

// With decimals: two digits after the locale's decimal separator (never for
// bytes). 1536 bytes read "1.50 KБ", 1048576 bytes "1024.00 KБ".
QString FormatSize(bool decimals, int64_t bytes, const QLocale& locale = QLocale());

}  // namespace vorlane::app
