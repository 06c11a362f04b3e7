/*
 * Builds the disc information dialog and drives its reading and extraction. readDisc fills the
 * disc figures and adds one unfilled node per session. The first showEvent then queues
 * fillSessions, which posts one worker_ task per session; each task's results reach the model
 * through a queued call on the GUI thread, and a final task writes the status and emits filled.
 * extract posts an extraction task the same way and reports through extractionFinished. stopWork,
 * called from done and the destructor, stops the worker and waits for it before the tree and
 * labels are cleared.
 */
#include "session_browser.h"

#include <QApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QMenu>
#include <QMessageBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <chrono>
#include <memory>

#include "format_size.h"
#include "named_widget.h"
#include "platform/text.h"
#include "recording/burner.h"
#include "recording/open_track.h"

namespace vorlane::app {

namespace {

// The profiles of writable media: their drives tell a maximum write speed.
bool WritableProfile(uint16_t profile) {
    // The profiles are matched as listed. readDisc asks the drive for a maximum write speed only
    // when this returns true, and otherwise leaves Label6 at "-".
    for (uint16_t p : {3, 4, 5, 9, 10, 17, 18, 19, 20, 26, 27, 33, 34})
        if (p == profile) return true;
    return false;
}

QString Shown(const std::string& s) {
    return QString::fromStdString(PrintableText(s));
}

// "#,##0": thousands grouped by the locale.
QString CountText(int64_t n) {
    QLocale l;
    // Clearing the options keeps the locale's group separator, so 1234567 shows as "1,234,567" in
    // an English locale rather than "1234567".
    l.setNumberOptions({});
    return l.toString(static_cast<qlonglong>(n));
}

}  // namespace

SessionBrowser::SessionBrowser(TOmbraBurner& burner, QString& lastFolder, QWidget* parent)
    : QDialog(parent), burner_(burner), lastFolder_(lastFolder) {
    setObjectName(QStringLiteral("TForm2"));
    setWindowTitle(QStringLiteral("Сведения о диске"));
    // While the browser is open its reading stays out of the main window's
    // message line.
    savedLog_ = std::exchange(burner_.OnDebugMessage, nullptr);

    auto* column = new QVBoxLayout(this);
    auto* disc = new QGroupBox(QStringLiteral("Диск"), this);
    auto* discForm = new QFormLayout(disc);
    // The four disc labels are reached by name through findChild, from readDisc, done and the end
    // of the constructor.
    discForm->addRow(QStringLiteral("Тип диска:"), addLabel("Label4"));
    discForm->addRow(QStringLiteral("Ёмкость:"), addLabel("Label5"));
    discForm->addRow(QStringLiteral("Свободно:"), addLabel("Label8"));
    discForm->addRow(QStringLiteral("Макс. скорость записи:"), addLabel("Label6"));
    column->addWidget(disc);

    auto* split = new QSplitter(Qt::Horizontal, this);
    model_ = new SessionModel(this);
    tree_ = new QTreeView(split);
    tree_->setObjectName(QStringLiteral("TreeView1"));
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    tree_->setModel(model_);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setAccessibleName(QStringLiteral("Сессии диска"));
    split->addWidget(tree_);

    auto* details = new QWidget(split);
    details->setObjectName(QStringLiteral("Panel1"));
    auto* form = new QFormLayout(details);
    // Detail labels have names that start with "l". selectionDetails clears only those, so the
    // disc figures stay while the selection changes.
    QLabel* session = addLabel("lSession");
    QFont bold = session->font();
    bold.setBold(true);
    session->setFont(bold);
    form->addRow(session);
    form->addRow(QStringLiteral("Метка тома:"), addLabel("lVolume"));
    form->addRow(QStringLiteral("Набор томов:"), addLabel("lVolumeSet"));
    form->addRow(QStringLiteral("Издатель:"), addLabel("lPublisher"));
    form->addRow(QStringLiteral("Подготовитель:"), addLabel("lPreparer"));
    form->addRow(QStringLiteral("Приложение:"), addLabel("lApplication"));
    form->addRow(QStringLiteral("Дата создания:"), addLabel("lDate"));
    form->addRow(QStringLiteral("Авторские права:"), addLabel("lCopyright"));
    form->addRow(QStringLiteral("Папок:"), addLabel("lFolders"));
    form->addRow(QStringLiteral("Файлов:"), addLabel("lFiles"));
    form->addRow(QStringLiteral("Размер:"), addLabel("lSize"));
    split->addWidget(details);
    // The tree gets three parts of the width for every two given to the details.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    column->addWidget(split, 1);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    status_ = new QLabel(bar);
    status_->setObjectName(QStringLiteral("StatusText"));
    bar->addWidget(status_, 1);
    column->addWidget(bar);

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("PopupMenu1"));
    extractAction_ = menu_->addAction(QStringLiteral("Извлечь..."));
    extractAction_->setObjectName(QStringLiteral("mExtract"));
    connect(extractAction_, &QAction::triggered, this, &SessionBrowser::extractSelected);

    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &SessionBrowser::selectionDetails);
    connect(tree_, &QTreeView::customContextMenuRequested, this, &SessionBrowser::showContextMenu);
    // Keeps the node's expanded flag in step with the view and signals a decoration change,
    // because SessionModel::data picks the open or closed folder icon from that flag.
    auto expandedLook = [this](const QModelIndex& i, bool open) {
        if (SessionNode* n = model_->node(i)) {
            n->expanded = open;
            emit model_->dataChanged(i, i, {Qt::DecorationRole});
        }
    };
    connect(tree_, &QTreeView::expanded, this,
            [=](const QModelIndex& i) { expandedLook(i, true); });
    connect(tree_, &QTreeView::collapsed, this,
            [=](const QModelIndex& i) { expandedLook(i, false); });

    // The disc figures read "-" until readDisc succeeds; done sets the same again.
    for (const char* n : {"Label4", "Label5", "Label6", "Label8"})
        findChild<QLabel*>(QString::fromLatin1(n))->setText(QStringLiteral("-"));
    // With no current node, this leaves the bold header as a bare "Сессия".
    selectionDetails();
    resize(760, 520);
}

SessionBrowser::~SessionBrowser() {
    // The worker is stopped and waited for first, so no task is still running when the main
    // window's handler goes back into burner_.
    stopWork();
    burner_.OnDebugMessage = std::move(savedLog_);
}

QLabel* SessionBrowser::addLabel(const char* name) {
    // Every label is added to labels_, which done clears in one pass.
    auto* l = NamedWidget<QLabel>(this, name, QString::fromLatin1(name));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labels_.append(l);
    return l;
}

QString SessionBrowser::labelText(const char* name) const {
    // An unknown name gives an empty string.
    const auto* l = findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QString();
}

void SessionBrowser::setStatus(const QString& text) {
    status_->setText(text);
}

QString SessionBrowser::readDisc() {
    struct Figures {
        bool ready = false, info = false;
        uint8_t type = 0;
        uint32_t capacity = 0, free = 0;
        uint16_t profile = 0, maxSpeed = 0;
        std::vector<PDInfo> sessions;
        bool open = false;  // an interrupted recording's open track
        OpenTrack track;
    } f;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The lambda fills f by reference, and f is read only after this call. Each early return
    // inside leaves the flags that choose the warning below: not ready gives "Диск не готов.", and
    // no disc info gives the session error.
    RunOffMainThread([&] {
        burner_.ClearProject(600000, 20000);
        if (!burner_.TestUnitReady(5000)) return;
        f.ready = true;
        TDisc disc;
        burner_.GetDiscInfo(disc);
        if (!disc.Ready) return;
        f.info = true;
        f.type = burner_.GetDiscType();
        f.capacity = burner_.GetDiscCapacity();
        f.profile = disc.Profile;
        if (WritableProfile(f.profile)) f.maxSpeed = burner_.GetMaxWriteSpeed();
        f.free = burner_.GetFreeSectors();
        // A free sector count above the capacity is shown as zero free space.
        if (f.capacity < f.free) f.free = 0;
        f.sessions = ListSessions(burner_);
        f.open = FindOpenTrack(burner_, f.track);
    });
    QGuiApplication::restoreOverrideCursor();
    if (!f.ready) return QStringLiteral("Диск не готов.");
    if (!f.info) return QStringLiteral("Ошибка получения информации о сессии.");

    // Types 15 and above fall back to entry 0 of DiscTypeNames.
    findChild<QLabel*>(QStringLiteral("Label4"))
        ->setText(QString::fromLatin1(DiscTypeNames[f.type < 15 ? f.type : 0]));
    // Capacity is counted in 2048-byte sectors and widened to 64 bits before multiplying: 2295104
    // sectors give 4700372992 bytes, which would not fit in 32 bits.
    findChild<QLabel*>(QStringLiteral("Label5"))
        ->setText(FormatSize(true, int64_t{f.capacity} * 2048));
    if (WritableProfile(f.profile)) {
        const bool cd = IsCdType(f.type);
        // The drive's speed is divided by 176.4 for CD types and by 1385.0 otherwise, and CD
        // results get no decimals: 7056 gives "40 X", and 22160 gives "16.0 X".
        const double x = f.maxSpeed / (cd ? 176.4 : 1385.0);
        findChild<QLabel*>(QStringLiteral("Label6"))
            ->setText(QLocale().toString(x, 'f', cd ? 0 : 1) + QStringLiteral(" X"));
    }
    // An open track from an interrupted recording replaces the free space with a note giving the
    // track number and how much was written.
    findChild<QLabel*>(QStringLiteral("Label8"))
        ->setText(f.open ? QStringLiteral("нет: незакрытая дорожка %1 (записано %2), "
                                          "диск нужно восстановить")
                               .arg(f.track.Number)
                               .arg(FormatSize(true, int64_t{f.track.Recorded} * 2048))
                         : FormatSize(true, int64_t{f.free} * 2048));
    // Sessions enter the model with their header info only. Their contents come later from
    // fillSessions, and this status stays until that work finishes.
    for (PDInfo& s : f.sessions) model_->addSession(NewSessionNode(std::move(s)));
    setStatus(QStringLiteral("Чтение информации о диске..."));
    return {};
}

void SessionBrowser::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // started_ keeps a second show from reading the sessions again.
    if (started_) return;
    started_ = true;
    tree_->setFocus();
    // The zero-delay timer lets the dialog paint before the reading starts.
    QTimer::singleShot(0, this, &SessionBrowser::fillSessions);
}

void SessionBrowser::fillSessions() {
    worker_.Resume();
    setCursor(Qt::BusyCursor);
    // Shared by every task's completion. All of those run on the GUI thread, so the list collects
    // the incompletely read sessions without locking.
    auto failed = std::make_shared<QStringList>();
    for (int row = 0; row < model_->sessionCount(); ++row) {
        // The PDInfo is copied here so that the worker task never reads the model.
        const PDInfo info = *model_->session(row)->info;
        worker_.Post([this, row, info, failed] {
            // holder collects the session's tree on the worker. The shared pointer carries it into
            // the queued completion, which moves its children into the model.
            auto holder = std::make_shared<SessionNode>();
            PDInfo counts;
            const bool read = ImportShownSession(burner_, info);
            // A session counts as whole only if it was imported and ImportGaps stayed empty;
            // otherwise its number joins failed.
            const bool whole = read && burner_.ImportGaps.empty();
            if (read) {
                // The stop flag lets stopWork cut a large session's listing short.
                AddSessionContents(burner_.Root, holder.get(), counts, &worker_.stopFlag());
                SortSessionTree(holder.get(), SessionCollator());
            }
            QMetaObject::invokeMethod(
                this,
                [this, row, holder, counts, whole, failed, n = info.SessionNumber] {
                    model_->fillSession(row, std::move(holder->children), counts);
                    if (!whole)
                        failed->append(QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')));
                    // Refreshes the details so that a selected session shows its new counts.
                    if (tree_->currentIndex().isValid()) selectionDetails();
                },
                Qt::QueuedConnection);
        });
    }
    // Posted after every session task. Its completion clears the burner's project, reports either
    // plain "Готово" or the incomplete sessions, and emits filled.
    worker_.Post([this, failed] {
        QMetaObject::invokeMethod(
            this,
            [this, failed] {
                burner_.ClearProject(600000, 20000);
                setStatus(failed->isEmpty()
                              ? QStringLiteral("Готово")
                              : QStringLiteral("Готово. Прочитаны не полностью сессии: ") +
                                    failed->join(QStringLiteral(", ")));
                unsetCursor();
                selectionDetails();
                emit filled();
            },
            Qt::QueuedConnection);
    });
}

void SessionBrowser::selectionDetails() {
    const SessionNode* n = model_->node(tree_->currentIndex());
    for (QLabel* l : labels_)
        if (l->objectName().startsWith(u'l')) l->clear();
    auto set = [this](const char* name, const QString& text) {
        findChild<QLabel*>(QString::fromLatin1(name))->setText(text);
    };
    // With no current node, or a session without info, the header stays "Сессия" and the other
    // details stay empty.
    if (!n || !n->session()->info) {
        set("lSession", QStringLiteral("Сессия"));
        return;
    }
    const PDInfo& i = *n->session()->info;
    set("lSession", QStringLiteral("Сессия %1").arg(i.SessionNumber));
    set("lPreparer", Shown(i.Preparer));
    set("lPublisher", Shown(i.Publisher));
    set("lDate", Shown(i.CreationDate));
    set("lApplication", Shown(i.ApplicationId));
    set("lVolumeSet", Shown(i.VolumeSet));
    set("lVolume", Shown(i.VolumeId));
    set("lCopyright", Shown(i.CopyrightFile));
    set("lFolders", CountText(i.FolderCount));
    set("lFiles", CountText(i.FileCount));
    set("lSize", FormatSize(true, i.TotalBytes));
}

void SessionBrowser::showContextMenu(const QPoint& pos) {
    const QModelIndex at = tree_->indexAt(pos);
    // A right click on a row first makes that row current. A click on empty space keeps the
    // current node, and the menu then acts on it.
    if (at.isValid()) tree_->setCurrentIndex(at);
    const SessionNode* n = model_->node(tree_->currentIndex());
    // The action is disabled when there is nothing to extract or an extraction is running.
    extractAction_->setEnabled(n && !extracting_);
    // The item text names the node's kind; with no node it falls back to "папку".
    const QString what = !n               ? QStringLiteral("папку")
                         : n->isSession() ? QStringLiteral("сессию")
                         : n->isFile()    ? QStringLiteral("файл")
                                          : QStringLiteral("папку");
    extractAction_->setText(QStringLiteral("Извлечь ") + what + QStringLiteral("..."));
    menu_->popup(tree_->viewport()->mapToGlobal(pos));
}

void SessionBrowser::extractSelected() {
    SessionNode* n = model_->node(tree_->currentIndex());
    if (!n || extracting_) return;
    QString start = lastFolder_;
    while (start.size() > 1 && start.endsWith(u'/')) start.chop(1);
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Укажите папку для извлечения файлов"), start);
    // A cancelled dialog returns an empty string, and nothing is extracted.
    if (folder.isEmpty()) return;
    // lastFolder_ is a reference, so the choice also updates the caller's folder.
    lastFolder_ = folder;
    extract(n, folder);
}

void SessionBrowser::extract(SessionNode* node, const QString& folder) {
    if (!node || extracting_) return;
    // extracting_ blocks a second extraction until either the queued completion or stopWork resets
    // it; the wait cursor is restored on the same two paths.
    extracting_ = true;
    worker_.Resume();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    setStatus(QStringLiteral("Чтение информации о сессии..."));
    // The node becomes a ShownEntry and the folder a std::string here, on the GUI thread, and the
    // task captures both by value.
    const ShownEntry shown = ShownEntryOf(node);
    const std::string dest = folder.toStdString();
    // Before the sessions still waiting to be listed: the user is waiting.
    worker_.Post(
        [this, shown, dest] {
            using Clock = std::chrono::steady_clock;
            // shownAt starts at the clock's epoch, so the first file is shown at once. After that,
            // the status changes at most once every 100 ms.
            Clock::time_point shownAt{};
            const ExtractReport r = ExtractShown(burner_, shown, dest, [&](const std::string& p) {
                if (Clock::now() - shownAt > std::chrono::milliseconds(100)) {
                    shownAt = Clock::now();
                    const QString text =
                        QStringLiteral("Извлечение файла:  ") +
                        Shown(p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1));
                    QMetaObject::invokeMethod(
                        this, [this, text] { setStatus(text); }, Qt::QueuedConnection);
                }
                // Returning false asks ExtractShown to stop once stopWork has requested a stop.
                return !worker_.stopRequested();
            });
            // Errors are built as strings on the worker and passed by value to the GUI thread.
            QStringList errors;
            for (const ExtractFailure& f : r.Failures)
                errors.append(Shown(f.DiscPath) + QStringLiteral(": ") +
                              QString::fromStdString(f.Reason));
            const int count = r.Extracted;
            QMetaObject::invokeMethod(
                this,
                [this, count, errors] {
                    extracting_ = false;
                    QGuiApplication::restoreOverrideCursor();
                    setStatus(QStringLiteral("Извлеченено файлов: ") + QString::number(count));
                    if (!errors.isEmpty()) {
                        // The warning opens without blocking and deletes itself when closed, so
                        // the completion does not wait for the user.
                        auto* box = new QMessageBox(
                            QMessageBox::Warning, QStringLiteral("Vorlane"),
                            QStringLiteral("Ошибки при извлечении файлов:\n") + errors.join(u'\n'),
                            QMessageBox::Ok, this);
                        box->setObjectName(QStringLiteral("ExtractErrors"));
                        box->setAttribute(Qt::WA_DeleteOnClose);
                        box->open();
                    }
                    emit extractionFinished(count, errors);
                },
                Qt::QueuedConnection);
        },
        true);
}

void SessionBrowser::stopWork() {
    // WaitIdle returns only when the worker is idle, so done and the destructor can clear state
    // that no task still uses.
    worker_.RequestStop();
    worker_.WaitIdle();
    // If an extraction was cut off before its completion ran, the flag and the override cursor are
    // reset here.
    if (extracting_) {
        extracting_ = false;
        QGuiApplication::restoreOverrideCursor();
    }
}

void SessionBrowser::done(int result) {
    // FormCloseQuery and FormClose: a running fill or extraction stops, the
    // tree and its records go.
    stopWork();
    // The project, the model and the labels are released only after the worker has stopped. Every
    // label is emptied, then the disc figures go back to "-" as at construction.
    burner_.ClearProject(600000, 20000);
    model_->clear();
    for (QLabel* l : labels_) l->clear();
    for (const char* n : {"Label4", "Label5", "Label6", "Label8"})
        findChild<QLabel*>(QString::fromLatin1(n))->setText(QStringLiteral("-"));
    QDialog::done(result);
}

}  // namespace vorlane::app
