// Widgets made with the object name tests and the layout refer to, and the
// accessible name screen readers announce.
#pragma once

#include <QString>
#include <QWidget>

namespace vorlane::app {

template <class W>
W* NamedWidget(QWidget* parent, const char* name, const QString& accessible) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setAccessibleName(accessible);
    return w;
}

}  // namespace vorlane::app
