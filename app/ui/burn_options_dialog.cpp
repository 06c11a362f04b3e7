/*
 * Builds the recording-options dialog and moves values between its controls and a BurnOptions
 * record. load() fills the controls and then runs cBootClick, so that the boot-source panel and
 * the file row match the checks it has just set. store() reads the controls back and takes the
 * boot image's full path from Edit1's tooltip, because the field itself shows only the file name.
 * The advanced panel (Panel20) starts hidden, and the two tool buttons, one visible at a time,
 * toggle it. showEvent opens the panel when a loaded option is not at its default, and Button1
 * picks the boot image and remembers its folder in lastFolder.
 */
#include "burn_options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "named_widget.h"
#include "speed_row.h"

namespace vorlane::app {

BurnOptionsDialog::BurnOptionsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm4"));
    setWindowTitle(QStringLiteral("Запись диска"));
    setAccessibleName(windowTitle());

    auto* layout = new QVBoxLayout(this);
    cbSpeed_ = AddSpeedRow(this, layout, QStringLiteral("Скорость записи"), &Label1_);

    auto* modes = new QGroupBox(QStringLiteral("Сессия"), this);
    modes->setObjectName(QStringLiteral("Panel1"));
    Panel1_ = modes;
    auto* modeLayout = new QVBoxLayout(modes);
    rsContin_ = NamedWidget<QRadioButton>(modes, "rsContin", QStringLiteral("Продолжить диск"));
    rsContin_->setText(QStringLiteral("Продолжить диск (с файлами последней сессии)"));
    rsNew_ = NamedWidget<QRadioButton>(modes, "rsNew", QStringLiteral("Новая сессия"));
    rsNew_->setText(QStringLiteral("Новая сессия (только файлы проекта)"));
    rsISO_ = NamedWidget<QRadioButton>(modes, "rsISO", QStringLiteral("Записать в файл образа"));
    rsISO_->setText(QStringLiteral("Записать ISO-образ в файл"));
    // The three radio buttons share the group box as their parent, so Qt keeps only one of them
    // checked at a time.
    for (QRadioButton* r : {rsContin_, rsNew_, rsISO_}) modeLayout->addWidget(r);
    layout->addWidget(modes);

    auto* toggles = new QHBoxLayout;
    SpeedButton1_ = NamedWidget<QToolButton>(this, "SpeedButton1",
                                             QStringLiteral("Показать дополнительные параметры"));
    SpeedButton1_->setText(QStringLiteral("Дополнительно >>"));
    SpeedButton2_ = NamedWidget<QToolButton>(this, "SpeedButton2",
                                             QStringLiteral("Скрыть дополнительные параметры"));
    SpeedButton2_->setText(QStringLiteral("<< Дополнительно"));
    // Only one of the two toggle buttons is visible at a time, and SpeedButton1Click swaps them.
    SpeedButton2_->setVisible(false);
    toggles->addWidget(SpeedButton1_);
    toggles->addWidget(SpeedButton2_);
    toggles->addStretch();
    layout->addLayout(toggles);

    Panel20_ = NamedWidget<QWidget>(this, "Panel20", QStringLiteral("Дополнительные параметры"));
    auto* advanced = new QVBoxLayout(Panel20_);
    advanced->setContentsMargins(0, 0, 0, 0);
    cFinalize_ = NamedWidget<QCheckBox>(Panel20_, "cFinalize", QStringLiteral("Закрыть диск"));
    cFinalize_->setText(QStringLiteral("Закрыть диск (дописывать будет нельзя)"));
    cISO9660_ = NamedWidget<QCheckBox>(Panel20_, "cISO9660", QStringLiteral("Только ISO 9660"));
    cISO9660_->setText(QStringLiteral("Только имена ISO 9660 (без Joliet)"));
    cBoot_ = NamedWidget<QCheckBox>(Panel20_, "cBoot", QStringLiteral("Загрузочный диск"));
    cBoot_->setText(QStringLiteral("Загрузочный диск"));
    cRockRidge_ = NamedWidget<QCheckBox>(Panel20_, "cRockRidge",
                                         QStringLiteral("Имена, права и ссылки Linux"));
    cRockRidge_->setText(QStringLiteral("Rock Ridge (атрибуты Linux)"));
    for (QCheckBox* c : {cFinalize_, cISO9660_, cRockRidge_, cBoot_}) advanced->addWidget(c);
    // Panel2 is a child of Panel20, so hiding the advanced panel also hides the boot-source rows,
    // whatever Panel2's own visibility flag says.
    Panel2_ =
        NamedWidget<QWidget>(Panel20_, "Panel2", QStringLiteral("Источник загрузочного образа"));
    auto* boot = new QVBoxLayout(Panel2_);
    boot->setContentsMargins(20, 0, 0, 0);
    rFlop_ = NamedWidget<QRadioButton>(Panel2_, "rFlop", QStringLiteral("С дискеты"));
    rFlop_->setText(QStringLiteral("Образ с дискеты"));
    rFile_ = NamedWidget<QRadioButton>(Panel2_, "rFile", QStringLiteral("Из файла"));
    rFile_->setText(QStringLiteral("Образ из файла:"));
    auto* fileRow = new QHBoxLayout;
    Edit1_ = NamedWidget<QLineEdit>(Panel2_, "Edit1", QStringLiteral("Файл загрузочного образа"));
    // The field is read-only: the image changes only through Button1, which also stores the full
    // path in the tooltip.
    Edit1_->setReadOnly(true);
    Button1_ =
        NamedWidget<QPushButton>(Panel2_, "Button1", QStringLiteral("Выбрать загрузочный образ"));
    Button1_->setText(QStringLiteral("..."));
    fileRow->addWidget(Edit1_, 1);
    fileRow->addWidget(Button1_);
    boot->addWidget(rFlop_);
    boot->addWidget(rFile_);
    boot->addLayout(fileRow);
    advanced->addWidget(Panel2_);
    layout->addWidget(Panel20_);
    // Both panels start hidden, and load() and showEvent decide what shows.
    Panel20_->setVisible(false);
    Panel2_->setVisible(false);

    auto* buttons = new QHBoxLayout;
    bAll_ = NamedWidget<QPushButton>(this, "bAll", QStringLiteral("Записать"));
    bAll_->setText(QStringLiteral("Записать"));
    bAll_->setDefault(true);
    bCancel_ = NamedWidget<QPushButton>(this, "bCancel", QStringLiteral("Отмена"));
    bCancel_->setText(QStringLiteral("Отмена"));
    buttons->addStretch();
    buttons->addWidget(bAll_);
    buttons->addWidget(bCancel_);
    layout->addLayout(buttons);
    // With a fixed size constraint the window shrinks and grows as the advanced panel is shown or
    // hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(bAll_, &QPushButton::clicked, this, &QDialog::accept);
    connect(bCancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(SpeedButton1_, &QToolButton::clicked, this, &BurnOptionsDialog::SpeedButton1Click);
    // Both buttons call the same toggle, which reads Panel20's current visibility to decide
    // whether to open or close it.
    connect(SpeedButton2_, &QToolButton::clicked, this, &BurnOptionsDialog::SpeedButton1Click);
    connect(cBoot_, &QCheckBox::toggled, this, &BurnOptionsDialog::cBootClick);
    // The file row depends on rFile, and toggled fires both when rFile turns on and when rFlop
    // takes over, so either change reruns the update.
    connect(rFile_, &QRadioButton::toggled, this, &BurnOptionsDialog::cBootClick);
    connect(Button1_, &QPushButton::clicked, this, &BurnOptionsDialog::Button1Click);
}

void BurnOptionsDialog::load(const BurnOptions& o) {
    cbSpeed_->clear();
    cbSpeed_->addItems(o.speeds);
    // findText gives -1 for a speed that is not in the list, and max turns that into the first
    // entry. For example, speed "16x" with the list {"Max","8x"} selects "Max".
    cbSpeed_->setCurrentIndex(std::max(0, cbSpeed_->findText(o.speed)));
    // When speedEnabled is false, the combo and its label are both greyed out.
    cbSpeed_->setEnabled(o.speedEnabled);
    Label1_->setEnabled(o.speedEnabled);
    rsContin_->setEnabled(o.continueEnabled);
    rsNew_->setEnabled(o.newEnabled);
    (o.mode == SessionMode::Continue ? rsContin_
     : o.mode == SessionMode::New    ? rsNew_
                                     : rsISO_)
        ->setChecked(true);
    cFinalize_->setChecked(o.project.Finalize);
    cISO9660_->setChecked(o.project.ISO9660);
    cBoot_->setChecked(o.project.BootCD);
    cRockRidge_->setChecked(o.project.RockRidge);
    (o.project.BootFromFloppy ? rFlop_ : rFile_)->setChecked(true);
    // The tooltip keeps the full path for store(), while the field shows only the name. For
    // example, "/boot/img/disk.img" shows as "disk.img".
    Edit1_->setToolTip(o.project.BootImage);
    Edit1_->setText(QFileInfo(o.project.BootImage).fileName());
    // setChecked emits toggled only when a state actually changes, so the panel and the file row
    // are updated here explicitly.
    cBootClick();
}

void BurnOptionsDialog::store(BurnOptions& o) const {
    o.speed = cbSpeed_->currentText();
    // ImageFile is the fallback whenever neither the Continue button nor the New button is
    // checked.
    o.mode = rsContin_->isChecked() ? SessionMode::Continue
             : rsNew_->isChecked()  ? SessionMode::New
                                    : SessionMode::ImageFile;
    o.project.Finalize = cFinalize_->isChecked();
    o.project.ISO9660 = cISO9660_->isChecked();
    o.project.BootCD = cBoot_->isChecked();
    o.project.RockRidge = cRockRidge_->isChecked();
    o.project.BootFromFloppy = rFlop_->isChecked();
    // The full path set by load() or Button1Click comes from the tooltip, not from the field's
    // text.
    o.project.BootImage = Edit1_->toolTip();
}

// SpeedButton1Click toggles the panel, so it is called only while Panel20 is hidden; a panel that
// is already open stays open.
void BurnOptionsDialog::showEvent(QShowEvent* event) {
    // The extra options show when one differs from its default.
    if ((cFinalize_->isChecked() || cISO9660_->isChecked() || cBoot_->isChecked() ||
         !cRockRidge_->isChecked()) &&
        Panel20_->isHidden())
        SpeedButton1Click();
    QDialog::showEvent(event);
}

void BurnOptionsDialog::mousePressEvent(QMouseEvent* event) {
    // The body moves the window, as its caption would.
    if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    QDialog::mousePressEvent(event);
}

// The panel's hidden state before the call decides the direction of the toggle. On opening with
// cBoot checked, Panel2 is shown too. On closing, Panel2 keeps its own flag but is hidden along
// with its parent.
void BurnOptionsDialog::SpeedButton1Click() {
    const bool open = Panel20_->isHidden();
    Panel20_->setVisible(open);
    SpeedButton1_->setVisible(!open);
    SpeedButton2_->setVisible(open);
    if (open && cBoot_->isChecked()) Panel2_->setVisible(true);
}

// Panel2 follows cBoot. The file field and its button are usable only while rFile is checked, so
// with rFlop checked both are greyed out.
void BurnOptionsDialog::cBootClick() {
    Panel2_->setVisible(cBoot_->isChecked());
    Edit1_->setEnabled(rFile_->isChecked());
    Button1_->setEnabled(rFile_->isChecked());
}

void BurnOptionsDialog::Button1Click() {
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Выбрать загрузочный образ"), lastFolder,
        QStringLiteral("Файлы (*.img *.ima *.bin *.bif);;Все файлы (*)"));
    // An empty name means the dialog was cancelled; the previous image and lastFolder stay as they
    // were.
    if (file.isEmpty()) return;
    // The next boot-image dialog opens in this folder.
    lastFolder = QFileInfo(file).absolutePath();
    Edit1_->setText(QFileInfo(file).fileName());
    Edit1_->setToolTip(file);
}

}  // namespace vorlane::app
