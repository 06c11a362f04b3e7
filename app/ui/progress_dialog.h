// TForm3: follows one burner operation (erase, record the project, record or
// write an image file) or reads the boot floppy: gauge, remaining time, the
// finalizing notice, the stop button, and the percentage in the title of the
// window below it.
#pragma once

#include <QDialog>

#include "burn_command.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vorlane::app {

class OperationRunner;

class ProgressDialog : public QDialog {
    Q_OBJECT
  public:
    // `runner` runs tags 1-5; tag 6 reads the floppy `file` names the image of.
    ProgressDialog(int tag, int64_t maximum, int multiple, OperationRunner* runner,
                   QWidget* parent = nullptr);

    // Shows the dialog, starts the operation and returns once it has ended.
    OperationOutcome run(const QString& file);

    QProgressBar* gauge() const { return Gauge1_; }

  protected:
    void showEvent(QShowEvent* event) override;  // FormShow
    void closeEvent(QCloseEvent* event) override;
    void reject() override;  // Escape stops, as the button does

  private:
    void Button1Click();
    void tick();  // the progress ticker
    void finalizing();
    void readFloppy();  // Timer1Timer and ReadFlop
    void setTitle(const QString& title);

    int tag_;
    int multiple_;
    OperationRunner* runner_;
    QString file_;
    bool started_ = false;
    bool ended_ = false;
    bool StopRequested = false;
    OperationOutcome outcome_;
    QProgressBar* Gauge1_;
    QLabel* Label1_;
    QLabel* Label2_;
    QLabel* Label3_;
    QPushButton* Button1_;
    QTimer* Timer1_;  // starts the floppy read once the dialog shows
    QTimer* ticker_;  // the main window's progress ticker
};

}  // namespace vorlane::app
