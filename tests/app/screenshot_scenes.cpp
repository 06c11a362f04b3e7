// Pictures of the window for the README, taken from the X server (run under
// Xvfb by scripts/screenshot.sh --disc): the main window with the disc view
// of the drive's last session, its drive menu open, the session browser and
// the erase dialog.
//   app_screenshot_scenes OUTDIR [PATH...]
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeView>
#include <cstdio>

#include "erase_dialog.h"
#include "main_thread_dispatcher.h"
#include "main_window.h"
#include "recording_texts.h"
#include "session_browser.h"

using namespace vorlane::app;

namespace {

void Settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Snap(QWidget& w, const QString& file) {
    Settle(1500);
    const QPixmap shot = w.screen()->grabWindow(w.winId());
    return !shot.isNull() && shot.save(file);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallQtDispatcher();
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: app_screenshot_scenes OUTDIR [PATH...]\n");
        return 2;
    }
    const QDir out(args.takeFirst());
    MainWindow window;
    window.show();
    window.startUp(args);
    window.action(QStringLiteral("aShowCD"))->trigger();
    window.tree().expandAll();
    if (!Snap(window, out.filePath(QStringLiteral("disc-view.png")))) return 1;

    // The drive menu, opened from the disc menu: the screen around the window,
    // since the menus are windows of their own.
    auto* discMenu = window.findChild<QMenu*>(QStringLiteral("mDisc"));
    auto* drives = window.findChild<QMenu*>(QStringLiteral("mDrives"));
    if (!discMenu || !drives) return 1;
    const QRect item = window.menuBar()->actionGeometry(discMenu->menuAction());
    discMenu->popup(window.menuBar()->mapToGlobal(item.bottomLeft()));
    Settle(300);
    discMenu->setActiveAction(drives->menuAction());
    drives->popup(discMenu->mapToGlobal(discMenu->actionGeometry(drives->menuAction()).topRight()));
    Settle(1500);
    const QRect frame = window.frameGeometry();
    if (!window.screen()
             ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
             .save(out.filePath(QStringLiteral("drive-menu.png"))))
        return 1;
    drives->hide();
    discMenu->hide();

    SessionBrowser browser(window.burner(), window.controller().LastFolder, &window);
    if (!browser.readDisc().isEmpty()) return 1;
    QSignalSpy filled(&browser, &SessionBrowser::filled);
    browser.show();
    if (!filled.wait(60000)) return 1;
    SessionModel& m = browser.model();
    if (m.sessionCount() == 0) return 1;
    const QModelIndex last = m.indexOf(m.session(m.sessionCount() - 1));
    browser.tree().expand(last);
    if (m.rowCount(last) > 0) browser.tree().expand(m.index(0, 0, last));
    browser.tree().setCurrentIndex(last);
    if (!Snap(browser, out.filePath(QStringLiteral("session-browser.png")))) return 1;
    browser.close();

    // The erase dialog as the disc in the drive fills its speed list.
    EraseDialog erase(&window);
    erase.setSpeeds(FillSpeedList(window.burner()));
    erase.show();
    if (!Snap(erase, out.filePath(QStringLiteral("erase-dialog.png")))) return 1;
    erase.close();
    return 0;
}
