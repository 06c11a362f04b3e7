/*
 * Implements the BurnUi questions with the main window and its dialogs: message boxes, the options
 * dialog, a save dialog, the progress dialog and the session test dialog. The options dialog and
 * the save dialog both start in the controller's LastFolder, and choosing an image file updates
 * it. Busy(true) and Busy(false) must come in pairs, because each call pushes or pops the
 * application's override cursor. The verification methods put "Проверка" into the window title
 * while their dialog runs, and put the plain title back afterwards.
 */
#include "window_burn_ui.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "burn_options_dialog.h"
#include "main_window.h"
#include "operation_runner.h"
#include "progress_dialog.h"
#include "recording/content_check.h"
#include "session_test_dialog.h"

namespace vorlane::app {

bool WindowBurnUi::ShowOptions(BurnOptions& options) {
    // The options dialog starts in the controller's last folder before it loads the current
    // options.
    options_.lastFolder = window_.controller().LastFolder;
    options_.load(options);
    const bool ok = options_.exec() == QDialog::Accepted;
    // The options are stored back only on Accept, so Cancel leaves the caller's options untouched.
    if (ok) options_.store(options);
    return ok;
}

void WindowBurnUi::Warning(const QString& text) {
    window_.showMessageBox(text, false);
}

void WindowBurnUi::Error(const QString& text) {
    window_.showMessageBox(text, true);
}

bool WindowBurnUi::Ask(const QString& text, bool yesNo) {
    // yesNo picks Yes/No buttons rather than Ok/Cancel; only the affirmative button returns true,
    // and any other way of closing the box returns false.
    const auto yes = yesNo ? QMessageBox::Yes : QMessageBox::Ok;
    const auto no = yesNo ? QMessageBox::No : QMessageBox::Cancel;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Vorlane"), text, yes | no, &window_);
    box.setObjectName(QStringLiteral("Question"));
    return box.exec() == yes;
}

QString WindowBurnUi::ChooseImageFile(const QString& suggested) {
    QFileDialog dialog(&window_, QStringLiteral("Укажите имя файла для записи"),
                       window_.controller().LastFolder, QStringLiteral("ISO-файлы (*.iso)"));
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("iso"));
    dialog.selectFile(suggested);
    // An empty string means the dialog was cancelled or nothing was chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString file = dialog.selectedFiles().front();
    // The chosen file's folder becomes the starting folder for the next dialog.
    window_.controller().LastFolder = QFileInfo(file).absolutePath();
    return file;
}

OperationOutcome WindowBurnUi::RunOperation(int tag, int64_t maximum, int multiple,
                                            const QString& file) {
    OperationRunner runner(window_.burner());
    // For kReadFloppy the dialog gets no OperationRunner; every other tag gets one over the
    // window's burner.
    ProgressDialog dialog(tag, maximum, multiple, tag == kReadFloppy ? nullptr : &runner, &window_);
    return dialog.run(file);
}

int64_t WindowBurnUi::RunSessionTest(uint32_t start, uint32_t end, int retries) {
    window_.setWindowTitle(QStringLiteral("Проверка - Vorlane"));
    SessionTestDialog dialog(window_.burner(), 0, &window_);
    const int64_t result = dialog.testSession(start, end, retries);
    window_.setWindowTitle(QStringLiteral("Vorlane"));
    // A positive result beeps; a result of zero or less is returned silently.
    if (result > 0) QApplication::beep();
    return result;
}

ContentReport WindowBurnUi::RunContentCheck() {
    window_.setWindowTitle(QStringLiteral("Проверка - Vorlane"));
    SessionTestDialog dialog(window_.burner(), 2, &window_);
    ContentReport report = dialog.checkContent();
    window_.setWindowTitle(QStringLiteral("Vorlane"));
    // A failed check beeps unless the user stopped it.
    if (!report.Passed() && !report.Stopped) QApplication::beep();
    return report;
}

void WindowBurnUi::Busy(bool on) {
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void WindowBurnUi::Message(const QString& text) {
    window_.showMessage(text);
}

}  // namespace vorlane::app
