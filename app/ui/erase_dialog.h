// TForm9: the speed and the kind of erase (quick or full) of a rewritable disc.
#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;

namespace vorlane::app {

class EraseDialog : public QDialog {
    Q_OBJECT
  public:
    // The dialog's results besides Rejected (cancel).
    enum Result { Quick = QDialog::Accepted, Full = 2 };

    explicit EraseDialog(QWidget* parent = nullptr);

    // cbSpeed's list, the first chosen.
    void setSpeeds(const QStringList& speeds);
    QString speed() const;

  private:
    QComboBox* cbSpeed_;
};

}  // namespace vorlane::app
