/*
 * Builds the settings dialog: three volume identifier fields with length limits, a read retry
 * count and two check boxes. setSettings copies a Settings into the widgets, and applyTo copies
 * them back. cSendTo_ is in neither of them; it acts at once through cSendToClick, which writes or
 * removes the file manager menu entries.
 */
#include "settings_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "send_to.h"

namespace vorlane::app {

namespace {

template <class W>
W* Named(W* widget, const char* objectName, const QString& accessibleName) {
    widget->setObjectName(QLatin1String(objectName));
    widget->setAccessibleName(accessibleName);
    return widget;
}

QLineEdit* IdentifierEdit(const char* objectName, const QString& accessibleName, int width) {
    auto* edit = Named(new QLineEdit, objectName, accessibleName);
    // setMaxLength stops typing at width characters, and the description gives the same limit to
    // accessibility users.
    edit->setMaxLength(width);
    edit->setAccessibleDescription(QStringLiteral("Не более %1 знаков").arg(width));
    return edit;
}

}  // namespace

SettingsDialog::SettingsDialog(const QString& programPath, QWidget* parent)
    : QDialog(parent), programPath_(programPath) {
    setObjectName(QStringLiteral("TForm8"));
    setWindowTitle(QStringLiteral("Настройки"));
    setAccessibleName(windowTitle());

    ePreparer_ =
        IdentifierEdit("ePreparer", QStringLiteral("Подготовитель данных"), kPreparerLength);
    ePublisher_ = IdentifierEdit("ePublisher", QStringLiteral("Издатель"), kPublisherLength);
    eCopyright_ =
        IdentifierEdit("eCopyright", QStringLiteral("Файл авторских прав"), kCopyrightLength);
    SpinEdit1_ = Named(new QSpinBox, "SpinEdit1",
                       QStringLiteral("Число повторов чтения сбойного сектора при проверке"));
    // The spin box keeps the count between kReadRetryMin and kReadRetryMax, so applyTo only ever
    // stores values in that range.
    SpinEdit1_->setRange(kReadRetryMin, kReadRetryMax);
    cSendTo_ =
        Named(new QCheckBox(
                  QStringLiteral("Пункт «Записать на диск (Vorlane)» в меню файловых менеджеров")),
              "cSendTo", QStringLiteral("Пункт «Записать на диск» в меню файловых менеджеров"));
    cFollowLinks_ = Named(
        new QCheckBox(QStringLiteral(
            "Записывать вместо символических ссылок файлы и папки, на которые они указывают")),
        "cFollowLinks", QStringLiteral("Следовать символическим ссылкам"));
    Button1_ = Named(new QPushButton(QStringLiteral("OK")), "Button1", QStringLiteral("Закрыть"));
    // As the default button, it closes the dialog with accept when Enter is pressed in a field.
    Button1_->setDefault(true);

    const auto label = [](const char* objectName, const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text);
        l->setObjectName(QLatin1String(objectName));
        // The buddy, together with the "&" in each text, makes Alt plus that letter jump to the
        // matching field.
        l->setBuddy(buddy);
        return l;
    };
    auto* Label6 = new QLabel(QStringLiteral("Идентификаторы, записываемые в том:"));
    Label6->setObjectName(QStringLiteral("Label6"));
    auto* form = new QFormLayout;
    form->addRow(label("Label1", QStringLiteral("&Подготовитель:"), ePreparer_), ePreparer_);
    form->addRow(label("Label2", QStringLiteral("&Издатель:"), ePublisher_), ePublisher_);
    form->addRow(label("Label4", QStringLiteral("&Файл авторских прав:"), eCopyright_),
                 eCopyright_);
    auto* Bevel1 = new QFrame;
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    auto* retry = new QFormLayout;
    retry->addRow(label("Label5", QStringLiteral("&Повторов чтения при проверке:"), SpinEdit1_),
                  SpinEdit1_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label6);
    layout->addLayout(form);
    layout->addWidget(Bevel1);
    layout->addLayout(retry);
    layout->addWidget(cFollowLinks_);
    layout->addWidget(cSendTo_);
    layout->addLayout(buttons);
    setMinimumWidth(480);

    // toggled also fires on setChecked called from code, which is why cSendToClick uses a blocker.
    connect(cSendTo_, &QCheckBox::toggled, this, &SettingsDialog::cSendToClick);
    // This is the only close button, and nothing is validated before accept.
    connect(Button1_, &QPushButton::clicked, this, &QDialog::accept);
}

void SettingsDialog::setSettings(const Settings& s) {
    ePreparer_->setText(s.Preparer);
    ePublisher_->setText(s.Publisher);
    eCopyright_->setText(s.Copyright);
    SpinEdit1_->setValue(s.ReadRetry);
    cFollowLinks_->setChecked(s.FollowLinks);
}

void SettingsDialog::applyTo(Settings& s) const {
    s.Preparer = ePreparer_->text();
    s.Publisher = ePublisher_->text();
    s.Copyright = eCopyright_->text();
    s.ReadRetry = SpinEdit1_->value();
    s.FollowLinks = cFollowLinks_->isChecked();
}

void SettingsDialog::cSendToClick(bool checked) {
    // A true return keeps the box as clicked.
    if (CreateSendTo(checked, programPath_)) return;
    // The box shows what is there when the entries could not all be written or removed.
    const QSignalBlocker block(cSendTo_);
    // The box shows whatever CheckSendTo finds, with any state other than Absent counting as
    // present. The blocker keeps this setChecked from calling cSendToClick again.
    cSendTo_->setChecked(CheckSendTo(programPath_) != SendToState::Absent);
}

}  // namespace vorlane::app
