/*
 * Runs a long disc operation on the GUI thread inside the dialog's own event loop. runShown starts
 * a single-shot 50 ms timer and enters exec; the timer runs the work, and the dialog accepts when
 * the work returns. The work reports progress through step, which sets the gauge and processes
 * events so that the Stop button can set StopRequested. When step returns false, the work is asked
 * to stop.
 */
#include "session_test_dialog.h"

#include <QCoreApplication>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "named_widget.h"
#include "recording/burner.h"
#include "recording/content_check.h"
#include "recording/readback.h"

namespace vorlane::app {

SessionTestDialog::SessionTestDialog(TOmbraBurner& burner, int tag, QWidget* parent)
    : QDialog(parent), burner_(burner) {
    setObjectName(QStringLiteral("TForm7"));
    // Tag 0 checks the last session, tag 2 compares files, and any other value creates an image.
    setWindowTitle(tag == 0 ? QStringLiteral("Проверка последней сессии")
                   : tag == 2 ? QStringLiteral("Сравнение файлов с исходными")
                              : QStringLiteral("Создание образа диска"));
    setAccessibleName(windowTitle());
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    Gauge1_ = NamedWidget<QProgressBar>(this, "Gauge1", QStringLiteral("Выполнено"));
    Gauge1_->setMinimumWidth(360);
    Button1_ = NamedWidget<QPushButton>(this, "Button1", QStringLiteral("Остановить"));
    Button1_->setText(QStringLiteral("Стоп"));
    layout->addWidget(Gauge1_);
    layout->addWidget(Button1_, 0, Qt::AlignRight);
    Timer1_ = new QTimer(this);
    Timer1_->setObjectName(QStringLiteral("Timer1"));
    Timer1_->setSingleShot(true);
    Timer1_->setInterval(50);
    connect(Button1_, &QPushButton::clicked, this, [this] { StopRequested = true; });
}

void SessionTestDialog::runShown(const std::function<void()>& work) {
    StopRequested = false;
    Gauge1_->setValue(0);
    // The work runs from the timer, after exec has started, so the dialog is on screen while the
    // work runs.
    connect(Timer1_, &QTimer::timeout, this, [this, work] {
        work();
        accept();
    });
    Timer1_->start();
    exec();
}

bool SessionTestDialog::step(uint64_t done, uint64_t total) {
    const auto clamp = [](uint64_t v) {
        // The gauge takes int values, so counts are capped at INT32_MAX: a total of 5000000000
        // shows as 2147483647.
        return static_cast<int>(std::min<uint64_t>(v, INT32_MAX));
    };
    if (Gauge1_->maximum() != clamp(total)) Gauge1_->setMaximum(clamp(total));
    Gauge1_->setValue(clamp(done));
    // Processing events here is what lets a Stop click through while the work blocks the GUI
    // thread.
    QCoreApplication::processEvents();
    return !StopRequested;
}

int64_t SessionTestDialog::testSession(uint32_t start, uint32_t end, int retries) {
    int64_t result = -1;
    const QString caption = windowTitle();
    runShown([&] {
        result = TestSession(
            burner_, start, end, retries, [this](uint64_t d, uint64_t t) { return step(d, t); },
            [this](uint32_t sector, int retry) {
                // Each retry shows the sector and the retry count in the title; the caption is put
                // back when the test ends.
                setWindowTitle(QStringLiteral("Сектор: %1  Повторов: %2").arg(sector).arg(retry));
            });
    });
    setWindowTitle(caption);
    return result;
}

ContentReport SessionTestDialog::checkContent() {
    ContentReport report;
    runShown([&] {
        // Kilobytes, so that the gauge's range holds discs of any size.
        report = CheckLastSession(burner_, burner_,
                                  [this](const std::string&, uint64_t done, uint64_t total) {
                                      // Byte counts are rounded up to kilobytes: 1 byte counts as
                                      // 1, and 1025 bytes as 2.
                                      return step((done + 1023) / 1024, (total + 1023) / 1024);
                                  });
    });
    return report;
}

int64_t SessionTestDialog::createIso(const QString& file, QString& error) {
    int64_t result = -1;
    std::string why;
    runShown([&] {
        result = CreateISO(
            burner_, QFile::encodeName(file).toStdString(),
            [this](uint64_t d, uint64_t t) { return step(d, t); }, why);
    });
    error = QString::fromStdString(why);
    return result;
}

}  // namespace vorlane::app
