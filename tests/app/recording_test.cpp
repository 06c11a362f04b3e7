// Recording from the window against the virtual recorder: the options dialog,
// the questions and refusals of the recording command, the progress dialogs,
// verification, the image-file target, the boot floppy, and stopping.
#include <unistd.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "burn_options_dialog.h"
#include "dialog_script.h"
#include "drive_menu.h"
#include "floppy_reader.h"
#include "main_thread_dispatcher.h"
#include "main_window.h"
#include "recording/burner.h"
#include "recording/readback.h"
#include "session_browser.h"
#include "session_test_dialog.h"
#include "space_bar.h"
#include "test_files.h"

using namespace vorlane;
using namespace vorlane::app;
using test::DialogScript;

namespace {

// What the options dialog should do: which mode and options to pick.
struct Pick {
    Pick(const char* m = nullptr, bool b = false, bool f = true, const QString& file = {})
        : mode(m), boot(b), floppy(f), bootFile(file) {}
    const char* mode;  // rsContin, rsNew, rsISO; null keeps the dialog's choice
    bool boot;
    bool floppy;
    QString bootFile;
};

// A floppy image with a FAT boot sector: 512-byte sectors, 2880 of them, 18
// per track, 2 heads; every sector holds its number.
QString MakeFloppy(const QString& path) {
    QByteArray image(1474560, '\0');
    for (int s = 0; s < 2880; ++s) image[s * 512 + 100] = static_cast<char>(s % 251);
    auto le16 = [&](int at, int v) {
        image[at] = static_cast<char>(v & 0xFF);
        image[at + 1] = static_cast<char>(v >> 8);
    };
    le16(11, 512);
    le16(19, 2880);
    le16(24, 18);
    le16(26, 2);
    image[510] = 0x55;
    image[511] = static_cast<char>(0xAA);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(image);
    return path;
}

}  // namespace

// burn() and leave the test when it failed.
#define BURN(...)                               \
    do {                                        \
        burn(__VA_ARGS__);                      \
        if (QTest::currentTestFailed()) return; \
    } while (false)

class RecordingTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void recordsVerifiesAndContinues();
    void projectThatDoesNotFit();
    void bootableNeedsTheFirstSession();
    void imageFileTarget();
    void stopDuringRecording();
    void refusedWhileAnotherProgramRecords();
    void sourcesThatChangedAreAskedAboutFirst();
    void capacityIsShownAfterRecording();
    void verificationRetries();
    void verificationAfterRealTimeClosing();
    void repairOfferedForAnInterruptedDisc();
    void floppyBootSource();
    void discToImage();
    void eraseOffersRewritableDiscs();
    void recordsAnImageFile();
    void burnImageSwitchOpensTheDialog();
    void imageRequestWaitsForTheDrive();
    void filesComparedWithTheirSources();
    void linksAndModesWithRockRidge();
    void continuingNeedsTheLastSessionRead();

  private:
    // An image file made by genisoimage from a few files.
    QString makeIso(const QString& name);
    // Runs a program built beside the test; true when it ended with status 0.
    bool run(const char* program, const QStringList& args, QString* out = nullptr);
    bool vdrive(const QStringList& args, QString* out = nullptr) {
        return run("vorlane-vdrive", args, out);
    }
    bool cli(const QStringList& args) { return run("vorlane-cli", args); }
    // Runs aBurn with the options dialog answered by `pick`, then `script`;
    // dialogs may still come for `settleMs` after the command returns.
    void burn(const Pick& pick, DialogScript& script, int settleMs = 0);
    QString exportDisc(const QString& name);
    QString message() const { return window_->findChild<QLabel*>("StatusMessage")->text(); }

    QTemporaryDir dir_;
    MainWindow* window_ = nullptr;
    BurnOptions seen_;  // the options dialog as it was shown
};

bool RecordingTest::run(const char* program, const QStringList& args, QString* out) {
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + "/" + program, args);
    const bool ok =
        p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput());
    return ok;
}

void RecordingTest::initTestCase() {
    QVERIFY(dir_.isValid());
    qputenv("VORLANE_VDRIVE_DIR", dir_.filePath("drive").toUtf8());
    qputenv("VORLANE_VDRIVE_SPEED_SCALE", "0");
    qputenv("VORLANE_WAIT_SCALE", "0.01");
    InstallQtDispatcher();
}

void RecordingTest::init() {
    QVERIFY(vdrive({"fault", "clear"}));
    QVERIFY(vdrive({"speed-scale", "0"}));
    window_ = new MainWindow;
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    window_->startUp({});
    QVERIFY(window_->deviceLayerStarted());
    window_->setVerifyAfterRecording(false);
    window_->setEjectAfterRecording(false);
}

void RecordingTest::cleanup() {
    delete window_;
    window_ = nullptr;
}

void RecordingTest::burn(const Pick& pick, DialogScript& script, int settleMs) {
    bool shown = false;
    script.first("TForm4", [this, pick, &shown](QWidget* w) {
        shown = true;
        auto* d = static_cast<BurnOptionsDialog*>(w);
        d->store(seen_);
        seen_.speedEnabled = d->findChild<QComboBox*>("cbSpeed")->isEnabled();
        seen_.continueEnabled = d->findChild<QRadioButton*>("rsContin")->isEnabled();
        seen_.newEnabled = d->findChild<QRadioButton*>("rsNew")->isEnabled();
        seen_.speeds.clear();
        auto* speeds = d->findChild<QComboBox*>("cbSpeed");
        for (int i = 0; i < speeds->count(); ++i) seen_.speeds << speeds->itemText(i);
        if (pick.mode) d->findChild<QRadioButton*>(pick.mode)->setChecked(true);
        d->findChild<QCheckBox*>("cBoot")->setChecked(pick.boot);
        d->findChild<QRadioButton*>(pick.floppy ? "rFlop" : "rFile")->setChecked(true);
        if (!pick.floppy) {
            d->findChild<QLineEdit*>("Edit1")->setToolTip(pick.bootFile);
        }
        d->findChild<QPushButton*>("bAll")->click();
    });
    window_->action("aBurn")->trigger();
    if (settleMs > 0) QTRY_VERIFY_WITH_TIMEOUT(script.finished(), settleMs);
    script.stop();
    QVERIFY2(shown,
             qPrintable("the options dialog did not show: " + script.unexpected.join(" | ")));
    QVERIFY2(script.finished(), qPrintable(script.boxes.join(" | ") + " / " +
                                           script.unexpected.join(" | ") + " / " + message()));
    QVERIFY2(script.unexpected.isEmpty(), qPrintable(script.unexpected.join(" | ")));
    // The window is usable again: drive commands back, no operation left.
    QVERIFY(!window_->driveBusy());
    QVERIFY(window_->action("aBurn")->isEnabled());
    QVERIFY(!window_->burner().OperationRunning());
}

QString RecordingTest::exportDisc(const QString& name) {
    const QString image = dir_.filePath(name);
    return vdrive({"export", image}) ? image : QString();
}

void RecordingTest::recordsVerifiesAndContinues() {
    QVERIFY(vdrive({"insert", "cd-r"}));
    const QString src = dir_.filePath("src1");
    test::MakeFile(src + "/Документы/отчёт.txt", 3000);
    test::MakeFile(src + "/Документы/Вложенная/data.bin", 100000);
    test::MakeFile(src + "/readme.txt", 10);
    window_->addPaths({src + "/Документы", src + "/readme.txt"});
    window_->setVerifyAfterRecording(true);

    DialogScript none;
    BURN({}, none);
    // A blank disc: nothing to continue, a new session, speeds offered.
    QVERIFY(!seen_.continueEnabled && seen_.newEnabled && seen_.speedEnabled);
    QCOMPARE(seen_.mode, SessionMode::New);
    QVERIFY(!seen_.speeds.isEmpty() && seen_.speeds.front().endsWith("X "));
    QCOMPARE(seen_.speeds.removeDuplicates(), 0);
    QCOMPARE(message(), QStringLiteral("Проверка успешно завершена."));

    // The second session continues the first: readme.txt is replaced, a new
    // file joins, the first session's files stay listed.
    window_->clearAll(false);
    const QString src2 = dir_.filePath("src2");
    test::MakeFile(src2 + "/readme.txt", 20);
    test::MakeFile(src2 + "/new.txt", 5);
    window_->addPaths({src2 + "/readme.txt", src2 + "/new.txt"});
    BURN({}, none);
    QVERIFY(seen_.continueEnabled);
    QCOMPARE(seen_.mode, SessionMode::Continue);
    QCOMPARE(message(), QStringLiteral("Проверка успешно завершена."));

    const QString out = dir_.filePath("extracted");
    QVERIFY(cli({"extract", out}));
    QCOMPARE(QFileInfo(out + "/readme.txt").size(), 20);
    QCOMPARE(QFileInfo(out + "/new.txt").size(), 5);
    QCOMPARE(QFileInfo(out + "/Документы/отчёт.txt").size(), 3000);
    QCOMPARE(QFileInfo(out + "/Документы/Вложенная/data.bin").size(), 100000);
}

void RecordingTest::projectThatDoesNotFit() {
    // A rewritable disc holding 400 MB: a 450 MB project does not fit in what
    // is free but fits on the erased disc.
    const QString old = test::MakeFile(dir_.filePath("old.img"), 400LL * 1024 * 1024);
    QVERIFY(vdrive({"insert", "cd-rw", "--image", old}));
    const QString big = test::MakeFile(dir_.filePath("fit/big.bin"), 450LL * 1024 * 1024);
    window_->addPaths({big});
    DialogScript erase;
    erase.box(QMessageBox::Yes);
    BURN({"rsNew"}, erase);
    QVERIFY(erase.boxes.front().startsWith("Требуется 450."));
    QVERIFY(erase.boxes.front().endsWith(" MБ. Очистить этот диск?"));
    QCOMPARE(erase.icons.front(), QMessageBox::Question);
    QCOMPARE(message(), QStringLiteral("Запись успешно завершена"));
    // Erased first: one session, holding the project.
    QString listed;
    QVERIFY(run("vorlane-cli", {"ls"}, &listed));
    QVERIFY2(listed.contains("big.bin"), qPrintable(listed));
    QCOMPARE(window_->burner().GetSessionCount(), 1);

    // A write-once disc: refused with both sizes, nothing recorded.
    QVERIFY(vdrive({"insert", "cd-r", "--image", old}));
    DialogScript refuse;
    refuse.box(QMessageBox::Ok);
    BURN({"rsNew"}, refuse);
    QVERIFY2(refuse.boxes.front().startsWith("Для записи проекта требуется 450."),
             qPrintable(refuse.boxes.front()));
    QVERIFY(refuse.boxes.front().contains(" MБ\r\nНа диске имеется всего "));
    QCOMPARE(refuse.icons.front(), QMessageBox::Critical);
    QCOMPARE(message(), QStringLiteral("Запись остановлена"));
    QCOMPARE(window_->burner().GetSessionCount(), 1);
}

void RecordingTest::bootableNeedsTheFirstSession() {
    const QString boot = dir_.filePath("boot.img");
    MakeFloppy(boot);
    const QString data = test::MakeFile(dir_.filePath("boot-src/a.txt"), 100);
    const QString old = test::MakeFile(dir_.filePath("session.img"), 2 * 1024 * 1024);
    window_->addPaths({data});
    const Pick bootFromFile{"rsNew", true, false, boot};

    // A write-once disc with a session: refused, the disc ejected.
    QVERIFY(vdrive({"insert", "cd-r", "--image", old}));
    DialogScript refuse;
    refuse.box(QMessageBox::Ok);
    BURN(bootFromFile, refuse);
    QCOMPARE(refuse.boxes.front(), QStringLiteral("Загрузочная сессия должна быть первой на "
                                                  "диске.\r\nВставьте чистый диск."));
    QVERIFY(!window_->burner().TestUnitReady(1000));

    // A rewritable one: erased when the user agrees, then recorded bootable.
    QVERIFY(vdrive({"insert", "cd-rw", "--image", old}));
    DialogScript cancel;
    cancel.box(QMessageBox::Cancel);
    BURN(bootFromFile, cancel);
    QCOMPARE(cancel.boxes.front(), QStringLiteral("Загрузочная сессия должна быть первой на "
                                                  "диске.\r\nОчистить этот диск?"));
    QCOMPARE(message(), QStringLiteral("Запись остановлена"));
    DialogScript agree;
    agree.box(QMessageBox::Ok);
    BURN(bootFromFile, agree);
    QCOMPARE(message(), QStringLiteral("Запись успешно завершена"));
    QProcess iso;
    iso.start("isoinfo", {"-d", "-i", exportDisc("boot-disc.iso")});
    QVERIFY(iso.waitForFinished(30000));
    QVERIFY(QString::fromUtf8(iso.readAllStandardOutput()).contains("El Torito"));
    QCOMPARE(window_->burner().GetSessionCount(), 1);
}

void RecordingTest::imageFileTarget() {
    QVERIFY(vdrive({"eject"}));
    const QString src = dir_.filePath("iso-src");
    test::MakeFile(src + "/Папка/файл.txt", 1234);
    window_->addPaths({src + "/Папка", test::MakeFile(src + "/readme.txt", 99)});

    // No disc: only the image file can be chosen.
    const QString iso = dir_.filePath("out.iso");
    DialogScript save;
    save.file(iso);
    BURN({"rsISO"}, save);
    QVERIFY(!seen_.speedEnabled && !seen_.newEnabled && !seen_.continueEnabled);
    QCOMPARE(seen_.mode, SessionMode::ImageFile);
    QProcess isoinfo;
    isoinfo.start("isoinfo", {"-J", "-f", "-i", iso});  // it shows no Cyrillic
    QVERIFY(isoinfo.waitForFinished(30000));
    const QString listed = QString::fromUtf8(isoinfo.readAllStandardOutput());
    QVERIFY2(listed.contains("/readme.txt;1"), qPrintable(listed));
    QProcess xorriso;
    xorriso.start("xorriso", {"-indev", iso, "-find", "/", "-type", "f"});
    QVERIFY(xorriso.waitForFinished(30000));
    QCOMPARE(xorriso.exitCode(), 0);
    QVERIFY(QString::fromUtf8(xorriso.readAllStandardOutput()).contains("файл.txt"));

    // A file that cannot be replaced is left as it is: one the user may not
    // write (root may write any), a link that leads nowhere.
    const QString kept = test::MakeFile(dir_.filePath("kept.iso"), 7);
    QFile::setPermissions(kept, QFile::ReadOwner);
    const QString link = dir_.filePath("link.iso");
    QVERIFY(QFile::link(dir_.filePath("nowhere/x.iso"), link));
    QStringList refused{link};
    if (::geteuid() != 0) refused << kept;
    for (const QString& file : refused) {
        DialogScript refuse;
        refuse.file(file).box(QMessageBox::Ok);
        BURN({"rsISO"}, refuse);
        QCOMPARE(refuse.boxes.front(),
                 QStringLiteral("Не удается заменить файл '%1'.").arg(QFileInfo(file).fileName()));
        QCOMPARE(refuse.icons.front(), QMessageBox::Critical);
    }
    QCOMPARE(QFileInfo(kept).size(), 7);
    QVERIFY(QFileInfo(link).isSymLink() && !QFile::exists(dir_.filePath("nowhere")));
}

void RecordingTest::stopDuringRecording() {
    qputenv("VORLANE_VDRIVE_SPEED_SCALE", "1");  // real time, long enough to stop it
    const auto fast = qScopeGuard([] { qputenv("VORLANE_VDRIVE_SPEED_SCALE", "0"); });
    window_->addPaths({test::MakeFile(dir_.filePath("stop/big.bin"), 60LL * 1024 * 1024)});
    window_->setEjectAfterRecording(true);
    const QString stopped = QStringLiteral("Операция прервана пользователем");
    // A write-once disc asks before it stops, for Esc and «Стоп» alike; a
    // rewritable one stops at once.
    for (const char* medium : {"cd-r", "cd-rw"}) {
        QVERIFY(vdrive({"insert", medium}));
        const bool writeOnce = QByteArray(medium) == "cd-r";
        DialogScript stop;
        bool driveCommandsOff = false, goesOnAfterNo = false, otherProgramRefused = false;
        stop.then("TForm3", [&](QWidget* w) {
            QTimer::singleShot(300, w, [&, w] {
                // No second operation may start while this one runs, in this
                // program or in another.
                driveCommandsOff = !window_->action("aBurn")->isEnabled() &&
                                   !window_->action("aCDtoFile")->isEnabled();
                QProcess other;
                other.start(QCoreApplication::applicationDirPath() + "/vorlane-cli", {"info"});
                otherProgramRefused = other.waitForFinished(60000) && other.exitCode() != 0 &&
                                      QString::fromUtf8(other.readAllStandardError())
                                          .contains(QStringLiteral("Привод занят"));
                if (writeOnce) {
                    QTest::keyClick(w, Qt::Key_Escape);  // answered No
                    goesOnAfterNo = w->isVisible() && window_->burner().OperationRunning();
                }
                w->findChild<QPushButton*>("Button1")->click();
            });
        });
        if (writeOnce) stop.box(QMessageBox::No).box(QMessageBox::Yes);
        stop.box(QMessageBox::Ok);
        BURN({"rsNew"}, stop);
        QCOMPARE(stop.boxes.size(), writeOnce ? 3 : 1);
        if (writeOnce) {
            QVERIFY2(stop.boxes.front().contains(QStringLiteral("пока он не будет восстановлен")),
                     qPrintable(stop.boxes.front()));
            QCOMPARE(stop.boxes[1], stop.boxes.front());
            QVERIFY(goesOnAfterNo);
        }
        QCOMPARE(stop.boxes.back(), stopped);
        QCOMPARE(stop.icons.back(), QMessageBox::Critical);
        QVERIFY(driveCommandsOff);
        QVERIFY(otherProgramRefused);
        QCOMPARE(window_->windowTitle(), QStringLiteral("Vorlane"));
        // Ejected although the recording failed; the space bar asked the drive again.
        QVERIFY(!window_->burner().TestUnitReady(1000));
    }
}

// While another program records on the drive, the window's recording is
// refused before the drive is asked anything; a killed program frees it.
void RecordingTest::refusedWhileAnotherProgramRecords() {
    QVERIFY(vdrive({"insert", "cd-r"}));
    const QString big = test::MakeFile(dir_.filePath("other/big.bin"), 8LL * 1024 * 1024);
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VORLANE_VDRIVE_SPEED_SCALE", "1");
    other.setProcessEnvironment(env);
    other.start(QCoreApplication::applicationDirPath() + "/vorlane-cli",
                {"burn", "--speed", "4", big});
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += other.readAllStandardError()).contains("Запись диска"), 30000);
    window_->addPaths({test::MakeFile(dir_.filePath("other/small.bin"), 1000)});
    // Recording, the disc information and the tray alike.
    for (const char* command : {"aBurn", "aInfo", "aJect0"}) {
        DialogScript refused;
        refused.box(QMessageBox::Ok);
        window_->action(command)->trigger();
        refused.stop();
        QVERIFY2(refused.unexpected.isEmpty(), qPrintable(refused.unexpected.join(" | ")));
        QCOMPARE(refused.boxes.size(), 1);
        QVERIFY2(refused.boxes.front().startsWith(QStringLiteral("Привод занят")),
                 qPrintable(QString(command) + ": " + refused.boxes.front()));
    }
    // The space bar does not ask the drive meanwhile.
    QVERIFY(!QueryDiscSpace(window_->burner()).answered);
    QCOMPARE(other.state(), QProcess::Running);
    other.kill();
    QVERIFY(other.waitForFinished(10000));
    QVERIFY(vdrive({"insert", "cd-r"}));
    DialogScript none;
    BURN({"rsNew"}, none);  // no box: recorded
}

// Files gone or changed since they were added are found before the disc is
// touched, all in one question: stop, or record without them.
void RecordingTest::sourcesThatChangedAreAskedAboutFirst() {
    QVERIFY(vdrive({"insert", "cd-r"}));
    const QString kept = test::MakeFile(dir_.filePath("changed/kept.txt"), 100);
    const QString grown = test::MakeFile(dir_.filePath("changed/grown.txt"), 100);
    const QString gone = test::MakeFile(dir_.filePath("changed/gone.txt"), 100);
    window_->addPaths({kept, grown, gone});
    test::MakeFile(grown, 150);
    QVERIFY(QFile::remove(gone));
    const auto asked = [&](const QString& question) {
        QVERIFY2(question.contains(grown + QStringLiteral(" — размер изменился: был 100 байт, "
                                                          "стал 150 байт")),
                 qPrintable(question));
        QVERIFY2(question.contains(gone + QStringLiteral(" — файл не найден")),
                 qPrintable(question));
        QVERIFY(!question.contains(kept));
        QVERIFY(question.endsWith(QStringLiteral("Записать проект без этих файлов?")));
    };
    DialogScript stop;
    stop.box(QMessageBox::No);
    BURN({"rsNew"}, stop);
    QCOMPARE(stop.boxes.size(), 1);
    asked(stop.boxes.front());
    QCOMPARE(message(), QStringLiteral("Запись остановлена"));
    QCOMPARE(window_->burner().GetSessionCount(), 0);  // the disc is untouched

    DialogScript leaveOut;
    leaveOut.box(QMessageBox::Yes);
    BURN({"rsNew"}, leaveOut);
    asked(leaveOut.boxes.front());
    QCOMPARE(message(), QStringLiteral("Запись успешно завершена"));
    QString listed;
    QVERIFY(run("vorlane-cli", {"ls"}, &listed));
    QVERIFY2(listed.contains("kept.txt") && !listed.contains("grown.txt") &&
                 !listed.contains("gone.txt"),
             qPrintable(listed));
    // The project keeps them: they were left out of this recording only.
    QCOMPARE(window_->controller().tree().projectFiles(), 3);
}

// After a recording in real time the space bar shows the disc's capacity
// again, although the drive is still closing the session when it is asked.
void RecordingTest::capacityIsShownAfterRecording() {
    qputenv("VORLANE_VDRIVE_SPEED_SCALE", "1");
    const auto fast = qScopeGuard([] { qputenv("VORLANE_VDRIVE_SPEED_SCALE", "0"); });
    QVERIFY(vdrive({"insert", "cd-r"}));
    window_->addPaths({test::MakeFile(dir_.filePath("capacity/a.bin"), 1 << 20)});
    DialogScript none;
    BURN({"rsNew"}, none);
    QCOMPARE(window_->findChild<QLabel*>("Label19")->text(), QStringLiteral("703"));
}

// The closing of a first session onto a blank CD-R keeps a real drive busy
// for a while after the recording: verification waits for it, and a sector
// that does not read is shown as the other failures are.
void RecordingTest::verificationAfterRealTimeClosing() {
    QVERIFY(vdrive({"insert", "cd-r"}));
    qputenv("VORLANE_VDRIVE_SPEED_SCALE", "1");
    const auto fast = qScopeGuard([] { qputenv("VORLANE_VDRIVE_SPEED_SCALE", "0"); });
    window_->addPaths({test::MakeFile(dir_.filePath("closing/a.bin"), 300000)});
    window_->setVerifyAfterRecording(true);
    QVERIFY(vdrive({"fault", "read-errors", "40", "1000"}));
    DialogScript failed;
    failed.box(QMessageBox::Ok);
    BURN({"rsNew"}, failed);
    QCOMPARE(failed.boxes.size(), 1);
    QCOMPARE(failed.boxes.front(), QStringLiteral("Ошибка чтения сектора 40"));
    QCOMPARE(failed.icons.front(), QMessageBox::Critical);
    QCOMPARE(message(), QStringLiteral("Ошибка чтения сектора 40"));
}

// A CD-R whose recording was killed keeps an open track: the recording
// command offers the repair, and then the disc takes the new session without
// the file the killed recording did not reach.
void RecordingTest::repairOfferedForAnInterruptedDisc() {
    QVERIFY(vdrive({"insert", "cd-r"}));
    const QString kept = test::MakeFile(dir_.filePath("cut/a-kept.txt"), 3000);
    const QString cut = test::MakeFile(dir_.filePath("cut/z-cut.bin"), 8 << 20);
    QVERIFY(vdrive({"fault", "stall-write", "2000"}));
    QProcess killed;
    killed.start(QCoreApplication::applicationDirPath() + "/vorlane-cli", {"burn", kept, cut});
    const auto stalled = [this] {
        QString status;
        vdrive({"status"}, &status);
        return status.contains(QStringLiteral("(запись остановлена)"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(stalled(), 30000);
    killed.kill();
    killed.waitForFinished();
    QVERIFY(vdrive({"fault", "clear"}));
    {
        // The disc information says what the disc holds.
        SessionBrowser info(window_->burner(), window_->controller().LastFolder, window_);
        QVERIFY(info.readDisc().isEmpty());
        QVERIFY2(info.labelText("Label8").contains(QStringLiteral("незакрытая дорожка 1")),
                 qPrintable(info.labelText("Label8")));
    }

    const QString added = test::MakeFile(dir_.filePath("next/new.txt"), 100);
    window_->addPaths({added});
    // Declined: the disc takes nothing, an image file may still be made.
    DialogScript declined;
    bool imageOnly = false;
    declined.box(QMessageBox::No).then("TForm4", [&imageOnly](QWidget* w) {
        imageOnly = !w->findChild<QRadioButton*>("rsContin")->isEnabled() &&
                    !w->findChild<QRadioButton*>("rsNew")->isEnabled() &&
                    w->findChild<QRadioButton*>("rsISO")->isChecked();
        w->findChild<QPushButton*>("bCancel")->click();
    });
    // The disc's sessions and tracks, as the recorder tells them.
    const auto discState = [this] {
        QString status;
        vdrive({"status"}, &status);
        QStringList lines = status.split('\n');
        lines.removeIf([](const QString& l) {
            return !l.startsWith(QStringLiteral("Диск:")) &&
                   !l.startsWith(QStringLiteral("Сессия")) &&
                   !l.startsWith(QStringLiteral("Дорожка"));
        });
        return lines;
    };
    const QStringList interrupted = discState();
    window_->action("aBurn")->trigger();
    declined.stop();
    QVERIFY2(declined.finished(), qPrintable(declined.boxes.join(" | ") + " / " + message()));
    QVERIFY(imageOnly);
    QCOMPARE(discState(), interrupted);

    // The question comes before the options dialog.
    DialogScript repair;
    bool continues = false;
    repair.box(QMessageBox::Yes).then("TForm4", [&continues](QWidget* w) {
        continues = w->findChild<QRadioButton*>("rsContin")->isChecked();
        w->findChild<QPushButton*>("bAll")->click();
    });
    window_->action("aBurn")->trigger();
    repair.stop();
    QVERIFY2(repair.finished(), qPrintable(repair.boxes.join(" | ") + " / " + message()));
    QVERIFY2(repair.boxes.front().contains(QStringLiteral("незакрытая дорожка 1")),
             qPrintable(repair.boxes.front()));
    QCOMPARE(repair.icons.front(), QMessageBox::Question);
    QVERIFY(continues);
    QCOMPARE(message(), QStringLiteral("Запись успешно завершена"));
    QVERIFY(cli({"verify", "--against", kept, added}));
}

void RecordingTest::verificationRetries() {
    QVERIFY(vdrive({"insert", "cd-r"}));
    window_->addPaths({test::MakeFile(dir_.filePath("retry/a.bin"), 200000)});
    DialogScript none;
    BURN({"rsNew"}, none);
    TOmbraBurner& b = window_->burner();
    uint32_t start = 0, end = 0;
    QVERIFY(LastSessionRange(b, start, end));
    const uint32_t bad = start + 40;
    // Failures of the sector read alone: its first read, then retries. Two
    // failures: it reads on its second retry, within 3. Three: on the third,
    // the last permitted one, which counts as unreadable.
    const struct {
        int failures;
        int64_t result;
    } cases[] = {{2, 0}, {3, int64_t{bad} + 1}};
    for (const auto& c : cases) {
        QVERIFY(
            vdrive({"fault", "read-errors", QString::number(bad), QString::number(c.failures)}));
        SessionTestDialog dialog(b, 0, window_);
        QCOMPARE(dialog.testSession(start, end, 3), c.result);
        QVERIFY(vdrive({"fault", "clear"}));
    }
}

void RecordingTest::floppyBootSource() {
    const QString floppy = MakeFloppy(dir_.filePath("floppy.img"));
    // The reader: 80 steps of 36 sectors, the whole floppy in the file.
    QList<int> steps;
    const QString copy = dir_.filePath("floppy-copy.img");
    QString error;
    QVERIFY(ReadBootFloppy(
        floppy, copy,
        [&](int done, int total) {
            steps << done;
            return total == 80;
        },
        &error));
    QCOMPARE(steps.size(), 80);
    QCOMPARE(steps.back(), 80);
    QFile a(floppy), b(copy);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(b.size(), 1474560);
    QVERIFY(a.readAll() == b.readAll());
    // A device that is not there: a message and no file.
    const QString none = dir_.filePath("none.img");
    QVERIFY(!ReadBootFloppy(dir_.filePath("no-floppy"), none, {}, &error));
    QVERIFY(!error.isEmpty() && !QFile::exists(none));

    // Recording a disc that boots from the floppy.
    qputenv("VORLANE_FLOPPY", floppy.toUtf8());
    QVERIFY(vdrive({"insert", "cd-r"}));
    window_->addPaths({test::MakeFile(dir_.filePath("flop-src/x.txt"), 10)});
    DialogScript none2;
    BURN({"rsNew", true, true}, none2);
    QCOMPARE(message(), QStringLiteral("Запись успешно завершена"));
    QProcess iso;
    iso.start("isoinfo", {"-d", "-i", exportDisc("floppy-disc.iso")});
    QVERIFY(iso.waitForFinished(30000));
    QVERIFY(QString::fromUtf8(iso.readAllStandardOutput()).contains("El Torito"));
    // The floppy's temporary image is gone.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    for (const QString& folder : {runtime, QDir::tempPath()})
        QVERIFY(QDir(folder).entryList({"flop_tmp-*"}).isEmpty());
    qunsetenv("VORLANE_FLOPPY");
}

void RecordingTest::discToImage() {
    QVERIFY(vdrive({"insert", "cd-r"}));
    DialogScript blank;
    blank.box(QMessageBox::Ok);
    window_->action("aCDtoFile")->trigger();
    blank.stop();
    QCOMPARE(blank.boxes, QStringList{"Нет данных о сессиях на диске."});

    window_->addPaths({test::MakeFile(dir_.filePath("copy/a.txt"), 5000)});
    DialogScript none;
    BURN({"rsNew"}, none);
    const QString image = dir_.filePath("copy.iso");
    DialogScript save;
    save.file(image);
    window_->action("aCDtoFile")->trigger();
    save.stop();
    QVERIFY(save.finished() && save.unexpected.isEmpty());
    QCOMPARE(message(), QStringLiteral("ISO-образ записан в файл: ") + image);
    QProcess isoinfo;
    isoinfo.start("isoinfo", {"-J", "-f", "-i", image});
    QVERIFY(isoinfo.waitForFinished(30000));
    QVERIFY(QString::fromUtf8(isoinfo.readAllStandardOutput()).contains("/a.txt"));
    QVERIFY(window_->action("aCDtoFile")->isEnabled());

    // Two sessions: asked first; No ends the command before any file is named.
    window_->clearAll(false);
    window_->addPaths({test::MakeFile(dir_.filePath("copy2/b.txt"), 100)});
    BURN({"rsContin"}, none);
    QCOMPARE(window_->burner().GetSessionCount(), 2);
    DialogScript no;
    no.box(QMessageBox::No);
    window_->action("aCDtoFile")->trigger();
    no.stop();
    QVERIFY2(no.finished() && no.unexpected.isEmpty(), qPrintable(no.unexpected.join(" | ")));
    QVERIFY(no.boxes.front().startsWith("На диске имеется несколько сессий.\r\n"));
    QCOMPARE(no.icons.front(), QMessageBox::Warning);
}

QString RecordingTest::makeIso(const QString& name) {
    const QString src = dir_.filePath(name + "-src");
    test::MakeFile(src + "/a.txt", 5000);
    test::MakeFile(src + "/b/c.bin", 300000);
    const QString iso = dir_.filePath(name + ".iso");
    QProcess mk;
    mk.start("genisoimage", {"-quiet", "-J", "-r", "-o", iso, src});
    return mk.waitForFinished(30000) && mk.exitCode() == 0 ? iso : QString();
}

void RecordingTest::eraseOffersRewritableDiscs() {
    const QString old = test::MakeFile(dir_.filePath("erase-old.img"), 2 * 1024 * 1024);
    const struct {
        const char* medium;
        bool withData;
        const char* refusal;  // null: TForm9 is offered
    } cases[] = {{"cd-r", true, "Диск не перезаписываемый."},
                 {"cd-r", false, "Диск не перезаписываемый."},
                 {"cd-rw", true, nullptr},
                 {"dvd-ram", false, nullptr}};
    for (const auto& c : cases) {
        const QString what = QStringLiteral("%1 %2").arg(c.medium).arg(c.withData);
        QStringList insert{"insert", c.medium};
        if (c.withData) insert << "--image" << old;
        QVERIFY(vdrive(insert));
        DialogScript script;
        QStringList speeds;
        if (c.refusal) {
            script.box(QMessageBox::Ok);
        } else {
            script.then("TForm9", [&speeds](QWidget* w) {
                auto* list = w->findChild<QComboBox*>("cbSpeed");
                for (int i = 0; i < list->count(); ++i) speeds << list->itemText(i);
                QVERIFY(w->findChild<QPushButton*>("Button1"));
                QVERIFY(w->findChild<QPushButton*>("Button2"));
                w->findChild<QPushButton*>("Button3")->click();
            });
        }
        window_->action("aErase")->trigger();
        script.stop();
        QVERIFY2(script.finished() && script.unexpected.isEmpty(),
                 qPrintable(what + ": " + script.unexpected.join(" | ")));
        if (c.refusal) {
            QCOMPARE(script.boxes, QStringList{QString::fromUtf8(c.refusal)});
            QCOMPARE(script.icons.front(), QMessageBox::Warning);
        } else {
            QVERIFY2(!speeds.isEmpty() && speeds.front().endsWith("X "), qPrintable(what));
        }
        QVERIFY(window_->action("aErase")->isEnabled());
    }

    // Quick and full erase of a rewritable disc with a session: blank afterwards.
    for (const char* button : {"Button1", "Button2"}) {
        QVERIFY(vdrive({"insert", "cd-rw", "--image", old}));
        QCOMPARE(window_->burner().GetSessionCount(), 1);
        DialogScript script;
        script.then("TForm9",
                    [button](QWidget* w) { w->findChild<QPushButton*>(button)->click(); });
        window_->action("aErase")->trigger();
        script.stop();
        QVERIFY2(script.finished() && script.unexpected.isEmpty(),
                 qPrintable(script.unexpected.join(" | ")));
        QCOMPARE(message(), QStringLiteral("Диск очищен"));
        window_->burner().ClearProject(600000, 20000);
        QCOMPARE(window_->burner().GetSessionCount(), 0);
    }
}

void RecordingTest::recordsAnImageFile() {
    const QString iso = makeIso("record");
    QVERIFY(!iso.isEmpty());
    // A disc that holds a session is refused before any file is asked.
    QVERIFY(vdrive({"insert", "cd-r", "--image", iso}));
    DialogScript refused;
    refused.box(QMessageBox::Ok);
    window_->action("aISOBurn")->trigger();
    refused.stop();
    QVERIFY(refused.finished() && refused.unexpected.isEmpty());
    QCOMPARE(refused.boxes, QStringList{"Для записи ISO-образа необходим чистый диск."});
    QCOMPARE(refused.icons.front(), QMessageBox::Critical);

    // A blank disc: the open dialog, TForm6 naming the file, then the recording.
    QVERIFY(vdrive({"insert", "cd-r"}));
    window_->setVerifyAfterRecording(true);
    QString named;
    DialogScript script;
    script.file(iso).then("TForm6", [&named](QWidget* w) {
        named = w->findChild<QLabel*>("Label2")->text();
        w->findChild<QPushButton*>("Button1")->click();
    });
    window_->action("aISOBurn")->trigger();
    script.stop();
    QVERIFY2(script.finished() && script.unexpected.isEmpty(),
             qPrintable(script.unexpected.join(" | ") + " / " + message()));
    QCOMPARE(named, QStringLiteral("Запись из \"") + iso + QStringLiteral("\""));
    QCOMPARE(message(), QStringLiteral("Проверка успешно завершена."));
    QVERIFY(window_->action("aISOBurn")->isEnabled());

    // What the disc holds from sector 0 is the image, byte for byte.
    QFile image(iso), disc(exportDisc("recorded-image.iso"));
    QVERIFY(image.open(QIODevice::ReadOnly) && disc.open(QIODevice::ReadOnly));
    const QByteArray want = image.readAll();
    QVERIFY(disc.size() >= want.size());
    QVERIFY(disc.read(want.size()) == want);
}

void RecordingTest::burnImageSwitchOpensTheDialog() {
    const QString iso = makeIso("switch");
    QVERIFY(!iso.isEmpty());
    QVERIFY(vdrive({"insert", "cd-r"}));
    // At start, and handed over by a second start: TForm6 names the file, the
    // project stays empty.
    for (bool atStart : {true, false}) {
        QString named;
        DialogScript script;
        script.then("TForm6", [&named](QWidget* w) {
            named = w->findChild<QLabel*>("Label2")->text();
            w->findChild<QPushButton*>("Button2")->click();
        });
        MainWindow other;
        other.show();
        if (atStart) {
            other.startUp({"--burn-image", iso});
        } else {
            other.startUp({});
            other.takeParameters({"--burn-image", iso});
        }
        QTRY_VERIFY_WITH_TIMEOUT(script.finished(), 10000);
        script.stop();
        QVERIFY2(script.unexpected.isEmpty(), qPrintable(script.unexpected.join(" | ")));
        QCOMPARE(named, QStringLiteral("Запись из \"") + iso + QStringLiteral("\""));
        QCOMPARE(other.controller().tree().projectFiles(), 0);
    }
}

void RecordingTest::imageRequestWaitsForTheDrive() {
    const QString iso = makeIso("waiting");
    QVERIFY(!iso.isEmpty());
    QVERIFY(vdrive({"insert", "cd-r"}));
    qputenv("VORLANE_VDRIVE_SPEED_SCALE", "1");  // real time: the request comes meanwhile
    const auto fast = qScopeGuard([] { qputenv("VORLANE_VDRIVE_SPEED_SCALE", "0"); });
    window_->addPaths({test::MakeFile(dir_.filePath("wait/big.bin"), 8LL * 1024 * 1024)});
    // A second start asks to record an image while the recording runs: the
    // user is told at once, over the progress dialog, which goes on.
    DialogScript during;
    during
        .then("TForm3",
              [this, iso](QWidget* w) {
                  QTimer::singleShot(200, w, [this, iso] {
                      window_->takeParameters({"--burn-image", iso});
                  });
              })
        .box(QMessageBox::Ok)
        // Once the drive is free the request is taken up: the disc, just
        // recorded, is no longer blank, and the user hears so.
        .box(QMessageBox::Ok);
    BURN({"rsNew"}, during, 10000);
    QCOMPARE(during.boxes,
             (QStringList{"Привод занят. Запись образа «waiting.iso» будет предложена, когда "
                          "привод освободится.",
                          "Для записи ISO-образа необходим чистый диск."}));
    QCOMPARE(during.icons.front(), QMessageBox::Warning);
    QVERIFY(!window_->driveBusy());
}

void RecordingTest::filesComparedWithTheirSources() {
    const QString src = dir_.filePath("content");
    test::MakeFile(src + "/a.txt", 3000);
    const QString changing = test::MakeFile(src + "/Папка/b.bin", 4000);
    window_->addPaths({src});
    window_->action("aTestContent")->setChecked(true);
    window_->setVerifyAfterRecording(true);

    // Both checks after the recording: the sectors read, the files alike.
    QVERIFY(vdrive({"insert", "cd-r"}));
    DialogScript alike;
    BURN({"rsNew"}, alike);
    QCOMPARE(message(),
             QStringLiteral("Содержимое диска совпадает с исходными файлами (файлов: 2)."));

    // A source that changes once the disc is written (as the comparison's
    // dialog opens): an error box names the file and why.
    QVERIFY(vdrive({"insert", "cd-r"}));
    DialogScript differs;
    differs
        .then("TForm7",
              [changing](QWidget*) {
                  QFile f(changing);
                  if (f.open(QIODevice::ReadWrite)) f.write("changed");
              })
        .box(QMessageBox::Ok);
    BURN({"rsNew"}, differs);
    QCOMPARE(differs.boxes.size(), 1);
    QVERIFY2(differs.boxes.front().startsWith(
                 "Содержимое диска отличается от исходных файлов: совпало файлов 1, "
                 "отличается 1, нет на диске 0, лишних на диске 0.\n\n/content/Папка/b.bin: "),
             qPrintable(differs.boxes.front()));
    QCOMPARE(differs.icons.front(), QMessageBox::Critical);
    QCOMPARE(message(), differs.boxes.front().section(u'\n', 0, 0));
}

void RecordingTest::linksAndModesWithRockRidge() {
    QVERIFY(vdrive({"insert", "cd-r"}));
    const QString tool = dir_.filePath("src3/tool");
    test::MakeFile(tool + "/run.sh", 700);
    QVERIFY(QFile::setPermissions(
        tool + "/run.sh", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                              QFileDevice::ReadOther | QFileDevice::ExeOther));
    QVERIFY(QFile::link("run.sh", tool + "/latest"));
    QVERIFY(QFile::link("gone", tool + "/dangling"));
    window_->addPaths({tool});
    // The links are nodes of their own, files of size 0.
    QCOMPARE(window_->controller().tree().projectFiles(), 3);
    QCOMPARE(window_->controller().tree().projectBytes(), 700);

    DialogScript none;
    BURN({}, none);
    QVERIFY(seen_.project.RockRidge);
    const QString image = exportDisc("links.iso");
    QVERIFY(!image.isEmpty());
    QProcess isoinfo;
    isoinfo.start("isoinfo", {"-R", "-l", "-i", image});
    QVERIFY(isoinfo.waitForFinished(60000));
    const QString listing = QString::fromUtf8(isoinfo.readAllStandardOutput());
    QVERIFY2(listing.contains(QRegularExpression(R"(\n-rwxr-xr-x[^\n]* 700 [^\n]*run\.sh)")),
             qPrintable(listing));
    QVERIFY2(listing.contains(QRegularExpression(R"(\nl[-rwx]{9}[^\n]*latest -> run\.sh)")),
             qPrintable(listing));
    QVERIFY2(listing.contains(QRegularExpression(R"(dangling -> gone)")), qPrintable(listing));
}

// A last session the drive "reads" without data is not continued: the new
// session would leave its files out of the disc's tree.
void RecordingTest::continuingNeedsTheLastSessionRead() {
    QVERIFY(vdrive({"insert", "cd-r"}));
    window_->addPaths({test::MakeFile(dir_.filePath("one/first.txt"), 100)});
    DialogScript none;
    BURN({}, none);
    window_->clearAll(false);
    window_->addPaths({test::MakeFile(dir_.filePath("two/second.txt"), 100)});
    QVERIFY(vdrive({"fault", "no-data", "0x28"}));
    DialogScript refuse;
    refuse.box(QMessageBox::Ok);
    BURN({}, refuse);
    QCOMPARE(seen_.mode, SessionMode::Continue);
    QVERIFY2(refuse.boxes.front().startsWith(
                 "Не удалось прочитать последнюю сессию диска; запись отменена."),
             qPrintable(refuse.boxes.front()));
    QCOMPARE(refuse.icons.front(), QMessageBox::Critical);
    QVERIFY(vdrive({"fault", "clear"}));
    QCOMPARE(window_->burner().GetSessionCount(), 1);
}

QTEST_MAIN(RecordingTest)
#include "recording_test.moc"
