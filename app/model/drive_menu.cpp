#include "drive_menu.h"

#include <QRegularExpression>

namespace vorlane::app {

QString DriveCaption(const QString& deviceLine) {
    const qsizetype comma = deviceLine.indexOf(u',');
    QString caption = comma < 0 ? deviceLine : deviceLine.mid(comma + 1);
    static const QRegularExpression blanks(QStringLiteral(" {2,}"));
    return caption.replace(blanks, QStringLiteral(" "));
}

bool DriveCanWrite(uint32_t capabilities) {
    return (capabilities & (0x00000200u | 0x00001000u | 0x00004000u)) != 0;
}

}  // namespace vorlane::app
