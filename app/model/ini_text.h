// Reading and updating INI-style text (settings files, desktop entries):
// "[Section]" headers, "key = value" lines, ';' and '#' comments.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace vorlane::app {

// The value of `key` in `section` (both compared without regard to ASCII case),
// blanks around it removed; the first occurrence counts. Empty and *found false
// when absent.
QString IniLookup(const QString& text, const QString& section, const QString& key,
                  bool* found = nullptr);

// `text` with the keys of `section` set to the given values: keys present keep
// their place, missing ones are added at the end of the section, a missing
// section is appended. Every other line stays as it was. Lines end in LF.
QString IniUpdate(const QString& text, const QString& section,
                  const QList<QPair<QString, QString>>& values);

}  // namespace vorlane::app
