/*
 * Renders a ContentReport as a one-line summary and as a capped list of what differs, with every
 * path and reason passed through ShownPath.
 */
#include "content_texts.h"

#include <QStringList>

#include "recording/content_check.h"

namespace vorlane::app {

namespace {

QString Shown(const std::string& path) {
    return QString::fromStdString(ShownPath(path));
}

}  // namespace

QString ContentSummary(const ContentReport& r) {
    // The summary follows a fixed order: a read error first, then a stop by the user, then a pass,
    // then the counts.
    if (!r.Error.empty()) return QString::fromStdString(r.Error);
    if (r.Stopped) return QStringLiteral("Сравнение с исходными файлами остановлено пользователем");
    if (r.Passed())
        return QStringLiteral("Содержимое диска совпадает с исходными файлами (файлов: %1).")
            .arg(r.Matched);
    return QStringLiteral(
               "Содержимое диска отличается от исходных файлов: совпало файлов %1, "
               "отличается %2, нет на диске %3, лишних на диске %4.")
        .arg(r.Matched)
        .arg(r.Differing.size())
        .arg(r.NotOnDisc.size())
        .arg(r.NotInSources.size());
}

QString ContentDetails(const ContentReport& r, int maxLines) {
    QStringList lines;
    for (const auto& d : r.Differing)
        lines << Shown(d.DiscPath) + QStringLiteral(": ") + Shown(d.Reason);
    for (const auto& p : r.NotOnDisc) lines << QStringLiteral("Нет на диске: ") + Shown(p);
    for (const auto& p : r.NotInSources)
        lines << QStringLiteral("На диске, но не в источниках: ") + Shown(p);
    // Example with maxLines 20 and 25 lines: the first 20 stay and a 21st line says 5 more; with
    // 20 lines or fewer nothing is cut.
    const qsizetype more = lines.size() - maxLines;
    if (more > 0) {
        lines.resize(maxLines);
        lines << QStringLiteral("... и ещё %1").arg(more);
    }
    return lines.join(u'\n');
}

}  // namespace vorlane::app
