// The main window on the offscreen platform: its controls and actions, files
// dropped from a file manager, a refused rename, and the item model kept
// consistent through every kind of change.
#include <QAbstractItemModelTester>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QToolBar>
#include <QtTest>

#include "drive_menu.h"
#include "main_window.h"
#include "recording/burner.h"
#include "test_files.h"

using namespace vorlane::app;

// init and cleanup give every test function a new, shown window, so no state carries over between
// tests.
class MainWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void controlsAndActions();
    void droppedLocalFilesAreAdded();
    void refusedRenameIsShown();
    void modelFollowsEveryChange();
    void rootStaysOpen();
    void startUpSelectsTheFirstWriter();
    void toolBarShowsEveryCommandWithItsIcon();

  private:
    QTemporaryDir dir_;
    // A raw pointer is used so that cleanup can delete the window after each test, before the next
    // init.
    MainWindow* window_ = nullptr;
};

void MainWindowTest::init() {
    QVERIFY(dir_.isValid());
    window_ = new MainWindow;
    window_->show();
    // Waiting for exposure ensures the widgets are laid out and visible before any event is sent
    // to them.
    QVERIFY(QTest::qWaitForWindowExposed(window_));
}

void MainWindowTest::cleanup() {
    delete window_;
    window_ = nullptr;
}

void MainWindowTest::controlsAndActions() {
    const char* tree[] = {"aAddFiles", "aAddFolders", "aCreateFolder", "aRename", "aToDiskName",
                          "aProperty", "aRemove",     "aClear",        "aExpand", "aCollapse"};
    auto* context = window_->findChild<QMenu*>("PopupMenu2");
    QVERIFY(context);
    QList<QAction*> inMenus;
    // findChildren is recursive, so actions in submenus count as being in a menu.
    for (QMenu* m : window_->menuBar()->findChildren<QMenu*>()) inMenus += m->actions();
    for (const char* name : tree) {
        QAction* a = window_->action(name);
        QVERIFY2(a, name);
        // Each tree command must be reachable from both the menu bar and the tree's context menu.
        QVERIFY2(inMenus.contains(a) && context->actions().contains(a), name);
    }
    for (const char* name :
         {"aInfo", "aShowCD", "aReload", "aJect0", "aAbout", "aErase", "aISOBurn", "aCDtoFile"})
        QVERIFY2(window_->action(name)->isEnabled() && inMenus.contains(window_->action(name)),
                 name);
    // These actions only have to appear in a menu. Whether they are enabled is not checked.
    for (const char* name : {"aJect", "aTestSession", "aExit", "N19"})
        QVERIFY2(inMenus.contains(window_->action(name)), name);
    QVERIFY(window_->findChild<QToolBar*>()->actions().contains(window_->action("aAddFiles")));
    QCOMPARE(window_->action("aRemove")->shortcut(), QKeySequence(QKeySequence::Delete));
    QCOMPARE(window_->action("aRename")->shortcut(), QKeySequence(Qt::Key_F2));
    QCOMPARE(window_->action("aExit")->shortcut(), QKeySequence(QKeySequence::Quit));
    // Defaults before the settings are read: no eject, verify on, OPC on.
    QVERIFY(!window_->ejectAfterRecording());
    QVERIFY(window_->verifyAfterRecording());
    QVERIFY(window_->performOpc());
    for (const char* name :
         {"TreeView1", "Label10", "Label11", "Label12", "Label13", "Label15", "Label16", "Label17",
          "Label19", "Panel14", "pOld", "pNew", "pFree", "iErr"}) {
        auto* w = window_->findChild<QWidget*>(name);
        // Every listed widget must exist and carry a non-empty accessible name.
        QVERIFY2(w && !w->accessibleName().isEmpty(), name);
    }
    QCOMPARE(window_->findChild<QLabel*>("Label10")->text(), window_->controller().root()->name);
    // No drive has been read yet, so the drive label shows "?".
    QCOMPARE(window_->findChild<QLabel*>("Label19")->text(), QStringLiteral("?"));
}

void MainWindowTest::droppedLocalFilesAreAdded() {
    const QString file = test::MakeFile(dir_.filePath("dropped.txt"), 1536);
    QMimeData data;
    // The web URL sits beside the local file; only the file becomes a project item.
    data.setUrls({QUrl::fromLocalFile(file), QUrl("https://example.org/page.html")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_, &drop);
    QVERIFY(drop.isAccepted());
    const ProjectNode* root = window_->controller().root();
    QCOMPARE(root->childCount(), 1);
    QCOMPARE(root->child(0)->name, QStringLiteral("dropped.txt"));
    QCOMPARE(window_->findChild<QLabel*>("Label12")->text(), QStringLiteral("1"));
    // 1536 bytes is 1.5 KБ, shown with two decimals and the locale's decimal separator.
    QCOMPARE(window_->findChild<QLabel*>("Label13")->text(),
             QLocale().toString(1.5, 'f', 2) + QStringLiteral(" KБ"));
    // Selecting the file shows its details.
    window_->tree().setCurrentIndex(window_->model().indexOf(root->child(0)));
    // For a file, Label17 shows the folder it was taken from.
    QCOMPARE(window_->findChild<QLabel*>("Label17")->text(), dir_.path());
    QVERIFY(!window_->findChild<QLabel*>("Label16")->text().isEmpty());
}

void MainWindowTest::refusedRenameIsShown() {
    ProjectNode* folder = window_->controller().CreateFolder(nullptr);
    QString shown;
    QTimer poll;
    // setData shows its error box modally and blocks. The timer keeps firing inside the box's
    // event loop, records the text, checks the icon and accepts the box so that setData can
    // return.
    connect(&poll, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            QCOMPARE(box->icon(), QMessageBox::Critical);
            box->accept();
            poll.stop();
        }
    });
    poll.start(20);
    QVERIFY(!window_->model().setData(window_->model().indexOf(folder), QStringLiteral("a|b")));
    // QTRY_COMPARE waits, because the text is recorded only when the timer fires.
    QTRY_COMPARE(shown, QStringLiteral("Недопустимое имя папки: \"a|b\""));
    // The refused name leaves the folder's default name in place.
    QCOMPARE(folder->name, QStringLiteral("Новая папка"));
}

void MainWindowTest::modelFollowsEveryChange() {
    // The tester checks the model's signals and structure after each change, and any inconsistency
    // fails the test.
    QAbstractItemModelTester tester(&window_->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < 5; ++i) test::MakeFile(dir_.filePath(QString("tree/f%1").arg(i)), i);
    test::MakeFile(dir_.filePath("tree/sub/deep"), 3);
    test::MakeFile(dir_.filePath("loose"), 2);
    ProjectController& c = window_->controller();
    window_->addPaths({dir_.filePath("tree"), dir_.filePath("loose")});
    window_->tree().expandAll();
    ProjectNode* tree = c.root()->child(0);
    QCOMPARE(tree->name, QStringLiteral("tree"));
    // A selected node keeps its index through sorting and moving.
    ProjectNode* f3 = tree->child(4);
    window_->tree().setCurrentIndex(window_->model().indexOf(f3));
    ProjectNode* made = c.CreateFolder(nullptr);
    // Rename returns an empty string on success.
    QCOMPARE(c.Rename(made, QStringLiteral("AAA")), QString());
    QCOMPARE(c.Drop({tree->child(0)}, made).size(), 1);  // "sub" moves
    // The selection still points at f3 after the new folder is sorted in and sub is moved out.
    QCOMPARE(window_->model().node(window_->tree().currentIndex()), f3);
    c.Remove({tree});
    // After "tree" is removed, the root keeps AAA and loose.
    QCOMPARE(window_->model().rowCount(window_->model().indexOf(c.root())), 2);
    window_->clearAll(false);
    QCOMPARE(window_->model().rowCount(window_->model().indexOf(c.root())), 0);
    QCOMPARE(window_->findChild<QLabel*>("Label11")->text(), QStringLiteral("0"));
}

void MainWindowTest::rootStaysOpen() {
    window_->addPaths({test::MakeFile(dir_.filePath("open/inner/f"), 1)});
    const QModelIndex root = window_->model().indexOf(window_->controller().root());
    window_->action("aExpand")->trigger();
    QVERIFY(window_->tree().isExpanded(window_->model().index(0, 0, root)));
    window_->action("aCollapse")->trigger();
    // The root stays expanded after aCollapse; only its children close.
    QVERIFY(window_->tree().isExpanded(root));
    QVERIFY(!window_->tree().isExpanded(window_->model().index(0, 0, root)));
    window_->tree().collapse(root);
    // Collapsing the root directly is undone as well.
    QVERIFY(window_->tree().isExpanded(root));
}

void MainWindowTest::startUpSelectsTheFirstWriter() {
    // The virtual recorder beside the tests, with its disc in a scratch folder.
    qputenv("VORLANE_VDRIVE_DIR", dir_.filePath("drive").toUtf8());
    qputenv("VORLANE_WAIT_SCALE", "0.01");
    const QString file = test::MakeFile(dir_.filePath("given.txt"), 3);
    window_->startUp({file});
    QVERIFY(window_->deviceLayerStarted());
    auto* drives = window_->findChild<QMenu*>("mDrives");
    QVERIFY(drives && !drives->actions().isEmpty());
    QAction* checked = nullptr;
    for (QAction* a : drives->actions())
        if (a->isChecked()) checked = a;
    // The checked entry marks the chosen drive and must be enabled.
    QVERIFY(checked && checked->isEnabled());
    QCOMPARE(DriveCaption(QString::fromStdString(window_->burner().DeviceName)), checked->text());
    // The drive is named as the user knows it, in the menu and the status bar.
    QVERIFY2(checked->text().startsWith(QStringLiteral("виртуальный привод VORLANE ")),
             qPrintable(checked->text()));
    QCOMPARE(window_->findChild<QLabel*>("StatusMessage")->text(),
             QStringLiteral("Привод  ") + checked->text());
    QCOMPARE(window_->controller().root()->child(0)->name, QStringLiteral("given.txt"));
}

void MainWindowTest::toolBarShowsEveryCommandWithItsIcon() {
    // A desktop without an icon theme: the program's own icons stand in.
    QIcon::setThemeSearchPaths({});
    QIcon::setThemeName(QStringLiteral("none"));
    MainWindow bare;
    bare.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bare));
    QCOMPARE(bare.size(), QSize(820, 560));  // the window's first size
    auto* bar = bare.findChild<QToolBar*>("ToolBar1");
    QVERIFY(bar);
    QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    int commands = 0;
    for (QAction* a : bar->actions()) {
        if (a->isSeparator()) continue;
        ++commands;
        const QString name = a->objectName();
        QVERIFY2(!a->icon().pixmap(bar->iconSize()).isNull(), qPrintable(name));
        QVERIFY2(!a->iconText().isEmpty() && !a->toolTip().isEmpty(), qPrintable(name));
        // Each button shows in the bar itself, none behind the extension arrow.
        QWidget* button = bar->widgetForAction(a);
        QVERIFY2(button && button->isVisible(), qPrintable(name));
        // The button must lie inside the bar's rectangle, not beyond its edge.
        QVERIFY2(bar->rect().contains(button->geometry()), qPrintable(name));
    }
    QCOMPARE(commands, 8);
    auto* more = bar->findChild<QWidget*>("qt_toolbar_ext_button");
    // The extension button may be absent or hidden. If it were visible, some commands would not
    // fit.
    QVERIFY(!more || !more->isVisible());
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
