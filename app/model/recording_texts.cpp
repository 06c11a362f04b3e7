/*
 * Converts between drive speeds in kB/s and the "NX " texts of the speed list, and builds the
 * remaining-time and title texts shown while an operation runs.
 */
#include "recording_texts.h"

#include <QLocale>
#include <cmath>

#include "recording/burner.h"

namespace vorlane::app {

QString SpeedTextOf(uint32_t kbs, uint16_t discType) {
    const QLocale c = QLocale::c();
    // A CD gets a whole multiple: 7056 / 176.4 = 40 gives "40X "; other discs get one decimal:
    // 3324 / 1385 = 2.4 gives "2.4X ".
    if (IsCdType(discType)) return c.toString(std::lround(kbs / 176.4)) + QStringLiteral("X ");
    return c.toString(kbs / 1385.0, 'f', 1) + QStringLiteral("X ");
}

uint16_t SpeedFromText(const QString& text, uint16_t discType) {
    const QString number = text.left(text.indexOf(u'X')).trimmed();
    bool ok = false;
    double v = QLocale().toDouble(number, &ok);
    if (!ok) v = QLocale::c().toDouble(number, &ok);
    if (!ok || !std::isfinite(v) || v <= 0) return 0;
    // Example: "40X " for a CD gives 40 × 177 = 7080; results are capped at 65535.
    const double kbs = std::round(v * (IsCdType(discType) ? 177 : 1385));
    return kbs >= 65535 ? 65535 : static_cast<uint16_t>(kbs);
}

QStringList FillSpeedList(TOmbraBurner& burner) {
    const uint16_t type = burner.GetDiscType();
    const int step = IsCdType(type) ? 176 : 700;
    QStringList list;
    // Each speed is set and then read back, so the list holds the speeds the drive settles on,
    // each text once.
    for (int v = burner.GetMaxWriteSpeed(); v > 0; v -= step) {
        burner.SetWriteSpeed(static_cast<uint16_t>(v));
        const QString text = SpeedTextOf(burner.GetCurrentWriteSpeed(), type);
        if (!list.contains(text)) list.append(text);
    }
    return list;
}

QString RemainingTimeText(int tag, int64_t maximum, int64_t progress, int multiple) {
    if (tag == 5 || multiple <= 0) return {};
    // Example: 270000 sectors left at multiple 4 gives 270000 / 75 / 4 / 60 = 15, plus 0.75 =
    // 15.75, rounded up to 16 minutes.
    const double minutes = std::ceil(double(maximum - progress) / 75.0 / multiple / 60.0 + 0.75);
    return QStringLiteral("Осталось: %1 мин").arg(static_cast<qint64>(minutes));
}

QString ProgressTitle(int64_t progress, int64_t maximum) {
    // A maximum of 0 or less gives 0% and so avoids a division by zero.
    const int64_t percent = maximum > 0 ? progress * 100 / maximum : 0;
    return QStringLiteral("%1% - Vorlane").arg(percent);
}

}  // namespace vorlane::app
