// The main window's commands that write the disc in the drive besides the
// project: erasing it and recording an image file onto it.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTimer>

#include "command_line.h"
#include "device/drive_claim.h"
#include "disc_worker.h"
#include "erase_dialog.h"
#include "image_burn_dialog.h"
#include "main_window.h"
#include "operation_runner.h"
#include "recording/burner.h"
#include "recording_texts.h"
#include "window_burn_ui.h"

namespace vorlane::app {

void MainWindow::eraseDisc() {
    if (driveBusy_ || !deviceStarted_) return;
    DriveClaim claim;
    if (!claimDrive(claim)) return;
    setDriveBusy(true);
    bool erased = false;
    const auto idle = qScopeGuard([this, &erased] {
        setDriveBusy(false);
        // The disc view shows the emptied disc; otherwise the space bar does.
        if (erased && action(QStringLiteral("aShowCD"))->isChecked())
            reloadDiscView();
        else
            updateSpaceBar();
    });
    burner_->ClearProject(600000, 20000);
    if (!burner_->TestUnitReady(5000))
        return showMessageBox(QStringLiteral("Диск не готов."), false);
    // A DVD-RAM is rewritten in place and is offered whatever the drive says.
    if (!burner_->IsDiscErasable() && burner_->GetDiscType() != dtDvdRam)
        return showMessageBox(QStringLiteral("Диск не перезаписываемый."), false);
    EraseDialog dialog(this);
    dialog.setSpeeds(FillSpeedList(*burner_));
    const int result = dialog.exec();
    const int tag = result == EraseDialog::Quick  ? kQuickErase
                    : result == EraseDialog::Full ? kFullErase
                                                  : 0;
    if (tag == 0) return;
    WindowBurnUi ui(*this, *burnOptionsDialog_);
    erased = BurnCommand(*burner_, controller_.root(), ui).Erase(tag, dialog.speed());
}

void MainWindow::burnImageFile(const QString& file) {
    // A request from outside (a second start) while the drive is in use
    // waits for it; without the device layer it cannot run at all.
    if (!file.isEmpty() && deviceStarted_ && (driveBusy_ || discBusy_)) return deferImage(file);
    if (!file.isEmpty() && !deviceStarted_)
        return showMessageBox(QStringLiteral("Ошибка инициализации ASPI."), true);
    if (driveBusy_ || discBusy_ || !deviceStarted_) return;
    DriveClaim claim;
    if (!claimDrive(claim)) return;
    setDriveBusy(true);
    const auto idle = qScopeGuard([this] {
        setWindowTitle(QStringLiteral("Vorlane"));
        setDriveBusy(false);
        updateSpaceBar();
    });
    burner_->ClearProject(600000, 20000);
    if (!burner_->TestUnitReady(5000))
        return showMessageBox(QStringLiteral("Диск не готов."), false);
    if (burner_->GetSessionCount() > 0)
        return showMessageBox(QStringLiteral("Для записи ISO-образа необходим чистый диск."), true);
    QString image = file;
    if (image.isEmpty()) {
        QFileDialog dialog(this, QStringLiteral("Выбрать ISO-образ диска"), controller_.LastFolder,
                           QStringLiteral("ISO-файлы (*.iso)"));
        dialog.setObjectName(QStringLiteral("OpenDialog1"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        image = dialog.selectedFiles().front();
    }
    image = QFileInfo(image).absoluteFilePath();
    ImageBurnDialog dialog(this);
    dialog.setSpeeds(FillSpeedList(*burner_));
    dialog.setImageFile(image);
    if (dialog.exec() != QDialog::Accepted) return;
    WindowBurnUi ui(*this, *burnOptionsDialog_);
    BurnCommand(*burner_, controller_.root(), ui).BurnImage(image, dialog.speed(), burnSettings());
}

void MainWindow::deferImage(const QString& file) {
    const QString notice = imageRequests_.Defer(file);
    showMessage(notice);
    // Over whatever dialog runs now, without stopping the operation behind it.
    QWidget* over = QApplication::activeModalWidget();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Vorlane"), notice,
                                QMessageBox::Ok, over ? over : this);
    box->setObjectName(QStringLiteral("ImageRequestNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    imageRequestTimer_->start();
}

void MainWindow::offerDeferredImage() {
    if (!imageRequests_.HasPending()) return;
    // The notice may still be open: the offer waits for the user's OK too.
    if (driveBusy_ || discBusy_ || QApplication::activeModalWidget())
        return imageRequestTimer_->start();
    // A drive still finishing the last command on its own (closing a session,
    // say: not ready, "in progress") is given up to ten minutes.
    constexpr int kMostDriveWaits = 2000;
    bool stillBusy;
    {
        const DriveQueries::Hold held(*queries_);
        RunOffMainThread(
            [&] { stillBusy = !burner_->TestUnitReady(5000) && burner_->LastSense[12] == 0x04; });
    }
    if (stillBusy && ++imageDriveWaits_ < kMostDriveWaits) return imageRequestTimer_->start();
    imageDriveWaits_ = 0;
    burnImageFile(imageRequests_.TakeNext());
    if (imageRequests_.HasPending()) imageRequestTimer_->start();
}

void MainWindow::takeParameters(const QStringList& params) {
    if (const QString image = BurnImageParameter(params); !image.isEmpty())
        burnImageFile(image);
    else
        addPaths(params);
}

}  // namespace vorlane::app
