// The main window's commands that look at the disc in the drive: the session
// browser, the disc view in the project tree, the tray, and the about box.
#include <QApplication>
#include <QScopedValueRollback>
#include <QStatusBar>

#include "about_dialog.h"
#include "device/drive_claim.h"
#include "disc_view.h"
#include "disc_worker.h"
#include "main_window.h"
#include "recording/burner.h"
#include "session_browser.h"
#include "tray.h"

namespace vorlane::app {

void MainWindow::connectDiscCommands() {
    connect(action(QStringLiteral("aInfo")), &QAction::triggered, this, &MainWindow::showDiscInfo);
    // aShowCDExecute: the user toggled the check; the reload decides whether it stays.
    connect(action(QStringLiteral("aShowCD")), &QAction::triggered, this,
            &MainWindow::reloadDiscView);
    connect(action(QStringLiteral("aReload")), &QAction::triggered, this,
            &MainWindow::reloadDiscView);
    connect(action(QStringLiteral("aJect0")), &QAction::triggered, this, &MainWindow::toggleTray);
    connect(action(QStringLiteral("aAbout")), &QAction::triggered, this, [this] {
        AboutDialog about(this);
        about.exec();
    });
}

void MainWindow::showDiscInfo() {
    if (!deviceStarted_) return;
    DriveClaim claim;  // for as long as the browser reads and extracts
    if (!claimDrive(claim, false)) return;
    QString refusal;
    {
        const DriveQueries::Hold held(*queries_);
        const QScopedValueRollback busy(discBusy_, true);
        SessionBrowser browser(*burner_, controller_.LastFolder, this);
        refusal = browser.readDisc();
        if (refusal.isEmpty()) browser.exec();
    }
    if (!refusal.isEmpty()) showMessageBox(refusal, false);
}

bool MainWindow::reloadCD(bool show) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    view_->selectionModel()->clear();
    ProjectTree& tree = controller_.tree();
    RemoveDiscItems(tree);
    bool result = !show;
    // A drive another program records on is not read: the view stays off.
    if (show && deviceStarted_ &&
        !DriveClaimedElsewhere(burner_->HaId, burner_->Target, burner_->Lun)) {
        const QString message = message_->text();
        std::vector<NodePtr> items;
        bool read = false;
        {
            const DriveQueries::Hold held(*queries_);
            const QScopedValueRollback busy(discBusy_, true);
            RunOffMainThread([&] { read = ReadDiscItems(*burner_, items); });
        }
        if (read) {
            tree.Insert(tree.root(), std::move(items));
            result = true;
            showMessage(message);
        }
    }
    // Previous-session items lead the root's children.
    tree.Sort(tree.root(), true);
    const QModelIndex root = model_->indexOf(tree.root());
    view_->expand(root);
    view_->setCurrentIndex(root);
    updateSpaceBar();
    QGuiApplication::restoreOverrideCursor();
    return result;
}

void MainWindow::reloadDiscView() {
    QAction* show = action(QStringLiteral("aShowCD"));
    show->setChecked(reloadCD(show->isChecked()) && show->isChecked());
}

void MainWindow::toggleTray() {
    if (!deviceStarted_) return;
    DriveClaim claim;
    if (!claimDrive(claim, false)) return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // A refused tray command says nothing: the disc view below shows the state.
    {
        const DriveQueries::Hold held(*queries_);
        burner_->ClearProject(600000, 20000);
        const QScopedValueRollback busy(discBusy_, true);
        RunOffMainThread([this] { ToggleTray(*burner_); });
    }
    reloadDiscView();
    QGuiApplication::restoreOverrideCursor();
}

}  // namespace vorlane::app
