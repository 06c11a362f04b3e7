/*
 * Formats a byte count as plain bytes below 1024; otherwise it divides by 1024 while the value
 * exceeds 1024, up to gigabytes.
 */
#include "format_size.h"

namespace vorlane::app {

QString FormatSize(bool decimals, int64_t bytes, const QLocale& locale) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" байт");
    // K and M are Latin letters, Б and Г Cyrillic.
    QString unit = QStringLiteral("KБ");
    double value = static_cast<double>(bytes) / 1024;
    // 5242880 bytes give 5120 KБ, which is over 1024, so the result is "5.00 MБ". A value of
    // exactly 1024 stays in the smaller unit.
    if (value > 1024) {
        unit = QStringLiteral("MБ");
        value /= 1024;
        if (value > 1024) {
            unit = QStringLiteral("ГБ");
            value /= 1024;
        }
    }
    QLocale plain = locale;
    // Group separators are dropped, so sizes never show a thousands mark.
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(value, 'f', decimals ? 2 : 0) + u' ' + unit;
}

}  // namespace vorlane::app
