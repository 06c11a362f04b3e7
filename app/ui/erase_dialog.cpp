/*
 * Builds the erase dialog: a speed row, a separator and three buttons. Quick and Full each end the
 * dialog with their own Result code, so exec() returns 1 for a quick erase, 2 for a full erase and
 * Rejected (0) for cancel. The caller maps these codes to an erase kind and reads speed() once the
 * dialog has closed.
 */
#include "erase_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "named_widget.h"
#include "speed_row.h"

namespace vorlane::app {

EraseDialog::EraseDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm9"));
    setWindowTitle(QStringLiteral("Очистка диска"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    cbSpeed_ = AddSpeedRow(this, layout, QStringLiteral("Скорость"));

    auto* bevel = NamedWidget<QFrame>(this, "Bevel1", QString());
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    layout->addWidget(bevel);

    auto* buttons = new QHBoxLayout;
    auto* quick = NamedWidget<QPushButton>(this, "Button1", QStringLiteral("Быстрая очистка"));
    quick->setText(QStringLiteral("Быстрая"));
    quick->setToolTip(QStringLiteral("Стирает только оглавление диска"));
    // Quick is the default button, so Enter picks the quick erase.
    quick->setDefault(true);
    auto* full = NamedWidget<QPushButton>(this, "Button2", QStringLiteral("Полная очистка"));
    full->setText(QStringLiteral("Полная"));
    full->setToolTip(QStringLiteral("Стирает весь диск; занимает столько же, сколько запись"));
    auto* cancel = NamedWidget<QPushButton>(this, "Button3", QStringLiteral("Отмена"));
    cancel->setText(QStringLiteral("Отмена"));
    buttons->addStretch(1);
    buttons->addWidget(quick);
    buttons->addWidget(full);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // done() ends exec() and makes the enum value its return value.
    connect(quick, &QPushButton::clicked, this, [this] { done(Quick); });
    connect(full, &QPushButton::clicked, this, [this] { done(Full); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The list is handed to SetSpeeds, the same helper the image dialog uses.
void EraseDialog::setSpeeds(const QStringList& speeds) {
    SetSpeeds(cbSpeed_, speeds);
}

// Returns the text shown in the combo, which is empty when the list is empty.
QString EraseDialog::speed() const {
    return cbSpeed_->currentText();
}

}  // namespace vorlane::app
