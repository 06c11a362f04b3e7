/*
 * Builds the main window and runs its project and drive commands. The constructor creates the
 * burner and the DriveQueries worker on it, then the actions, menus and work area, and wires the
 * view's signals to the project controller. startUp then starts the device layer, builds the drive
 * menu and reads the settings. burn and copyDiscToImage claim the drive and set driveBusy_, which
 * holds queries_ and disables the drive actions, and they undo both on the way out. updateSpaceBar
 * refreshes the project counters and asks queries_ for the disc's space, whose answer arrives
 * later through onSpace.
 */
#include "main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "burn_options_dialog.h"
#include "command_line.h"
#include "device/drive_claim.h"
#include "disc_worker.h"
#include "drive_access.h"
#include "drive_menu.h"
#include "format_size.h"
#include "named_widget.h"
#include "platform/datetime.h"
#include "platform/text.h"
#include "project_file.h"
#include "project_file_tree.h"
#include "recording/burner.h"
#include "send_to.h"
#include "session_test_dialog.h"
#include "settings_dialog.h"
#include "theme_icon.h"
#include "window_burn_ui.h"

namespace vorlane::app {

namespace {

// Labels in the details panel can be selected with the mouse, so their values can be copied.
QLabel* NamedLabel(QWidget* parent, const char* name, const QString& accessible) {
    auto* l = NamedWidget<QLabel>(parent, name, accessible);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// The packed DOS date and time of a search record as the interface writes dates.
QString FileDateText(int32_t packed) {
    // A stamp that cannot be converted gives an empty string, which leaves the date label blank.
    TDateTime t = 0;
    if (!FileDateToDateTime(static_cast<uint32_t>(packed), t)) return QString();
    return QString::fromStdString(DateTimeText(DecodeDateTime(t)));
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("TForm1"));
    QCoreApplication::setApplicationName(QStringLiteral("Vorlane"));
    setWindowTitle(QStringLiteral("Vorlane"));
    setAccessibleName(QStringLiteral("Vorlane"));

    // burner_ must exist before queries_, which is built on it, and before the log handler below
    // is attached.
    burner_ = std::make_unique<TOmbraBurner>();
    burner_->ClearProject(600000, 20000);
    burner_->DoDebug = true;
    burner_->ReplaceFile = true;
    burner_->PerformOPC = true;
    queries_ = std::make_unique<DriveQueries>(*burner_);
    // The disc's answer meets the project as it is when the answer comes.
    queries_->onSpace = [this](const DiscSpace& disc) {
        // While a command or a disc read has the drive, answers are dropped and disc_ keeps its
        // last value. The bar is drawn with the project's size as it is at the moment the answer
        // arrives.
        if (driveBusy_ || discBusy_) return;
        disc_ = disc;
        spaceBar_->setDisc(disc_, controller_.tree().projectBytes());
    };
    // The burner's log lines go to the message line; they may come from its
    // threads, and then through the event loop.
    burner_->OnDebugMessage = [this](TObject*, const std::string& m, uint8_t) {
        // Keeps only the text after the first space, trimmed. For example, ">0A Closing session "
        // becomes "Closing session". Without a space, indexOf gives -1 and mid(0) keeps the whole
        // line.
        QString text = QString::fromStdString(m);
        if (text.startsWith(u'>')) text = text.mid(text.indexOf(u' ') + 1);
        text = text.trimmed();
        // Widgets may be touched only on their own thread, so from any other thread a copy of the
        // text is queued to this one.
        if (QThread::currentThread() == thread())
            showMessage(text);
        else
            QMetaObject::invokeMethod(
                this, [this, text] { showMessage(text); }, Qt::QueuedConnection);
    };

    // Created once and shared by every recording through WindowBurnUi.
    burnOptionsDialog_ = new BurnOptionsDialog(this);
    // model_ must exist before createWorkArea, whose ProjectView is built on it. createActions
    // must run before createMenus, which looks the actions up by name.
    model_ = new ProjectModel(controller_, this);
    createActions();
    createMenus();
    setCentralWidget(createWorkArea());
    setAcceptDrops(true);

    // The connection is queued, so the box opens from the event loop after the model's rename call
    // has returned.
    connect(
        model_, &ProjectModel::renameRefused, this,
        [this](const QString& text) { showMessageBox(text, true); }, Qt::QueuedConnection);
    // The volume label follows the root's new name, and the root is expanded again after the
    // rename.
    connect(model_, &ProjectModel::rootRenamed, this, [this](const QString& name) {
        volumeName_->setText(name);
        view_->expand(model_->indexOf(controller_.root()));
    });
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::selectionDetails);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::updateActionStates);
    connect(view_, &ProjectView::filesDropped, this, &MainWindow::addPaths);
    connect(view_, &ProjectView::nodesMoved, this, [this] { selectionDetails(); });
    connect(view_, &ProjectView::customContextMenuRequested, this, &MainWindow::showContextMenu);
    auto expandedLook = [this](const QModelIndex& index, bool open) {
        // The node's flag changes, and the tree is touched, only when the view's state really
        // differs, so repeated signals change nothing.
        if (ProjectNode* n = model_->node(index); n && n->expanded != open) {
            n->expanded = open;
            controller_.tree().Touch(n);
        }
    };
    connect(view_, &QTreeView::expanded, this,
            [=](const QModelIndex& i) { expandedLook(i, true); });
    connect(view_, &QTreeView::collapsed, this,
            [=](const QModelIndex& i) { expandedLook(i, false); });

    // Large folders are read with the window repainting now and then.
    controller_.adder().onProgress = [this,
                                      timer = std::make_shared<QElapsedTimer>()](int entries) {
        // At most one update is shown per 100 ms, and the first call always shows because the
        // timer has not started yet. For example, calls at 0, 40 and 110 ms show the first and
        // third counts. User input is excluded, so no click can start another command while
        // folders are being read.
        if (!timer->isValid() || timer->elapsed() >= 100) {
            showMessage(QStringLiteral("Чтение папок: %1").arg(entries));
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            timer->start();
        }
    };

    controller_.adder().recordLinks = [this] {
        // Links are recorded as links only when Rock Ridge is on and the settings do not follow
        // them.
        return burnOptions_.project.RockRidge && !settings_.FollowLinks;
    };
    controller_.adder().onLog = [this](const std::string& line) {
        showMessage(QString::fromStdString(line));
    };

    imageRequestTimer_ = new QTimer(this);
    // A single 300 ms shot that deferImage and offerDeferredImage start again for as long as a
    // deferred image is waiting.
    imageRequestTimer_->setSingleShot(true);
    imageRequestTimer_->setInterval(300);
    connect(imageRequestTimer_, &QTimer::timeout, this, &MainWindow::offerDeferredImage);

    settingsFile_ = SettingsFilePath();
    // The settings dialog gets the default settings_ here; readSettings hands it the stored
    // settings once startUp runs.
    form8_ = new SettingsDialog(QCoreApplication::applicationFilePath(), this);
    form8_->setSettings(settings_);

    // createFirst needs volumeName_ and view_, so it runs after createWorkArea.
    createFirst();
    updateActionStates();
    updateSpaceBar();  // the counters; the drive is asked once the device layer runs
    resize(820, 560);
}

MainWindow::~MainWindow() {
    queries_.reset();  // no question runs while the burner goes
    // A running operation reports its end through the event loop: stop it and
    // let it report before the burner goes.
    if (burner_->OperationRunning() || burner_->Erasing) {
        burner_->AbortOperation();
        QElapsedTimer t;
        t.start();
        while ((burner_->OperationRunning() || burner_->Erasing) && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Once the window is gone, no log line may call into it.
    burner_->OnDebugMessage = nullptr;
    // The model watches the controller's tree: it goes first.
    view_->setModel(nullptr);
    delete model_;
}

void MainWindow::createFirst() {
    // Resets the project to an empty root, then shows that root expanded, with nothing current.
    controller_.ClearAll();
    volumeName_->setText(controller_.root()->name);
    view_->setCurrentIndex(QModelIndex());
    view_->expand(model_->indexOf(controller_.root()));
}

// Each action is stored in actions_ under its object name, the same string the menu and toolbar
// tables use. An empty icon or key leaves the action without one. The window context lets the
// shortcut fire anywhere in this window.
QAction* MainWindow::makeAction(const char* name, const QString& text, const QString& icon,
                                const QKeySequence& key) {
    auto* a = new QAction(text, this);
    a->setObjectName(QString::fromLatin1(name));
    if (!icon.isEmpty()) a->setIcon(ThemeIcon(icon));
    if (!key.isEmpty()) a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    actions_.insert(a->objectName(), a);
    return a;
}

void MainWindow::createActions() {
    using K = QKeySequence;
    connect(makeAction("aAddFiles", QStringLiteral("Добавить файлы..."), QStringLiteral("list-add"),
                       K(Qt::Key_Insert)),
            &QAction::triggered, this, &MainWindow::addFilesByDialog);
    connect(makeAction("aAddFolders", QStringLiteral("Добавить папку..."),
                       QStringLiteral("folder-add"), K(Qt::ALT | Qt::Key_Insert)),
            &QAction::triggered, this, &MainWindow::addFolderByDialog);
    connect(makeAction("aCreateFolder", QStringLiteral("Создать папку"),
                       QStringLiteral("folder-new"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_N)),
            &QAction::triggered, this, &MainWindow::createFolder);
    connect(makeAction("aRename", QStringLiteral("Переименовать"), QStringLiteral("edit-rename"),
                       K(Qt::Key_F2)),
            &QAction::triggered, this, &MainWindow::renameSelected);
    connect(makeAction("N19", QStringLiteral("Название диска..."), QString(),
                       K(Qt::SHIFT | Qt::Key_F2)),
            &QAction::triggered, this, &MainWindow::renameRoot);
    connect(makeAction("aToDiskName", QStringLiteral("Сделать названием диска"), QString()),
            &QAction::triggered, this, &MainWindow::toDiskName);
    connect(makeAction("aProperty", QStringLiteral("Показать в файловом менеджере"),
                       QStringLiteral("document-properties"), K(Qt::ALT | Qt::Key_Return)),
            &QAction::triggered, this, &MainWindow::showProperties);
    connect(makeAction("aRemove", QStringLiteral("Удалить из проекта"),
                       QStringLiteral("edit-delete"), K(K::Delete)),
            &QAction::triggered, this, &MainWindow::removeSelected);
    connect(makeAction("aClear", QStringLiteral("Очистить проект"), QStringLiteral("edit-clear"),
                       K(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)),
            &QAction::triggered, this, [this] { clearAll(true); });
    connect(makeAction("aExpand", QStringLiteral("Развернуть все"), QStringLiteral("zoom-in")),
            &QAction::triggered, this, &MainWindow::expandAll);
    connect(makeAction("aCollapse", QStringLiteral("Свернуть все"), QStringLiteral("zoom-out")),
            &QAction::triggered, this, &MainWindow::collapseAll);

    // The commands of the recording, the project file, the settings, the
    // disc and the about box come with their dialogs.
    connect(makeAction("aBurn", QStringLiteral("Записать диск..."), QStringLiteral("media-record"),
                       K(Qt::CTRL | Qt::Key_B)),
            &QAction::triggered, this, &MainWindow::burn);
    connect(makeAction("aSavePrt", QStringLiteral("Сохранить проект..."),
                       QStringLiteral("document-save"), K(K::Save)),
            &QAction::triggered, this, &MainWindow::saveProject);
    connect(makeAction("aOpenPrt", QStringLiteral("Открыть проект..."),
                       QStringLiteral("document-open"), K(K::Open)),
            &QAction::triggered, this, &MainWindow::openProject);
    connect(makeAction("aDop", QStringLiteral("Настройки..."), QStringLiteral("configure"),
                       K(Qt::CTRL | Qt::Key_Comma)),
            &QAction::triggered, this, &MainWindow::showSettings);
    // aInfo, aShowCD, aReload, aJect0 and aAbout are wired in connectDiscCommands; aErase and
    // aISOBurn are wired just below.
    makeAction("aInfo", QStringLiteral("Сведения о диске..."), QStringLiteral("dialog-information"),
               K(Qt::CTRL | Qt::Key_I));
    // The action is checkable, and reloadDiscView sets its check according to whether the disc
    // could be read.
    makeAction("aShowCD", QStringLiteral("Показать последнюю сессию"), QString())
        ->setCheckable(true);
    makeAction("aReload", QStringLiteral("Обновить"), QStringLiteral("view-refresh"),
               K(K::Refresh));
    makeAction("aErase", QStringLiteral("Очистить диск..."), QStringLiteral("media-optical-blank"));
    makeAction("aISOBurn", QStringLiteral("Записать ISO-образ..."),
               QStringLiteral("media-optical-burn"));
    connect(makeAction("aCDtoFile", QStringLiteral("Создать ISO-образ диска..."),
                       QStringLiteral("media-optical-copy")),
            &QAction::triggered, this, &MainWindow::copyDiscToImage);
    makeAction("aJect0", QStringLiteral("Открыть/закрыть лоток"), QStringLiteral("media-eject"),
               K(Qt::CTRL | Qt::Key_E));
    makeAction("aAbout", QStringLiteral("О программе..."), QStringLiteral("help-about"));
    makeAction("aHelp", QStringLiteral("Справка"), QStringLiteral("help-contents"),
               K(K::HelpContents));
    makeAction("Action1", QString(), QString())->setVisible(false);
    connect(action(QStringLiteral("aErase")), &QAction::triggered, this, &MainWindow::eraseDisc);
    // Called with no file, burnImageFile asks for one in a file dialog.
    connect(action(QStringLiteral("aISOBurn")), &QAction::triggered, this,
            [this] { burnImageFile(); });
    // These two actions are disabled, and Action1 is also hidden.
    for (const char* later : {"aHelp", "Action1"})
        action(QString::fromLatin1(later))->setEnabled(false);
    connectDiscCommands();

    QAction* eject = makeAction("aJect", QStringLiteral("Извлечь диск после записи"), QString());
    eject->setCheckable(true);
    QAction* verify = makeAction("aTestSession", QStringLiteral("Проверить запись"), QString());
    verify->setCheckable(true);
    // Checked by default until readSettings replaces it with the stored value.
    verify->setChecked(true);
    makeAction("aTestContent", QStringLiteral("Сверять файлы с исходными"), QString())
        ->setCheckable(true);
    connect(makeAction("aExit", QStringLiteral("Выход"), QStringLiteral("application-exit"),
                       K(K::Quit)),
            &QAction::triggered, this, &MainWindow::close);
    for (QAction* a : std::as_const(actions_))
        addAction(a);  // shortcuts work with the menus hidden
}

void MainWindow::createMenus() {
    // A "-" in a table adds a separator. Every other name must already be an action, which is why
    // createActions runs first.
    auto add = [this](QMenu* m, std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (n[0] == '-')
                m->addSeparator();
            else
                m->addAction(action(QString::fromLatin1(n)));
        }
    };
    QMenu* project = menuBar()->addMenu(QStringLiteral("&Проект"));
    project->setObjectName(QStringLiteral("mProject"));
    add(project, {"aOpenPrt", "aSavePrt", "-", "aAddFiles", "aAddFolders", "aCreateFolder", "-",
                  "aRename", "N19", "aToDiskName", "aProperty", "aRemove", "aClear", "-", "aExpand",
                  "aCollapse", "-", "aExit"});
    QMenu* disc = menuBar()->addMenu(QStringLiteral("&Диск"));
    disc->setObjectName(QStringLiteral("mDisc"));
    add(disc, {"aBurn", "aErase", "aISOBurn", "aCDtoFile", "-", "aInfo", "aShowCD", "aReload", "-",
               "aJect0"});
    // The drive submenu is filled by buildDriveMenu once the device layer is running.
    driveMenu_ = disc->addMenu(QStringLiteral("Привод"));
    driveMenu_->setObjectName(QStringLiteral("mDrives"));
    QMenu* options = menuBar()->addMenu(QStringLiteral("&Настройки"));
    options->setObjectName(QStringLiteral("mOptions"));
    add(options, {"aJect", "aTestSession", "aTestContent", "-", "aDop"});
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Справка"));
    help->setObjectName(QStringLiteral("mHelp"));
    add(help, {"aHelp", "aAbout"});

    // The tree's context menu repeats the project commands and is opened by showContextMenu.
    contextMenu_ = new QMenu(this);
    contextMenu_->setObjectName(QStringLiteral("PopupMenu2"));
    add(contextMenu_, {"aAddFiles", "aAddFolders", "aCreateFolder", "-", "aRename", "aToDiskName",
                       "aProperty", "-", "aRemove", "aClear", "-", "aExpand", "aCollapse"});

    // Icon and a short word under it, so that every command fits the window
    // at its first size; the tip names the command as the menu does.
    QToolBar* bar = addToolBar(QStringLiteral("Команды"));
    bar->setObjectName(QStringLiteral("ToolBar1"));
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setIconSize(QSize(24, 24));
    const struct {
        const char* name;
        const char* word;
    } buttons[] = {
        {"aAddFiles", "Файлы"}, {"aAddFolders", "Папка"}, {"aCreateFolder", "Новая папка"},
        {"aRemove", "Удалить"}, {"-", nullptr},           {"aBurn", "Записать"},
        {"aErase", "Очистить"}, {"aInfo", "Сведения"},    {"-", nullptr},
        {"aJect0", "Лоток"}};
    for (const auto& b : buttons) {
        if (b.name[0] == '-') {
            bar->addSeparator();
            continue;
        }
        QAction* a = action(QString::fromLatin1(b.name));
        // The tooltip is the menu text without its dots; for example, "Записать диск..." gives
        // "Записать диск".
        a->setToolTip(a->text().remove(QStringLiteral("...")));
        // The short word shows under the toolbar icon, while the menus keep the full text.
        a->setIconText(QString::fromUtf8(b.word));
        bar->addAction(a);
    }
}

QWidget* MainWindow::createWorkArea() {
    workArea_ = new QWidget(this);
    workArea_->setObjectName(QStringLiteral("Panel1"));
    auto* column = new QVBoxLayout(workArea_);

    auto* split = new QSplitter(Qt::Horizontal, workArea_);
    // The tree view is built on model_ and the controller, so model_ must already exist.
    view_ = new ProjectView(*model_, controller_, split);
    split->addWidget(view_);

    auto* details = new QWidget(split);
    details->setObjectName(QStringLiteral("Panel6"));
    auto* form = new QFormLayout(details);
    volumeName_ = NamedLabel(details, "Label10", QStringLiteral("Название диска"));
    QFont bold = volumeName_->font();
    bold.setBold(true);
    volumeName_->setFont(bold);
    folders_ = NamedLabel(details, "Label11", QStringLiteral("Папок в проекте"));
    files_ = NamedLabel(details, "Label12", QStringLiteral("Файлов в проекте"));
    size_ = NamedLabel(details, "Label13", QStringLiteral("Размер проекта"));
    fileSize_ = NamedLabel(details, "Label15", QStringLiteral("Размер выбранного файла"));
    fileDate_ = NamedLabel(details, "Label16", QStringLiteral("Дата изменения выбранного файла"));
    fileFolder_ = NamedLabel(details, "Label17", QStringLiteral("Папка выбранного файла"));
    fileFolder_->setWordWrap(true);
    form->addRow(QStringLiteral("Диск:"), volumeName_);
    form->addRow(QStringLiteral("Папок:"), folders_);
    form->addRow(QStringLiteral("Файлов:"), files_);
    form->addRow(QStringLiteral("Размер:"), size_);
    auto* selected = new QLabel(QStringLiteral("Выбранный файл"), details);
    selected->setFont(bold);
    form->addRow(selected);
    form->addRow(QStringLiteral("Размер:"), fileSize_);
    form->addRow(QStringLiteral("Изменён:"), fileDate_);
    form->addRow(QStringLiteral("Папка:"), fileFolder_);
    split->addWidget(details);
    // The tree gets three parts of the width for every one part given to the details.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    column->addWidget(split, 1);

    spaceBar_ = new SpaceBarWidget(workArea_);
    column->addWidget(spaceBar_);

    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    // A label with stretch 1 holds showMessage's text, which stays until the next message replaces
    // it.
    message_ = new QLabel(statusBar());
    message_->setObjectName(QStringLiteral("StatusMessage"));
    message_->setAccessibleName(QStringLiteral("Сообщение"));
    statusBar()->addWidget(message_, 1);
    return workArea_;
}

void MainWindow::startUp(const QStringList& params) {
    // The Send To check runs before the device layer starts.
    checkSendTo();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Both the initialisation call and the ASPIInitialized check must succeed for deviceStarted_
    // to be set.
    deviceStarted_ = burner_->InitializeAspi(true, "") && burner_->ASPIInitialized();
    if (const QString access = TakeDriveAccessNotice(); !access.isEmpty()) {
        // The wait cursor is lifted while the notice is open and put back afterwards.
        QGuiApplication::restoreOverrideCursor();
        showMessageBox(access, false);
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    if (!deviceStarted_) {
        // Without the device layer, the project area is disabled and startup ends here: no drive
        // menu is built, no parameters are taken and no settings are read.
        workArea_->setEnabled(false);
        QGuiApplication::restoreOverrideCursor();
        showMessageBox(QStringLiteral("Ошибка инициализации ASPI."), true);
        return;
    }
    buildDriveMenu();
    if (const QString image = BurnImageParameter(params); !image.isEmpty())
        // Once the window runs, not inside its start.
        QTimer::singleShot(0, this, [this, image] { burnImageFile(image); });
    else if (IsSingleProjectFile(params))
        openProjectFile(params.front());
    else if (!params.isEmpty())
        addPaths(params);
    // Settings are read only after the parameters have been handled.
    readSettings();
    updateSpaceBar();
    QGuiApplication::restoreOverrideCursor();
}

void MainWindow::buildDriveMenu() {
    const DriveQueries::Hold held(*queries_);
    driveMenu_->clear();
    // Each drive is asked who it is and what it writes: off the main thread,
    // so that a slow drive leaves the window drawing.
    struct Entry {
        QString caption;
        bool writer = false;
    };
    // Each entry's index matches its line's index in DeviceList, and each action keeps that index
    // as its data.
    std::vector<Entry> entries;
    RunOffMainThread([&] {
        for (size_t i = 0; i < burner_->DeviceList.size(); ++i) {
            const std::string line = burner_->DeviceList[i];
            // Selecting each drive in turn leaves the last listed drive selected until changeDrive
            // below picks the first writer.
            burner_->SelectDevice(line);
            entries.push_back({DriveCaption(QString::fromStdString(burner_->DeviceName)),
                               DriveCanWrite(burner_->Capabilities)});
        }
    });
    QAction* firstWriter = nullptr;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto* a = new QAction(entries[i].caption, driveMenu_);
        a->setObjectName(QStringLiteral("aDrive%1").arg(i));
        a->setData(static_cast<int>(i));  // Tag: the line's index
        a->setCheckable(true);
        // Drives that cannot write are listed but greyed out.
        a->setEnabled(entries[i].writer);
        connect(a, &QAction::triggered, this, [this, a] { changeDrive(a, true); });
        driveMenu_->addAction(a);
        if (a->isEnabled() && !firstWriter) firstWriter = a;
    }
    // Passing byUser as false means no disc question is asked here; startUp calls updateSpaceBar
    // itself. When there is no writer, no drive is picked and none is checked.
    if (firstWriter) changeDrive(firstWriter, false);
}

void MainWindow::changeDrive(QAction* driveAction, bool byUser) {
    const DriveQueries::Hold held(*queries_);
    burner_->ClearProject(600000, 20000);
    // All checks are cleared first, so an index beyond DeviceList returns with no drive checked.
    for (QAction* a : driveMenu_->actions()) a->setChecked(false);
    const auto index = static_cast<size_t>(driveAction->data().toInt());
    if (index >= burner_->DeviceList.size()) return;
    RunOffMainThread([&] { burner_->SelectDevice(burner_->DeviceList[index]); });
    // Underrun protection follows the selected drive's capability bit.
    burner_->UnderrunProtection = (burner_->Capabilities & capUnderrunFree) != 0;
    showMessage(QStringLiteral("Привод  ") + driveAction->text());
    driveAction->setChecked(true);
    // A drive the user picks from the menu is asked about its disc at once.
    if (byUser) updateSpaceBar();
}

void MainWindow::addPaths(const QStringList& paths) {
    if (paths.isEmpty()) return;
    if (adding_) {  // a drop or a second start while folders are being read
        pendingPaths_ += paths;
        return;
    }
    adding_ = true;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // While reading, the message line shows folder progress; the earlier text is put back
    // afterwards.
    const QString message = message_->text();
    QStringList next = paths;
    // Paths that arrive while AddFiles runs collect in pendingPaths_. Each round takes all of them
    // at once and adds them under the view's current node, until a round brings none. For example,
    // a drop during the first round is added in a second round.
    while (!next.isEmpty()) {
        controller_.AddFiles(next, view_->currentNode());
        next = std::exchange(pendingPaths_, {});
    }
    view_->expand(model_->indexOf(controller_.root()));
    showMessage(message);
    QGuiApplication::restoreOverrideCursor();
    adding_ = false;
    updateSpaceBar();
}

void MainWindow::saveProject() {
    // There is nothing to save when the project has no items.
    if (!controller_.HasProjectItems()) return;
    QFileDialog dialog(this, QStringLiteral("Сохранение проекта"), controller_.LastFolder,
                       QStringLiteral("Файлы проекта (*.vlp)"));
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("vlp"));
    // The root's name is offered as the file name; for example, a root named "Backup" gives
    // "Backup.vlp".
    dialog.selectFile(controller_.root()->name + QStringLiteral(".vlp"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString file = dialog.selectedFiles().front();
    // The folder is remembered before saving, even if the save then fails.
    controller_.LastFolder = QFileInfo(file).absolutePath();
    saveProjectFile(file);
}

// Errors are shown here, and the result tells the caller whether the file was written.
bool MainWindow::saveProjectFile(const QString& file) {
    QString error;
    if (SaveProjectFile(file, controller_.root()->name, burnOptions_.project,
                        ProjectFileItems(controller_.root()), &error))
        return true;
    showMessageBox(error, true);
    return false;
}

void MainWindow::openProject() {
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Открытие проекта"),
                                                      controller_.LastFolder,
                                                      QStringLiteral("Файлы проекта (*.vlp)"));
    if (!file.isEmpty()) openProjectFile(file);
}

void MainWindow::openProjectFile(const QString& file) {
    // The folder is remembered even when the file cannot be loaded.
    controller_.LastFolder = QFileInfo(file).absolutePath();
    // Read first: a file that cannot be read, or is no project, leaves the
    // current project as it is.
    const QString unnamed = QStringLiteral("\n");  // no line of a file reads as this
    QString rootName = unnamed;
    // The loader receives the current project options as its starting values.
    ProjectOptions options = burnOptions_.project;
    QList<ProjectFileItem> items;
    QString error;
    if (!LoadProjectFile(file, rootName, options, items, &error))
        return showMessageBox(error, true);
    // The current project is cleared only after a successful read, and clearAll(false) does not
    // ask first.
    clearAll(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    burnOptions_.project = options;
    // The root is renamed only when the file gave a name that differs from the current one.
    if (rootName != unnamed && rootName != controller_.root()->name)
        controller_.tree().Rename(controller_.root(), rootName);
    // The restore's result becomes a notice, which is shown after the wait cursor is lifted, if it
    // is not empty.
    const QString notice = RestoreNotice(RestoreProjectItems(controller_.tree(), items));
    volumeName_->setText(controller_.root()->name);
    view_->collapseAll();
    const QModelIndex root = model_->indexOf(controller_.root());
    view_->expand(root);
    view_->setCurrentIndex(root);
    updateSpaceBar();
    QGuiApplication::restoreOverrideCursor();
    if (!notice.isEmpty()) showMessageBox(notice, false);
}

void MainWindow::copyDiscToImage() {
    // Does nothing while another command holds the drive or when the device layer is not running.
    if (driveBusy_ || !deviceStarted_) return;
    DriveClaim claim;
    if (!claimDrive(claim)) return;
    setDriveBusy(true);
    // On every way out, including the early returns, the drive is freed and the disc is asked
    // about again.
    const auto idle = qScopeGuard([this] {
        setDriveBusy(false);
        updateSpaceBar();
    });
    burner_->ClearProject(600000, 20000);
    if (!burner_->TestUnitReady(5000))
        return showMessageBox(QStringLiteral("Диск не готов."), false);
    TDisc disc;
    burner_->GetDiscInfo(disc);
    if (!disc.Ready || burner_->GetSessionCount() <= 0)  // a blank disc counts its open session
        return showMessageBox(QStringLiteral("Нет данных о сессиях на диске."), false);
    // With more than one session the user is asked first, and only Yes goes on.
    if (burner_->GetSessionCount() > 1 &&
        QMessageBox::warning(this, QStringLiteral("Vorlane"),
                             QStringLiteral("На диске имеется несколько сессий.\r\nВ ISO-файле "
                                            "может быть видна только первая из них.\r\nВсе равно "
                                            "продолжить создание образа?"),
                             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    QFileDialog dialog(this, QStringLiteral("Создание ISO-образа диска"), controller_.LastFolder,
                       QStringLiteral("Файлы ISO (*.iso)"));
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("iso"));
    // The profile name comes from the drive: only its safe characters name a file.
    QString profile = QString::fromStdString(disc.ProfileName);
    // Only ASCII letters, digits, '+' and '-' are kept. For example, "DVD+R DL" gives
    // "DVD+RDL.iso", and a name left empty gives "disc.iso".
    profile.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9+-]")));
    dialog.selectFile((profile.isEmpty() ? QStringLiteral("disc") : profile) +
                      QStringLiteral(".iso"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString file = dialog.selectedFiles().front();
    controller_.LastFolder = QFileInfo(file).absolutePath();
    showMessage(QStringLiteral("Создание ISO-образа диска..."));
    SessionTestDialog copy(*burner_, 1, this);
    QString error;
    // A negative result with no error text is the user's cancel, and one with error text is a
    // failure; a non-negative result goes on to the size check.
    const int64_t unreadable = copy.createIso(file, error);
    if (unreadable < 0 && error.isEmpty())
        return showMessage(QStringLiteral("Создание образа прервано пользователем"));
    if (unreadable < 0) {
        showMessage(error);
        return showMessageBox(error, true);
    }
    if (QFileInfo(file).size() == 0) {
        // Nothing was copied: the empty file this command made goes again.
        QFile::remove(file);
        const QString nothing = QStringLiteral("Образ не создан: на диске не найдено данных.");
        showMessage(nothing);
        return showMessageBox(nothing, true);
    }
    showMessage(QStringLiteral("ISO-образ записан в файл: ") + file);
    // A positive count ends with a beep after the success message.
    if (unreadable > 0) QApplication::beep();
}

void MainWindow::setDriveBusy(bool busy) {
    // A repeated call with the same state does nothing, so the saved enabled states are not
    // overwritten.
    if (busy == driveBusy_) return;
    driveBusy_ = busy;
    // The command has the drive to itself: a question of the window's own
    // stops first.
    if (busy)
        queries_->hold();
    else
        queries_->release();
    static const char* const kDriveCommands[] = {"aBurn",    "aErase",  "aISOBurn", "aCDtoFile",
                                                 "aInfo",    "aReload", "aJect0",   "aShowCD",
                                                 "aOpenPrt", "aClear"};
    for (const char* name : kDriveCommands) {
        QAction* a = action(QString::fromLatin1(name));
        if (busy) {
            // Each action's enabled state is saved and restored once the drive is free, so a
            // command that was disabled before stays disabled. An action with no saved state keeps
            // its current one.
            enabledBeforeBusy_.insert(a, a->isEnabled());
            a->setEnabled(false);
        } else {
            a->setEnabled(enabledBeforeBusy_.value(a, a->isEnabled()));
        }
    }
    // The drive cannot be changed while a command is using it.
    driveMenu_->setEnabled(!busy);
}

// On refusal, the claim's error text is shown as a warning and false stops the command.
bool MainWindow::claimDrive(DriveClaim& claim, bool exclusive) {
    std::string error;
    if (burner_->TakeDriveClaim(claim, exclusive, &error)) return true;
    showMessageBox(QString::fromStdString(error), false);
    return false;
}

void MainWindow::burn() {
    if (driveBusy_ || !deviceStarted_) return;
    DriveClaim claim;
    // claim lives to the end of burn, so the drive stays claimed for the whole recording.
    if (!claimDrive(claim)) return;
    setDriveBusy(true);
    WindowBurnUi ui(*this, *burnOptionsDialog_);
    BurnCommand(*burner_, controller_.root(), ui).Execute(burnOptions_, burnSettings());
    // Whatever the outcome, the disc is asked again.
    setWindowTitle(QStringLiteral("Vorlane"));
    // driveBusy_ is cleared before updateSpaceBar, which asks the drive only when it is not busy.
    setDriveBusy(false);
    updateSpaceBar();
}

BurnSettings MainWindow::burnSettings() const {
    // Gathers the recording settings from the menu checks and settings_ as they stand at the
    // moment of the call.
    BurnSettings s;
    s.eject = ejectAfterRecording();
    s.verify = verifyAfterRecording();
    s.verifyContent = action(QStringLiteral("aTestContent"))->isChecked();
    s.retries = settings_.ReadRetry;
    s.preparer = settings_.Preparer;
    s.publisher = settings_.Publisher;
    s.copyright = settings_.Copyright;
    return s;
}

void MainWindow::updateSpaceBar() {
    const ProjectTree& t = controller_.tree();
    folders_->setText(QString::number(t.projectFolders()));
    files_->setText(QString::number(t.projectFiles()));
    size_->setText(FormatSize(true, t.projectBytes()));
    // The drive answers on the worker; meanwhile, and while a command or a
    // read uses the drive, the bar keeps what it knew.
    if (deviceStarted_ && !driveBusy_ && !discBusy_) queries_->askSpace();
    // Until onSpace brings an answer, the bar is drawn from the last known disc_ with the current
    // project size.
    spaceBar_->setDisc(disc_, t.projectBytes());
    // Lets the labels repaint at once without taking user input.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::showMessageBox(const QString& text, bool error) {
    // The box is modal; error picks the critical icon, otherwise the warning icon is used.
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Warning, QStringLiteral("Vorlane"),
                    text, QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::showMessage(const QString& text) {
    message_->setText(text);
}

// The eject and verify choices live in their checkable actions, while OPC lives in the burner.
bool MainWindow::ejectAfterRecording() const {
    return action(QStringLiteral("aJect"))->isChecked();
}

void MainWindow::setEjectAfterRecording(bool on) {
    action(QStringLiteral("aJect"))->setChecked(on);
}

bool MainWindow::verifyAfterRecording() const {
    return action(QStringLiteral("aTestSession"))->isChecked();
}

void MainWindow::setVerifyAfterRecording(bool on) {
    action(QStringLiteral("aTestSession"))->setChecked(on);
}

bool MainWindow::performOpc() const {
    return burner_->PerformOPC;
}

void MainWindow::setPerformOpc(bool on) {
    burner_->PerformOPC = on;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // closing is emitted before the settings are written, and the close is always accepted.
    emit closing();
    writeSettings();
    event->accept();
}

void MainWindow::checkSendTo() {
    const QString program = QCoreApplication::applicationFilePath();
    QCheckBox* box = form8_->sendToBox();
    // Absent does nothing, and OtherProgram goes on only after the user answers Yes. SameProgram,
    // or that Yes, leads to the entries being written again, either directly or by checking the
    // box.
    switch (CheckSendTo(program)) {
        case SendToState::Absent:
            return;
        case SendToState::OtherProgram: {
            const auto answer = QMessageBox::question(
                this, QStringLiteral("Vorlane"),
                QStringLiteral("Изменить путь к программе Vorlane\nв меню проводника "
                               "\"Отправить\"?"),
                QMessageBox::Yes | QMessageBox::No);
            if (answer != QMessageBox::Yes) return;
            break;
        }
        case SendToState::SameProgram:
            break;
    }
    // Checking the box writes the entries anew (they start this program).
    if (box->isChecked())
        CreateSendTo(true, program);
    else
        box->setChecked(true);
}

void MainWindow::readSettings() {
    // settings_ is replaced as a whole, then the three menu checks, OPC and the settings dialog
    // take its values.
    settings_ = ReadSettings(settingsFile_);
    setEjectAfterRecording(settings_.EjectCD);
    setPerformOpc(settings_.PerformOPC);
    setVerifyAfterRecording(settings_.TestCD);
    action(QStringLiteral("aTestContent"))->setChecked(settings_.TestContent);
    form8_->setSettings(settings_);
}

void MainWindow::writeSettings() {
    // The menu checks and OPC are copied back first, so choices made in the menus are saved.
    settings_.EjectCD = ejectAfterRecording();
    settings_.TestCD = verifyAfterRecording();
    settings_.TestContent = action(QStringLiteral("aTestContent"))->isChecked();
    settings_.PerformOPC = performOpc();
    QString error;
    // A failed write is reported but does not stop the close.
    if (!WriteSettings(settingsFile_, settings_, &error)) showMessageBox(error, false);
}

void MainWindow::showSettings() {
    // The dialog is reloaded from settings_ each time before it opens, and its values go back into
    // settings_ once it closes.
    form8_->setSettings(settings_);
    form8_->exec();
    form8_->applyTo(settings_);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags that carry local paths are accepted.
    if (!LocalPaths(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = LocalPaths(event->mimeData());
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    // The window comes to the front before the paths are read.
    activateWindow();
    raise();
    addPaths(paths);
}

void MainWindow::addFilesByDialog() {
    const QStringList files =
        QFileDialog::getOpenFileNames(this, QStringLiteral("Добавить файлы в проект"),
                                      controller_.LastFolder, QStringLiteral("Все файлы (*)"));
    if (files.isEmpty()) return;
    // The folder of the first chosen file is remembered.
    controller_.LastFolder = QFileInfo(files.front()).absolutePath();
    addPaths(files);
}

bool MainWindow::chooseFolder(const QString& title) {
    // Trailing slashes are dropped, except the root's lone "/"; for example, "/home/u//" starts
    // the dialog at "/home/u".
    QString start = controller_.LastFolder;
    while (start.size() > 1 && start.endsWith(u'/')) start.chop(1);
    const QString folder = QFileDialog::getExistingDirectory(this, title, start);
    // An empty answer (cancel) or a one-character one such as "/" returns false and leaves
    // LastFolder unchanged.
    if (folder.size() < 2) return false;
    controller_.LastFolder = folder;
    return true;
}

void MainWindow::addFolderByDialog() {
    // The chosen folder reaches addPaths through LastFolder, which chooseFolder has just set.
    if (chooseFolder(QStringLiteral("Укажите папку для добавления в проект")))
        addPaths({controller_.LastFolder});
}

void MainWindow::createFolder() {
    // The new folder is made under the current node, then becomes current and is scrolled into
    // view.
    ProjectNode* node = controller_.CreateFolder(view_->currentNode());
    const QModelIndex index = model_->indexOf(node);
    view_->setCurrentIndex(index);
    view_->scrollTo(index);
    updateSpaceBar();
}

void MainWindow::renameSelected() {
    ProjectNode* n = view_->currentNode();
    // Only nodes that CanEdit allows are opened for editing.
    if (ProjectController::CanEdit(n)) view_->edit(model_->indexOf(n));
}

void MainWindow::renameRoot() {
    // The root is made current and opened for editing, and a finished rename comes back as
    // rootRenamed.
    const QModelIndex root = model_->indexOf(controller_.root());
    view_->setCurrentIndex(root);
    view_->edit(root);
}

void MainWindow::toDiskName() {
    controller_.ToDiskName(view_->currentNode());
}

void MainWindow::showProperties() {
    ProjectNode* n = view_->currentNode();
    // Only files with a local source qualify; folders and previous-session items are skipped.
    if (!n || !n->isFile() || n->previousSession) return;
    const QString path = QString::fromStdString(n->cat.SourcePath);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Asks the desktop's file manager over D-Bus to show the file, waiting up to 5 s. Any reply
    // that is not a normal reply opens the file's folder instead.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void MainWindow::removeSelected() {
    const QList<ProjectNode*> selected = view_->selectedNodes();
    if (selected.isEmpty()) return;
    // The selection would follow every removed row: it goes first.
    view_->selectionModel()->clear();
    controller_.Remove(selected);
    updateSpaceBar();
}

void MainWindow::clearAll(bool ask) {
    // Nothing happens when the project has no items, and with ask set a Yes/No question comes
    // first.
    if (!controller_.HasProjectItems()) return;
    if (ask && QMessageBox::question(this, QStringLiteral("Vorlane"),
                                     QStringLiteral("Очистить весь проект?"),
                                     QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    createFirst();
    // With the disc view on, the reload brings back the disc's items and refreshes the bar;
    // otherwise only the bar is refreshed.
    if (action(QStringLiteral("aShowCD"))->isChecked())
        reloadDiscView();
    else
        updateSpaceBar();
}

void MainWindow::expandAll() {
    view_->expandAll();
    // After expanding, the current row is scrolled back into view.
    if (view_->currentIndex().isValid()) view_->scrollTo(view_->currentIndex());
}

void MainWindow::collapseAll() {
    view_->collapseAll();
    // The root stays expanded, so its children remain visible.
    view_->expand(model_->indexOf(controller_.root()));
}

void MainWindow::selectionDetails() {
    // The labels are cleared first, so a folder or no selection leaves all three empty.
    fileSize_->clear();
    fileDate_->clear();
    fileFolder_->clear();
    const ProjectNode* n = view_->currentNode();
    if (n && n->isFile()) {
        fileSize_->setText(FormatSize(true, n->fileSize()));
        fileDate_->setText(FileDateText(n->cat.SearchRec.Time));
        // Takes the folder of the source path without trailing slashes; for example, "/data/a.txt"
        // gives "/data".
        QString folder = QFileInfo(QString::fromStdString(n->cat.SourcePath)).path();
        while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
        fileFolder_->setText(folder);
    }
    // The tooltip repeats the folder, which may be cut off in the label, and is empty when no file
    // is current.
    fileFolder_->setToolTip(fileFolder_->text());
}

void MainWindow::updateActionStates() {
    const ProjectNode* n = view_->currentNode();
    action(QStringLiteral("aRename"))->setEnabled(ProjectController::CanEdit(n));
    // Any node except the root can give the disc its name.
    action(QStringLiteral("aToDiskName"))->setEnabled(n && !n->isRoot());
    action(QStringLiteral("aProperty"))->setEnabled(n && n->isFile() && !n->previousSession);
}

void MainWindow::showContextMenu(const QPoint& pos) {
    const QModelIndex at = view_->indexAt(pos);
    // A click on an unselected row makes it current. A click on a selected row keeps the
    // selection, so Remove still acts on all of it.
    if (at.isValid() && !view_->selectionModel()->isSelected(at)) view_->setCurrentIndex(at);
    // Action states are set for the node under the menu before the menu opens.
    updateActionStates();
    contextMenu_->popup(view_->viewport()->mapToGlobal(pos));
}

}  // namespace vorlane::app
