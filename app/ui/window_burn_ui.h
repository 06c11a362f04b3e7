// The recording command's questions answered by the window's dialogs:
// message boxes, TForm4, the save dialog, TForm3 and TForm7.
#pragma once

#include "burn_command.h"

namespace vorlane::app {

class BurnOptionsDialog;
class MainWindow;

class WindowBurnUi : public BurnUi {
  public:
    WindowBurnUi(MainWindow& window, BurnOptionsDialog& options)
        : window_(window), options_(options) {}

    bool ShowOptions(BurnOptions& options) override;
    void Warning(const QString& text) override;
    void Error(const QString& text) override;
    bool Ask(const QString& text, bool yesNo) override;
    QString ChooseImageFile(const QString& suggested) override;
    OperationOutcome RunOperation(int tag, int64_t maximum, int multiple,
                                  const QString& file) override;
    int64_t RunSessionTest(uint32_t start, uint32_t end, int retries) override;
    ContentReport RunContentCheck() override;
    void Message(const QString& text) override;
    void Busy(bool on) override;

  private:
    MainWindow& window_;
    BurnOptionsDialog& options_;
};

}  // namespace vorlane::app
