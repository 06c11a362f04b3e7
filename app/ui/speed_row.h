// The speed row the recording, erase and image dialogs share: Label1 with its
// text and cbSpeed, the list the drive offered with the first speed chosen.
#pragma once

#include <QStringList>

class QBoxLayout;
class QComboBox;
class QLabel;
class QWidget;

namespace vorlane::app {

// Adds the row to `layout`; `label` receives Label1 when asked for.
QComboBox* AddSpeedRow(QWidget* parent, QBoxLayout* layout, const QString& text,
                       QLabel** label = nullptr);
// Fills the list; the first speed is chosen.
void SetSpeeds(QComboBox* list, const QStringList& speeds);

}  // namespace vorlane::app
