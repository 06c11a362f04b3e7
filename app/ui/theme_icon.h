// Icons of the desktop's theme, with the style's own where the theme has none.
#pragma once

#include <QApplication>
#include <QIcon>
#include <QStyle>

namespace vorlane::app {

inline QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QString::fromLatin1(name),
                            QApplication::style()->standardIcon(fallback));
}

}  // namespace vorlane::app
