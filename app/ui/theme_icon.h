// Icons of the desktop's theme, with the program's own or the style's where
// the theme has none.
#pragma once

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QStyle>

namespace vorlane::app {

inline QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QString::fromLatin1(name),
                            QApplication::style()->standardIcon(fallback));
}

// The icon the program ships under a theme name (":/icons/NAME.svg"); null
// when it ships none.
inline QIcon BundledIcon(const QString& name) {
    const QString file = QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
    return QFile::exists(file) ? QIcon(file) : QIcon();
}

// The theme's icon of this name, else the program's own.
inline QIcon ThemeIcon(const QString& name) {
    return QIcon::fromTheme(name, BundledIcon(name));
}

}  // namespace vorlane::app
