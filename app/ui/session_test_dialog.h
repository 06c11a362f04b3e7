// TForm7: reads the disc's last session back (verification, tag 0), copies
// the disc into an image file (tag 1), sector by sector, or compares the
// session's files with their sources (tag 2), on the main thread, with a
// gauge and a stop button.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

class QProgressBar;
class QPushButton;
class QTimer;

namespace vorlane {
class TOmbraBurner;
struct ContentReport;
}  // namespace vorlane

namespace vorlane::app {

class SessionTestDialog : public QDialog {
    Q_OBJECT
  public:
    SessionTestDialog(TOmbraBurner& burner, int tag, QWidget* parent = nullptr);

    // TestSession: -1 stopped, 0 every sector read, else the bad sector + 1.
    int64_t testSession(uint32_t start, uint32_t end, int retries);
    // CreateISO: -1 stopped or failed (error says why), else unreadable sectors.
    int64_t createIso(const QString& file, QString& error);
    // The last session's files compared with the burner's project.
    ContentReport checkContent();

    QProgressBar* gauge() const { return Gauge1_; }

  private:
    // Runs `work` once the dialog shows, then closes it.
    void runShown(const std::function<void()>& work);
    bool step(uint64_t done, uint64_t total);

    TOmbraBurner& burner_;
    bool StopRequested = false;
    QProgressBar* Gauge1_;
    QPushButton* Button1_;
    QTimer* Timer1_;
};

}  // namespace vorlane::app
