// The session browser, the disc view and the tray against the virtual
// recorder holding a three-session CD-R written by vorlane-cli.
#include <QMessageBox>
#include <QtTest>

#include "about_dialog.h"
#include "main_window.h"
#include "recording/burner.h"
#include "session_browser.h"
#include "session_tree.h"
#include "test_files.h"

using namespace vorlane;
using namespace vorlane::app;

namespace {

// Makes reproducible test content from the byte index and the seed. The i / 2048 term changes the
// bytes from one 2048-byte sector to the next. For example, with seed 1, byte 0 is 7 and byte 2048
// is (63488 + 7 + 1) & 0xFF = 8. Without that term byte 2048 would also be 7, because 63488 is a
// multiple of 256.
QByteArray Pattern(qint64 size, int seed) {
    QByteArray b(static_cast<int>(size), '\0');
    for (qint64 i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 31 + seed * 7 + i / 2048) & 0xFF);
    return b;
}

// Parent folders are created first so that deep paths such as Docs/Вложенная/b.bin can be written.
// An open failure is silent, and the path is returned in either case.
QString Write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(data);
    return path;
}

QByteArray Read(const QString& path) {
    QFile f(path);
    // A file that cannot be opened yields a marker instead of an empty array, so a missing file
    // does not compare equal to an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Relative path -> contents of every file below a folder.
QMap<QString, QByteArray> Files(const QString& root) {
    // Keys are relative to root, so trees under different folders compare equal when their
    // contents match. Folders appear only through the files in them, so an empty folder adds
    // nothing.
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        out.insert(QDir(root).relativeFilePath(p), Read(p));
    }
    return out;
}

}  // namespace

// The test functions share one window and one virtual drive, and some rely on state left by
// earlier ones. The disc view test leaves the tray-open fault set, for example.
class DiscBrowserTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void browserListsTheSessions();
    void extractionCopiesFilesFoldersAndSessions();
    void extractionLeavesExistingFoldersAlone();
    void nodesKeepTheirSessionNumberWhenOneIsMissing();
    void closingStopsTheReading();
    void sessionFolderNames();
    void discViewShowsTheLastSessionFirstAndDimmed();
    void trayToggles();
    void aboutBoxShowsTheBuildVersion();

  private:
    // Starts a helper program from the test binary's own folder and waits up to 60 seconds. It
    // returns true only on a normal exit with code 0, and logs stderr otherwise.
    bool run(const QString& program, const QStringList& args);
    // A browser of the disc, filled.
    std::unique_ptr<SessionBrowser> openBrowser();
    // Searches the direct children of parent by exact name. It returns nullptr when nothing
    // matches or when parent is null.
    SessionNode* child(SessionNode* parent, const QString& name);
    // Extracts a node into folder; the count and errors reported.
    std::pair<int, QStringList> extract(SessionBrowser& b, SessionNode* node,
                                        const QString& folder);

    // Holds the drive image, the source folders and every extraction target. It is removed when
    // the test object is destroyed.
    QTemporaryDir dir_;
    // Destroyed in cleanupTestCase, while the drive folder in dir_ still exists.
    std::unique_ptr<MainWindow> window_;
    // Source folder of each session.
    QString src_[3];
};

bool DiscBrowserTest::run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + "/" + program, args);
    const bool ok =
        p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok) qWarning() << program << args << p.readAllStandardError();
    return ok;
}

// The variables are set before any helper or window starts, so the helper processes inherit them
// when they launch and the window sees them too.
void DiscBrowserTest::initTestCase() {
    QVERIFY(dir_.isValid());
    qputenv("VORLANE_VDRIVE_DIR", dir_.filePath("drive").toUtf8());
    qputenv("VORLANE_VDRIVE_SPEED_SCALE", "0");
    qputenv("VORLANE_WAIT_SCALE", "0.01");
    QVERIFY(run("vorlane-vdrive", {"insert", "cd-r"}));
    // Session 1: a folder with a nested folder; 2: one file; 3: a file joins
    // the folder, and a file of 40 sectors and a bit (two reads).
    for (int i = 0; i < 3; ++i) src_[i] = dir_.filePath(QStringLiteral("src%1").arg(i + 1));
    Write(src_[0] + "/Docs/a.txt", "first file\n");
    // 70000 bytes spans several sectors, so the nested file needs more than one sector read.
    Write(src_[0] + "/Docs/Вложенная/b.bin", Pattern(70000, 1));
    Write(src_[1] + "/notes.txt", Pattern(5000, 2));
    Write(src_[2] + "/Docs/c.txt", "third\n");
    // 40 * 2048 + 5 = 81925 bytes, which is 41 sectors with 5 bytes in the last one.
    Write(src_[2] + "/big.bin", Pattern(40 * 2048 + 5, 3));
    // The first burn records the Cyrillic preparer name, which is checked on session 1 further
    // down.
    QVERIFY(run("vorlane-cli",
                {"burn", "-V", "VOL_ONE", "--preparer", "Подготовитель", src_[0] + "/Docs"}));
    QVERIFY(run("vorlane-cli", {"burn", "-V", "VOL_TWO", src_[1] + "/notes.txt"}));
    QVERIFY(
        run("vorlane-cli", {"burn", "-V", "VOL_THREE", src_[2] + "/Docs", src_[2] + "/big.bin"}));

    // The window starts only after all three sessions are written, so its device layer finds the
    // finished disc.
    window_ = std::make_unique<MainWindow>();
    window_->startUp({});
    QVERIFY(window_->deviceLayerStarted());
}

void DiscBrowserTest::cleanupTestCase() {
    window_.reset();
}

std::unique_ptr<SessionBrowser> DiscBrowserTest::openBrowser() {
    // A non-empty result from readDisc is an error message, as the tray-open case below shows. The
    // filled spy is created before show because showing the browser starts the reading. The
    // function returns nullptr on an error or after a 30-second timeout, so every caller checks
    // the result with QVERIFY.
    auto b = std::make_unique<SessionBrowser>(window_->burner(), window_->controller().LastFolder,
                                              window_.get());
    if (!b->readDisc().isEmpty()) return nullptr;
    QSignalSpy filled(b.get(), &SessionBrowser::filled);
    b->show();
    if (!filled.wait(30000)) return nullptr;
    return b;
}

SessionNode* DiscBrowserTest::child(SessionNode* parent, const QString& name) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->name == name) return parent->child(i);
    return nullptr;
}

std::pair<int, QStringList> DiscBrowserTest::extract(SessionBrowser& b, SessionNode* node,
                                                     const QString& folder) {
    // The spy is connected before extract is called, so a signal emitted during the call is still
    // recorded.
    QSignalSpy done(&b, &SessionBrowser::extractionFinished);
    b.extract(node, folder);
    if (!done.wait(30000)) return {-1, {}};
    // The error box is found by its object name and closed, so it does not stay open for later
    // extractions.
    if (auto* box = b.findChild<QMessageBox*>(QStringLiteral("ExtractErrors"))) box->close();
    // The arguments of the first emission are the count of extracted files and the list of error
    // messages.
    return {done.front().at(0).toInt(), done.front().at(1).toStringList()};
}

void DiscBrowserTest::browserListsTheSessions() {
    auto b = openBrowser();
    QVERIFY(b);
    QCOMPARE(b->statusText(), QStringLiteral("Готово"));
    QCOMPARE(b->labelText("Label4"), QStringLiteral("CD-R"));
    QVERIFY(b->labelText("Label5") != QStringLiteral("-"));
    QVERIFY(b->labelText("Label6").endsWith(QStringLiteral(" X")));
    QVERIFY(b->labelText("Label8") != QStringLiteral("-"));

    SessionModel& m = b->model();
    QCOMPARE(m.sessionCount(), 3);
    struct Expect {
        const char* volume;
        int folders, files;
        qint64 bytes;
    };
    // Each session lists the earlier ones too (vorlane-cli appends).
    const qint64 s1 = 11 + 70000, s2 = s1 + 5000, s3 = s2 + 6 + 40 * 2048 + 5;
    // Docs and Вложенная are listed in every session, so the folder count is always 2. The file
    // count grows 2, 3, 5 as sessions add files.
    const Expect expect[] = {{"VOL_ONE", 2, 2, s1}, {"VOL_TWO", 2, 3, s2}, {"VOL_THREE", 2, 5, s3}};
    for (int i = 0; i < 3; ++i) {
        SessionNode* s = m.session(i);
        QVERIFY2(s->name.startsWith(QStringLiteral("Сессия 00%1 - ").arg(i + 1)),
                 qPrintable(s->name));
        QVERIFY(s->name.endsWith(QStringLiteral("KБ")) || s->name.endsWith(QStringLiteral("MБ")));
        // Selecting a session node is what fills the lSession…lDate labels, so each check follows
        // its own selection.
        b->tree().setCurrentIndex(m.indexOf(s));
        QCOMPARE(b->labelText("lSession"), QStringLiteral("Сессия %1").arg(i + 1));
        QCOMPARE(b->labelText("lVolume"), QString::fromLatin1(expect[i].volume));
        QCOMPARE(b->labelText("lFolders"), QString::number(expect[i].folders));
        QCOMPARE(b->labelText("lFiles"), QString::number(expect[i].files));
        QCOMPARE(s->info->TotalBytes, expect[i].bytes);
        // Only the length of the date text is checked, not its value.
        QVERIFY(b->labelText("lDate").size() == 19);
    }
    QCOMPARE(m.session(0)->info->Preparer, std::string("Подготовитель"));
    // Sorted: folders before files, names without letter case.
    SessionNode* last = m.session(2);
    QCOMPARE(last->childCount(), 3);
    QCOMPARE(last->child(0)->name, QStringLiteral("Docs"));
    QCOMPARE(last->child(1)->name, QStringLiteral("big.bin"));
    QCOMPARE(last->child(2)->name, QStringLiteral("notes.txt"));
    SessionNode* docs = last->child(0);
    // Вложенная comes before a.txt even though Cyrillic sorts after Latin, because folders are
    // placed first.
    QCOMPARE(docs->child(0)->name, QStringLiteral("Вложенная"));
    QCOMPARE(docs->child(1)->name, QStringLiteral("a.txt"));

    // Closing clears the tree; Esc closes.
    QTest::keyClick(b.get(), Qt::Key_Escape);
    QVERIFY(!b->isVisible());
    QCOMPARE(m.sessionCount(), 0);
    QCOMPARE(b->labelText("Label4"), QStringLiteral("-"));
}

void DiscBrowserTest::extractionCopiesFilesFoldersAndSessions() {
    auto b = openBrowser();
    QVERIFY(b);
    SessionNode* third = b->model().session(2);
    const QString out = dir_.filePath("out1");
    QDir().mkpath(out);

    // A file: just that file, in the destination itself.
    auto [n, errors] = extract(*b, child(third, "big.bin"), out);
    // Only big.bin is copied, and it goes directly into out rather than into a session folder.
    QCOMPARE(n, 1);
    QVERIFY(errors.isEmpty());
    QCOMPARE(Read(out + "/big.bin"), Read(src_[2] + "/big.bin"));
    QCOMPARE(b->statusText(), QStringLiteral("Извлеченено файлов: 1"));

    // A folder of the first session: a folder of its name with its tree.
    std::tie(n, errors) = extract(*b, child(b->model().session(0), "Docs"), out);
    // Both files of session 1's Docs are copied: a.txt and Вложенная/b.bin.
    QCOMPARE(n, 2);
    QCOMPARE(Files(out + "/Docs"), Files(src_[0] + "/Docs"));

    // A whole session: a folder named after its volume.
    std::tie(n, errors) = extract(*b, b->model().session(1), out);
    QCOMPARE(n, 3);
    // Session 2 holds session 1's Docs tree plus notes.txt, which makes 3 files under out/VOL_TWO.
    QMap<QString, QByteArray> expect = Files(src_[0]);
    expect.insert("notes.txt", Read(src_[1] + "/notes.txt"));
    QCOMPARE(Files(out + "/VOL_TWO"), expect);
}

void DiscBrowserTest::extractionLeavesExistingFoldersAlone() {
    auto b = openBrowser();
    QVERIFY(b);
    const QString out = dir_.filePath("out2");
    // A user's own file is placed where Docs would be extracted, and an empty VOL_THREE folder is
    // made where the session would go.
    const QString mine = test::MakeFile(out + "/Docs/a.txt", 3);
    const QByteArray before = Read(mine);
    test::MakeFolder(out + "/VOL_THREE");

    auto [n, errors] = extract(*b, child(b->model().session(2), "Docs"), out);
    // The whole folder is refused with a single error, not one error per file, and nothing inside
    // it is written.
    QCOMPARE(n, 0);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().contains(QStringLiteral("уже существует")), qPrintable(errors.front()));
    QCOMPARE(b->statusText(), QStringLiteral("Извлеченено файлов: 0"));
    QCOMPARE(Read(mine), before);
    QCOMPARE(QDir(out + "/Docs").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"a.txt"});

    std::tie(n, errors) = extract(*b, b->model().session(2), out);
    // The existing, empty VOL_THREE folder blocks the session extraction. The error text is not
    // checked here.
    QCOMPARE(n, 0);
    QVERIFY(
        QDir(out + "/VOL_THREE").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    // A single file over an existing one is refused too; the user's file stays.
    std::tie(n, errors) =
        extract(*b, child(child(b->model().session(2), "Docs"), "a.txt"), out + "/Docs");
    QCOMPARE(n, 0);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(Read(mine), before);
}

void DiscBrowserTest::nodesKeepTheirSessionNumberWhenOneIsMissing() {
    // Session 2 left unlisted (as when its start cannot be read): the second
    // node is session 3, and it is filled from and extracted from session 3.
    SessionBrowser b(window_->burner(), window_->controller().LastFolder, window_.get());
    // The drive is brought to a ready state before the sessions are listed from it directly.
    window_->burner().TestUnitReady(5000);
    std::vector<PDInfo> sessions = ListSessions(window_->burner());
    QCOMPARE(sessions.size(), size_t{3});
    // The model is filled by hand, skipping sessions[1], so row 1 holds session 3's info.
    b.model().addSession(NewSessionNode(sessions[0]));
    b.model().addSession(NewSessionNode(sessions[2]));
    QSignalSpy filled(&b, &SessionBrowser::filled);
    b.show();
    QVERIFY(filled.wait(30000));
    SessionNode* shown = b.model().session(1);
    QVERIFY(shown->name.startsWith(QStringLiteral("Сессия 003")));
    // A FileCount of 5 proves the node was filled from session 3, not from session 2 (which has 3
    // files).
    QCOMPARE(shown->info->FileCount, 5);
    QVERIFY(child(shown, "big.bin"));

    const QString out = dir_.filePath("out3");
    QDir().mkpath(out);
    // Extraction goes by the node's own session info, so all 5 files of session 3 come out under
    // VOL_THREE.
    auto [n, errors] = extract(b, shown, out);
    QCOMPARE(n, 5);
    QVERIFY(errors.isEmpty());
    QCOMPARE(Read(out + "/VOL_THREE/big.bin"), Read(src_[2] + "/big.bin"));
    QCOMPARE(Read(out + "/VOL_THREE/Docs/c.txt"), Read(src_[2] + "/Docs/c.txt"));
    b.close();
}

void DiscBrowserTest::closingStopsTheReading() {
    auto b = std::make_unique<SessionBrowser>(window_->burner(), window_->controller().LastFolder,
                                              window_.get());
    QVERIFY(b->readDisc().isEmpty());
    QSignalSpy filled(b.get(), &SessionBrowser::filled);
    b->show();
    // Waiting 0 ms lets queued events run, so the reading has begun before reject is called.
    QTest::qWait(0);  // the reading starts
    b->reject();
    // The browser stops being busy as soon as reject returns, with no further wait.
    QVERIFY(!b->busy());
    QCOMPARE(b->model().sessionCount(), 0);
    // Any result still queued from the stopped reading would show up here as sessions in the
    // model.
    QTest::qWait(50);  // nothing of the stopped reading arrives afterwards
    QCOMPARE(b->model().sessionCount(), 0);
    b.reset();
    // The drive is free again: the main window's log line works as before.
    QVERIFY(window_->burner().OnDebugMessage);
}

void DiscBrowserTest::sessionFolderNames() {
    struct Case {
        std::string volume;
        int number;
        std::string folder;
    };
    const Case cases[] = {
        {"DATA", 1, "DATA"},
        {"", 2, "Сессия 002"},  // no volume name: the session's number
        {"A/B", 3, "A_B"},      // never a path
        {"..", 4, "__"},
    };
    for (const Case& c : cases) {
        PDInfo info;
        info.VolumeId = c.volume;
        info.SessionNumber = c.number;
        QCOMPARE(SessionFolderName(info), c.folder);
    }
}

void DiscBrowserTest::discViewShowsTheLastSessionFirstAndDimmed() {
    MainWindow& w = *window_;
    const QString mine = test::MakeFile(dir_.filePath("mine/zz.txt"), 10);
    w.addPaths({mine});
    // The project's file count is taken before the disc view is shown, to prove later that disc
    // items are not counted.
    const int32_t files = w.controller().tree().projectFiles();
    QAction* show = w.action("aShowCD");
    QVERIFY(show->isEnabled());
    show->trigger();  // on
    QVERIFY(show->isChecked());
    ProjectNode* root = w.controller().root();
    // The last session's three items lead, then the project's own file.
    QCOMPARE(root->childCount(), 4);
    for (int i = 0; i < 3; ++i) QVERIFY(root->child(i)->previousSession);
    QCOMPARE(root->child(0)->name, QStringLiteral("Docs"));
    QVERIFY(root->child(0)->isFolder());
    QCOMPARE(root->child(3)->name, QStringLiteral("zz.txt"));
    QVERIFY(!root->child(3)->previousSession);
    QCOMPARE(w.controller().tree().projectFiles(), files);  // not counted
    const QModelIndex old = w.model().indexOf(root->child(1));
    // Disc items use the palette's disabled text color.
    const QBrush dim = w.model().data(old, Qt::ForegroundRole).value<QBrush>();
    QCOMPARE(dim.color(), QApplication::palette().color(QPalette::Disabled, QPalette::Text));

    w.action("aReload")->trigger();  // again: the same items, not twice
    QCOMPARE(root->childCount(), 4);

    show->trigger();  // off: the disc's items go, the project's stay
    QVERIFY(!show->isChecked());
    QCOMPARE(root->childCount(), 1);
    QCOMPARE(root->child(0)->name, QStringLiteral("zz.txt"));

    // With the tray open the view cannot be shown: it stays off.
    QVERIFY(run("vorlane-vdrive", {"fault", "tray-open"}));
    show->trigger();
    QVERIFY(!show->isChecked());
    QCOMPARE(root->childCount(), 1);
    // Nor the browser.
    SessionBrowser b(w.burner(), w.controller().LastFolder, &w);
    QCOMPARE(b.readDisc(), QStringLiteral("Диск не готов."));
}

void DiscBrowserTest::trayToggles() {
    // Asks the virtual drive for its status in a separate process and looks for the line that
    // reports an open tray.
    auto trayOpen = [] {
        QProcess p;
        p.start(QCoreApplication::applicationDirPath() + "/vorlane-vdrive", {"status"});
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput())
            .contains(QStringLiteral("Лоток: открыт"));
    };
    MainWindow& w = *window_;
    QAction* tray = w.action("aJect0");
    QAction* show = w.action("aShowCD");
    QVERIFY(tray->isEnabled());
    QVERIFY(run("vorlane-vdrive", {"fault", "tray-open"}));
    QVERIFY(trayOpen());
    // The view is requested while the tray is open, so it takes effect only once the tray closes.
    show->setChecked(true);
    tray->trigger();  // open: it closes, and the disc view comes back
    QVERIFY(!trayOpen());
    QVERIFY(show->isChecked());
    QVERIFY(w.controller().root()->child(0)->previousSession);
    tray->trigger();  // closed: it opens, and the disc's items go
    QVERIFY(trayOpen());
    QVERIFY(!show->isChecked());
    // Every root child is checked, so no disc item is left behind once the tray opens.
    for (int i = 0; i < w.controller().root()->childCount(); ++i)
        QVERIFY(!w.controller().root()->child(i)->previousSession);
}

void DiscBrowserTest::aboutBoxShowsTheBuildVersion() {
    AboutDialog about;
    // The version must be non-empty, so that the label comparison below tests more than the fixed
    // prefix.
    QVERIFY(!ProgramVersion().isEmpty());
    QCOMPARE(about.findChild<QLabel*>("Label1")->text(),
             QStringLiteral("Vorlane\nверсия ") + ProgramVersion());
    // Only the presence of the address in the label is checked.
    QVERIFY(about.findChild<QLabel*>("Label3")->text().contains(HomePageAddress()));
}

QTEST_MAIN(DiscBrowserTest)
#include "disc_browser_test.moc"
