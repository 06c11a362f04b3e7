// Texts of the recording: the speed list and its choices, the remaining time
// and the percentage in the application's title.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace vorlane {
class TOmbraBurner;
}

namespace vorlane::app {

// "40X " for a CD (disc type below 4: a whole multiple of 176.4 kB/s), "2.4X "
// for other discs (one decimal, multiples of 1385 kB/s).
QString SpeedTextOf(uint32_t kbs, uint16_t discType);

// The speed a text of the list asks for in kB/s: the number before the first
// "X" (the locale's decimal separator, or a point), times 177 for a CD or 1385
// otherwise, rounded. 0 when the text holds no number.
uint16_t SpeedFromText(const QString& text, uint16_t discType);

// FillSpeedList: tries the drive's speeds from its maximum down in steps of
// 176 (CD) or 700 kB/s and lists each speed the drive settles on once, the
// highest first. The drive is left at the last speed tried.
QStringList FillSpeedList(TOmbraBurner& burner);

// The dialog's remaining time: "Осталось: N мин" from the sectors left at
// `multiple` times 75 sectors a second, rounded up generously; empty for an
// image file (tag 5) or an unknown multiple.
QString RemainingTimeText(int tag, int64_t maximum, int64_t progress, int multiple);

// The application's title while an operation runs: "24% - Vorlane".
QString ProgressTitle(int64_t progress, int64_t maximum);

}  // namespace vorlane::app
