/*
 * Runs one burner operation or the boot-floppy read as a modal dialog and returns what came of it.
 * The constructor builds the widgets and wires two timers and the runner's signals; run() then
 * blocks in exec(). The first showEvent starts the work: tag kReadFloppy fires Timer1_ into
 * readFloppy(), and any other tag starts ticker_ and queues runner_->start(). tick() polls the
 * runner every kTickMs, filling the gauge, the remaining-time label and the title of the window
 * below. ended_ is set when the work ends; only after that does closeEvent let the dialog close,
 * and run() then gathers the outcome.
 */
#include "progress_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "floppy_reader.h"
#include "named_widget.h"
#include "operation_runner.h"
#include "recording_texts.h"

namespace vorlane::app {

namespace {
// The polling interval of tick(): 250 ms gives four updates of gauge, label and title a second.
constexpr int kTickMs = 250;
}

ProgressDialog::ProgressDialog(int tag, int64_t maximum, int multiple, OperationRunner* runner,
                               QWidget* parent)
    : QDialog(parent), tag_(tag), multiple_(multiple), runner_(runner) {
    setObjectName(QStringLiteral("TForm3"));
    setWindowTitle(OperationCaption(tag));
    setAccessibleName(windowTitle());
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    Gauge1_ = NamedWidget<QProgressBar>(this, "Gauge1", QStringLiteral("Выполнено"));
    // QProgressBar takes an int range, so the maximum is clamped to [0, INT32_MAX]. For example,
    // -5 becomes 0 and 5000000000 becomes 2147483647.
    Gauge1_->setRange(0, static_cast<int>(std::clamp<int64_t>(maximum, 0, INT32_MAX)));
    Gauge1_->setValue(0);
    Gauge1_->setMinimumWidth(360);
    Label1_ = NamedWidget<QLabel>(this, "Label1", QStringLiteral("Финализация"));
    Label1_->setText(QStringLiteral("Финализация диска. Подождите..."));
    Label1_->setVisible(false);
    Label2_ = NamedWidget<QLabel>(this, "Label2", QStringLiteral("Оставшееся время"));
    Label2_->setText(RemainingTimeText(tag, maximum, 0, multiple));
    Label3_ = NamedWidget<QLabel>(this, "Label3", QString());
    Label3_->setVisible(false);
    Button1_ = NamedWidget<QPushButton>(this, "Button1", QStringLiteral("Остановить"));
    Button1_->setText(QStringLiteral("Стоп"));
    layout->addWidget(Gauge1_);
    layout->addWidget(Label1_);
    layout->addWidget(Label2_);
    layout->addWidget(Label3_);
    layout->addWidget(Button1_, 0, Qt::AlignRight);

    Timer1_ = new QTimer(this);
    Timer1_->setObjectName(QStringLiteral("Timer1"));
    // Fires once, 50 ms after showEvent starts it, so readFloppy() runs a single time.
    Timer1_->setSingleShot(true);
    Timer1_->setInterval(50);
    connect(Timer1_, &QTimer::timeout, this, &ProgressDialog::readFloppy);
    ticker_ = new QTimer(this);
    ticker_->setInterval(kTickMs);
    connect(ticker_, &QTimer::timeout, this, &ProgressDialog::tick);
    connect(Button1_, &QPushButton::clicked, this, &ProgressDialog::Button1Click);
    if (runner_) {
        connect(runner_, &OperationRunner::finalizing, this, &ProgressDialog::finalizing);
        // Sets ended_ before accepting, which tick(), closeEvent, the stop question and the queued
        // start all check. If the dialog is not yet visible, accept() is skipped here, and the
        // queued start in showEvent accepts once runner_->start() returns.
        connect(runner_, &OperationRunner::finished, this, [this] {
            ended_ = true;
            ticker_->stop();
            if (isVisible()) accept();
        });
    }
}

OperationOutcome ProgressDialog::run(const QString& file) {
    file_ = file;
    // Blocks in the dialog's own loop until accept() is called at the operation's end.
    exec();
    // FormClose
    Gauge1_->setVisible(true);
    Label1_->setVisible(false);
    setTitle(QStringLiteral("Vorlane"));
    // With a runner, its error and erase/not-started flags fill outcome_. The floppy counts stay
    // as readFloppy() left them.
    if (runner_) {
        outcome_.error = runner_->error();
        outcome_.eraseFailed = runner_->eraseFailed();
        outcome_.notStarted = runner_->notStarted();
    }
    return outcome_;
}

void ProgressDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // showEvent runs again whenever the dialog is shown again, but the start-up steps must happen
    // only once.
    if (started_) return;
    started_ = true;
    StopRequested = false;
    Gauge1_->setValue(0);
    // Stop works only for the two burn tags and the floppy read. Remaining time is shown only for
    // the two burn tags.
    Button1_->setEnabled(tag_ == kBurnProject || tag_ == kBurnImage || tag_ == kReadFloppy);
    Label2_->setVisible(tag_ == kBurnProject || tag_ == kBurnImage);
    raise();
    activateWindow();
    // The floppy read uses neither the ticker nor the runner.
    if (tag_ == kReadFloppy) {
        Timer1_->start();
        return;
    }
    ticker_->start();
    // The operation starts once the dialog's loop runs, so that an operation
    // that ends at once closes a dialog that is open.
    QTimer::singleShot(0, this, [this] {
        runner_->start(tag_, file_);
        // The image's sector count is known only once the runner has started. The gauge maximum is
        // replaced then, unless the operation has already ended.
        if (tag_ == kBurnImage && !ended_)
            Gauge1_->setMaximum(
                static_cast<int>(std::min<int64_t>(runner_->imageSectors(), INT32_MAX)));
        if (ended_) accept();
    });
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
    // The dialog goes with its operation's end, never before.
    if (!ended_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape never closes the dialog directly. It acts as the stop button does, and only while that
// button is enabled.
void ProgressDialog::reject() {
    if (Button1_->isEnabled()) Button1Click();
}

void ProgressDialog::Button1Click() {
    // A second press after a stop was requested does nothing.
    if (StopRequested) return;
    // Tags below kReadFloppy go through the runner, which may ask for confirmation first. The
    // floppy read only sets StopRequested, which its progress callback returns as false.
    if (runner_ && tag_ < kReadFloppy) {
        const QString question = runner_->stopQuestion();
        if (!question.isEmpty()) {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Vorlane"), question,
                            QMessageBox::Yes | QMessageBox::No, this);
            box.setObjectName(QStringLiteral("StopQuestion"));
            box.setDefaultButton(QMessageBox::No);
            // An operation that ends meanwhile answers for the user.
            connect(runner_, &OperationRunner::finished, &box, &QMessageBox::reject);
            // No stop is sent when the answer is not Yes, or when the operation ended while the
            // question was open.
            if (box.exec() != QMessageBox::Yes || ended_) return;
        }
    }
    StopRequested = true;
    if (runner_ && tag_ < kReadFloppy) runner_->stop();
}

void ProgressDialog::setTitle(const QString& title) {
    // Without a parent the title is left alone.
    if (QWidget* below = parentWidget()) below->window()->setWindowTitle(title);
}

void ProgressDialog::tick() {
    if (!runner_ || ended_) return;
    // While erasing, the gauge shows a 0–100 percentage. No remaining time or title is updated.
    if (runner_->erasing()) {
        Gauge1_->setMaximum(100);
        Gauge1_->setValue(static_cast<int>(std::clamp<int64_t>(runner_->progress(), 0, 100)));
        return;
    }
    // Progress is capped at the gauge maximum, so 1100 of 1000 shows 1000.
    const int64_t progress = std::min<int64_t>(runner_->progress(), Gauge1_->maximum());
    Gauge1_->setValue(static_cast<int>(progress));
    const QString left = RemainingTimeText(tag_, Gauge1_->maximum(), progress, multiple_);
    if (Label2_->text() != left) Label2_->setText(left);
    setTitle(ProgressTitle(progress, Gauge1_->maximum()));
}

void ProgressDialog::finalizing() {
    // Stopping the ticker keeps tick() from bringing back the progress title after the finalizing
    // one is set.
    ticker_->stop();
    setTitle(QStringLiteral("Финализация - Vorlane"));
    Gauge1_->setVisible(false);
    Label2_->setVisible(false);
    Label1_->setVisible(true);
    Button1_->setEnabled(false);
}

void ProgressDialog::readFloppy() {
    // Lets the dialog paint before the blocking read starts.
    QCoreApplication::processEvents();
    QString error;
    const bool read = ReadBootFloppy(
        FloppyDevice(), file_,
        [this](int done, int total) {
            outcome_.floppyTotal = total;
            outcome_.floppySteps = done;
            Gauge1_->setMaximum(total);
            Gauge1_->setValue(done);
            // Keeps the dialog responsive during the read, so a Stop click sets StopRequested.
            // Returning false then ends the read.
            QCoreApplication::processEvents();
            return !StopRequested;
        },
        &error);
    if (!read) {
        // A failed read reports no steps done and keeps the reader's error text.
        outcome_.floppySteps = 0;
        outcome_.error = error;
    }
    ended_ = true;
    accept();
}

}  // namespace vorlane::app
