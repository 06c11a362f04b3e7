// The about box (TForm5): the program's name and version, and a link to its
// web site.
#pragma once

#include <QDialog>

namespace vorlane::app {

// The version the program was built as.
QString ProgramVersion();
// The web site the about box links to (set when building).
QString HomePageAddress();

class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace vorlane::app
