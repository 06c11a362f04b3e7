/*
 * Turns command-line text and start arguments into parameter lists and recognises the burn-image
 * switch and a lone project file. HandOverParameters relies on BurnImageParameter to keep a
 * leading switch as text when its file follows, and turns every other entry into an absolute path.
 */
#include "command_line.h"

#include <QDir>

namespace vorlane::app {

QStringList SplitCommandLine(const QString& text) {
    QStringList out;
    const qsizetype n = text.size();
    qsizetype p = 0;
    while (p < n) {
        if (text[p] == u' ') {
            ++p;
            continue;
        }
        const bool quoted = text[p] == u'"';
        const qsizetype start = quoted ? p + 1 : p;
        // Example: a "b c" d gives a, b c and d; an unquoted token ends at the next blank, a
        // quoted one at the next quote, and p steps over that closing character.
        qsizetype end = text.indexOf(quoted ? u'"' : u' ', start);
        if (end < 0) end = n;
        // Two blanks in a row or an empty pair of quotes give end equal to start, so nothing is
        // added.
        if (end > start) out.append(text.mid(start, end - start));
        p = end + 1;
    }
    return out;
}

QStringList StartParameters(const QStringList& arguments) {
    QStringList out;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (!arguments[i].isEmpty()) out.append(arguments[i]);
    return out;
}

bool IsSingleProjectFile(const QStringList& params) {
    return params.size() == 1 &&
           params.front().endsWith(QStringLiteral(".vlp"), Qt::CaseInsensitive);
}

QString BurnImageParameter(const QStringList& params) {
    if (params.size() < 2 || params.front() != QLatin1String(kBurnImageSwitch)) return {};
    return params[1];
}

bool LacksBurnImageFile(const QStringList& params) {
    return params.size() == 1 && params.front() == QLatin1String(kBurnImageSwitch);
}

QStringList HandOverParameters(const QStringList& params, const QString& folder) {
    const QDir base(folder);
    QStringList out;
    for (qsizetype i = 0; i < params.size(); ++i) {
        // Only index 0 can stay as it is, and only when the switch is followed by its file.
        const bool isSwitch = i == 0 && !BurnImageParameter(params).isEmpty();
        out << (isSwitch ? params[i] : QDir::cleanPath(base.absoluteFilePath(params[i])));
    }
    return out;
}

}  // namespace vorlane::app
