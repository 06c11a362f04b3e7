/*
 * Handles INI text as a list of lines. Lines normalises line endings, SectionOf and SplitKeyLine
 * classify each trimmed line, and IniLookup and IniUpdate walk the lines while tracking whether
 * they are inside the wanted section. Names compare without regard to case; IniUpdate rewrites
 * only matching key lines and joins every other line back unchanged.
 */
#include "ini_text.h"

#include <QStringList>

namespace vorlane::app {

namespace {

// The section name of a header line, or a null string for any other line.
QString SectionOf(const QString& trimmed) {
    if (!trimmed.startsWith(u'[')) return {};
    const qsizetype close = trimmed.indexOf(u']');
    if (close < 0) return {};
    // "[ Main ] x" gives "Main". "[]" gives an empty but non-null name, so it still counts as a
    // header.
    return trimmed.mid(1, close - 1).trimmed();
}

bool IsComment(const QString& trimmed) {
    return trimmed.startsWith(u';') || trimmed.startsWith(u'#');
}

// Splits a "key = value" line; false for lines without '='.
bool SplitKeyLine(const QString& trimmed, QString& key, QString& value) {
    if (IsComment(trimmed)) return false;
    const qsizetype eq = trimmed.indexOf(u'=');
    // An index of 0 rejects a line that starts with '=', which has no key.
    if (eq <= 0) return false;
    key = trimmed.left(eq).trimmed();
    value = trimmed.mid(eq + 1).trimmed();
    return true;
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QStringList Lines(const QString& text) {
    QStringList lines = text.split(u'\n');
    // All carriage returns before a line feed go, so that a rewritten file
    // reads as the same lines again.
    for (QString& line : lines)
        while (line.endsWith(u'\r')) line.chop(1);
    // A trailing newline leaves one empty last element. It is dropped so that join plus the final
    // '\n' do not add a blank line on each rewrite.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

}  // namespace

QString IniLookup(const QString& text, const QString& section, const QString& key, bool* found) {
    if (found) *found = false;
    bool inSection = false;
    for (const QString& line : Lines(text)) {
        const QString trimmed = line.trimmed();
        const QString name = SectionOf(trimmed);
        if (!name.isNull()) {
            // A later header with the same name enters the section again, so every occurrence of
            // the section is searched.
            inSection = SameName(name, section);
            continue;
        }
        QString k, v;
        if (inSection && SplitKeyLine(trimmed, k, v) && SameName(k, key)) {
            if (found) *found = true;
            return v;
        }
    }
    return {};
}

QString IniUpdate(const QString& text, const QString& section,
                  const QList<QPair<QString, QString>>& values) {
    QStringList lines = Lines(text);
    QList<bool> written(values.size(), false);
    qsizetype sectionEnd = -1;  // index after the last line that belongs to the section
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        const QString name = SectionOf(trimmed);
        if (!name.isNull()) {
            // Only the first header of the section counts; later repeats are treated as other
            // sections.
            inSection = SameName(name, section) && sectionEnd < 0;
            if (inSection) sectionEnd = i + 1;
            continue;
        }
        if (!inSection) continue;
        // Blank lines do not extend the section, so added keys land before the blank lines that
        // separate it from the next header.
        if (!trimmed.isEmpty()) sectionEnd = i + 1;
        QString k, v;
        if (!SplitKeyLine(trimmed, k, v)) continue;
        for (qsizetype j = 0; j < values.size(); ++j) {
            // Each value replaces the first unwritten line with a matching key. For values {a=1}
            // and text "a=0" then "a=5", the result is "a=1" then "a=5".
            if (!written[j] && SameName(k, values[j].first)) {
                lines[i] = values[j].first + u'=' + values[j].second;
                written[j] = true;
                break;
            }
        }
    }
    QStringList added;
    for (qsizetype j = 0; j < values.size(); ++j)
        if (!written[j]) added << values[j].first + u'=' + values[j].second;
    if (sectionEnd < 0) {
        // A blank line separates the appended section from preceding text that does not already
        // end blank.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
        lines << u'[' + section + u']';
        lines << added;
    } else {
        for (qsizetype j = 0; j < added.size(); ++j) lines.insert(sectionEnd + j, added[j]);
    }
    return lines.join(u'\n') + u'\n';
}

}  // namespace vorlane::app
