// TForm8: the volume identifiers, the read retry count of the verification and
// the file managers' "Записать на диск (Vorlane)" entries.
#pragma once

#include <QDialog>

#include "settings.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vorlane::app {

class SettingsDialog : public QDialog {
    Q_OBJECT
  public:
    // `programPath` is what the file managers' entries start.
    explicit SettingsDialog(const QString& programPath, QWidget* parent = nullptr);

    void setSettings(const Settings& s);
    // Stores what the dialog edits (identifiers, retry count, links) into `s`.
    void applyTo(Settings& s) const;

    // cSendTo: checking it writes the entries, unchecking removes them, at once.
    QCheckBox* sendToBox() const { return cSendTo_; }

  private:
    void cSendToClick(bool checked);

    QString programPath_;
    QLineEdit* ePreparer_;
    QLineEdit* ePublisher_;
    QLineEdit* eCopyright_;
    QSpinBox* SpinEdit1_;
    QCheckBox* cFollowLinks_;
    QCheckBox* cSendTo_;
    QPushButton* Button1_;
};

}  // namespace vorlane::app
