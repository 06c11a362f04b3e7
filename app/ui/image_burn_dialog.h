// TForm6: the speed at which an image file is recorded, with the file named.
#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;

namespace vorlane::app {

class ImageBurnDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ImageBurnDialog(QWidget* parent = nullptr);

    void setSpeeds(const QStringList& speeds);
    QString speed() const;
    // Label2: "Запись из "<path>"".
    void setImageFile(const QString& path);
    QString imageText() const;

  private:
    QComboBox* cbSpeed_;
    QLabel* Label2_;
};

}  // namespace vorlane::app
