/*
 * Builds the shared speed row: a caption plus a list. The given text serves as the accessible name
 * of both, and the list is the caption's buddy. SetSpeeds refills the list, choosing the first
 * entry, or none when there are no entries.
 */
#include "speed_row.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

#include "named_widget.h"

namespace vorlane::app {

QComboBox* AddSpeedRow(QWidget* parent, QBoxLayout* layout, const QString& text, QLabel** label) {
    auto* row = new QHBoxLayout;
    auto* caption = NamedWidget<QLabel>(parent, "Label1", text);
    // The visible caption gets a trailing colon; the accessible names keep the bare text.
    caption->setText(text + u':');
    auto* list = NamedWidget<QComboBox>(parent, "cbSpeed", text);
    caption->setBuddy(list);
    row->addWidget(caption);
    row->addWidget(list, 1);
    layout->addLayout(row);
    if (label) *label = caption;
    return list;
}

void SetSpeeds(QComboBox* list, const QStringList& speeds) {
    list->clear();
    list->addItems(speeds);
    // An empty list gets index -1, so no speed appears chosen.
    list->setCurrentIndex(speeds.isEmpty() ? -1 : 0);
}

}  // namespace vorlane::app
