#include "erase_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "named_widget.h"

namespace vorlane::app {

EraseDialog::EraseDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm9"));
    setWindowTitle(QStringLiteral("Очистка диска"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* speedRow = new QHBoxLayout;
    auto* label = NamedWidget<QLabel>(this, "Label1", QString());
    label->setText(QStringLiteral("Скорость:"));
    cbSpeed_ = NamedWidget<QComboBox>(this, "cbSpeed", QStringLiteral("Скорость очистки"));
    label->setBuddy(cbSpeed_);
    speedRow->addWidget(label);
    speedRow->addWidget(cbSpeed_, 1);
    layout->addLayout(speedRow);

    auto* bevel = NamedWidget<QFrame>(this, "Bevel1", QString());
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    layout->addWidget(bevel);

    auto* buttons = new QHBoxLayout;
    auto* quick = NamedWidget<QPushButton>(this, "Button1", QStringLiteral("Быстрая очистка"));
    quick->setText(QStringLiteral("Быстрая"));
    quick->setToolTip(QStringLiteral("Стирает только оглавление диска"));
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

    connect(quick, &QPushButton::clicked, this, [this] { done(Quick); });
    connect(full, &QPushButton::clicked, this, [this] { done(Full); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void EraseDialog::setSpeeds(const QStringList& speeds) {
    cbSpeed_->clear();
    cbSpeed_->addItems(speeds);
    cbSpeed_->setCurrentIndex(speeds.isEmpty() ? -1 : 0);
}

QString EraseDialog::speed() const {
    return cbSpeed_->currentText();
}

}  // namespace vorlane::app
