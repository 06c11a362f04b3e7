// TForm4: the recording options — speed, session mode (continue, new, image
// file) and the advanced panel (finalize, ISO 9660 only, bootable with its
// floppy or file source).
#pragma once

#include <QDialog>

#include "burn_command.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QWidget;

namespace vorlane::app {

class BurnOptionsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit BurnOptionsDialog(QWidget* parent = nullptr);

    // The controls from the options, and back.
    void load(const BurnOptions& o);
    void store(BurnOptions& o) const;

    // Where Button1's file dialog starts; the chosen file's folder after.
    QString lastFolder;

  protected:
    void showEvent(QShowEvent* event) override;         // FormShow
    void mousePressEvent(QMouseEvent* event) override;  // FormMouseDown

  private:
    void SpeedButton1Click();
    void cBootClick();
    void Button1Click();

    QComboBox* cbSpeed_;
    QLabel* Label1_;
    QCheckBox* cFinalize_;
    QCheckBox* cISO9660_;
    QCheckBox* cRockRidge_;
    QCheckBox* cBoot_;
    QWidget* Panel1_;
    QWidget* Panel2_;
    QWidget* Panel20_;
    QRadioButton* rFlop_;
    QRadioButton* rFile_;
    QLineEdit* Edit1_;
    QPushButton* Button1_;
    QRadioButton* rsContin_;
    QRadioButton* rsNew_;
    QRadioButton* rsISO_;
    QToolButton* SpeedButton1_;
    QToolButton* SpeedButton2_;
    QPushButton* bAll_;
    QPushButton* bCancel_;
};

}  // namespace vorlane::app
