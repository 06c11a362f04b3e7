/*
 * Builds the image-recording dialog: a framed panel holding the image's label and a speed row,
 * plus Record and Cancel buttons wired to accept and reject. The caller sets the speeds and the
 * image path before exec(), then reads speed() once the dialog is accepted. setImageFile places
 * the path inside a fixed phrase in Label2, and imageText returns that whole phrase, not the bare
 * path.
 */
#include "image_burn_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "named_widget.h"
#include "speed_row.h"

namespace vorlane::app {

ImageBurnDialog::ImageBurnDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm6"));
    setWindowTitle(QStringLiteral("Запись ISO-образа"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* panel = NamedWidget<QFrame>(this, "Panel1", QString());
    panel->setFrameShape(QFrame::StyledPanel);
    auto* panelLayout = new QVBoxLayout(panel);
    Label2_ = NamedWidget<QLabel>(panel, "Label2", QStringLiteral("Файл образа"));
    // The path is shown as it is, never as markup.
    Label2_->setTextFormat(Qt::PlainText);
    // Long paths wrap onto new lines instead of widening the dialog.
    Label2_->setWordWrap(true);
    panelLayout->addWidget(Label2_);
    auto* shape = NamedWidget<QFrame>(panel, "Shape2", QString());
    shape->setFrameShape(QFrame::HLine);
    shape->setFrameShadow(QFrame::Sunken);
    panelLayout->addWidget(shape);
    cbSpeed_ = AddSpeedRow(panel, panelLayout, QStringLiteral("Скорость записи"));
    layout->addWidget(panel);

    auto* buttons = new QHBoxLayout;
    auto* burn = NamedWidget<QPushButton>(this, "Button1", QStringLiteral("Записать"));
    burn->setText(QStringLiteral("Записать"));
    // Record is the default button, so Enter starts the recording.
    burn->setDefault(true);
    auto* cancel = NamedWidget<QPushButton>(this, "Button2", QStringLiteral("Отмена"));
    cancel->setText(QStringLiteral("Отмена"));
    buttons->addStretch(1);
    buttons->addWidget(burn);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(burn, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void ImageBurnDialog::setSpeeds(const QStringList& speeds) {
    SetSpeeds(cbSpeed_, speeds);
}

QString ImageBurnDialog::speed() const {
    return cbSpeed_->currentText();
}

void ImageBurnDialog::setImageFile(const QString& path) {
    // The path goes in unescaped between quotes. For example, "/tmp/a.iso" becomes Запись из
    // "/tmp/a.iso", and the plain-text format keeps its characters from being read as markup.
    Label2_->setText(QStringLiteral("Запись из \"") + path + QStringLiteral("\""));
}

// Returns the full label text, including the phrase and the quotes.
QString ImageBurnDialog::imageText() const {
    return Label2_->text();
}

}  // namespace vorlane::app
