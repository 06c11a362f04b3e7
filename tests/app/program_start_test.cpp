// The program started twice: a second start hands its paths to the running
// window and ends; one without parameters changes nothing. And the settings
// file at start and close: read into the window, written back when it closes.
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include "program_instance.h"
#include "recording/burner.h"
#include "settings_dialog.h"
#include "test_files.h"

using namespace vorlane::app;

class ProgramStartTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void secondStartHandsOverItsPaths();
    void settingsAreReadAtStartAndWrittenAtClose();

  private:
    int startSecond(const QStringList& args);
    QTemporaryDir dir_;
};

void ProgramStartTest::initTestCase() {
    QVERIFY(dir_.isValid());
    // A channel, settings and a virtual recorder of this test's own.
    qputenv("XDG_RUNTIME_DIR", dir_.filePath("run").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
    qputenv("VORLANE_VDRIVE_DIR", dir_.filePath("drive").toUtf8());
    qputenv("VORLANE_WAIT_SCALE", "0.01");
    QDir().mkpath(dir_.filePath("run"));
    QFile::setPermissions(dir_.filePath("run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Runs the real program as a second start while this process's event loop
// serves the first instance; returns its exit status.
int ProgramStartTest::startSecond(const QStringList& args) {
    QProcess second;
    second.setProgram(QStringLiteral(VORLANE_PROGRAM));
    second.setArguments(args);
    second.setWorkingDirectory(dir_.path());
    QSignalSpy finished(&second, &QProcess::finished);
    second.start();
    if (!finished.wait(30000)) {
        second.kill();
        second.waitForFinished();
        return -1;
    }
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

void ProgramStartTest::secondStartHandsOverItsPaths() {
    test::MakeFile(dir_.filePath("a.txt"), 5);
    test::MakeFile(dir_.filePath("Some Folder/inside.txt"), 7);

    ProgramInstance first;
    first.start({});
    ProjectNode* root = first.window().controller().root();
    QCOMPARE(root->children.size(), size_t{0});

    // Relative paths: the second start makes them absolute in its own folder.
    QCOMPARE(startSecond({QStringLiteral("a.txt"), dir_.filePath("Some Folder")}), 0);
    QTRY_COMPARE(first.window().controller().root()->children.size(), size_t{2});
    root = first.window().controller().root();
    QStringList names;
    for (const auto& c : root->children) names << c->name;
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("Some Folder"), QStringLiteral("a.txt")}));
    QCOMPARE(first.window().controller().tree().projectFiles(), 2);

    // Without parameters: ends at once, nothing changes.
    QCOMPARE(startSecond({}), 0);
    QTest::qWait(200);
    QCOMPARE(first.window().controller().root()->children.size(), size_t{2});
    QCOMPARE(first.window().controller().tree().projectFiles(), 2);
}

void ProgramStartTest::settingsAreReadAtStartAndWrittenAtClose() {
    const QString file = SettingsFilePath();
    QVERIFY(file.startsWith(dir_.filePath("config")));
    {
        Settings s;
        s.EjectCD = true;
        s.TestCD = false;
        s.TestContent = true;
        s.PerformOPC = false;
        s.ReadRetry = 3;
        s.Preparer = QStringLiteral("Подготовил Иван");
        WriteSettings(file, s);
    }
    {
        ProgramInstance program;
        program.start({});
        MainWindow& w = program.window();
        QVERIFY(w.ejectAfterRecording());
        QVERIFY(!w.verifyAfterRecording());
        QVERIFY(w.action(QStringLiteral("aTestContent"))->isChecked());
        QVERIFY(!w.performOpc());
        QCOMPARE(w.settings().ReadRetry, 3);
        QCOMPARE(w.settings().Preparer, QStringLiteral("Подготовил Иван"));
        auto* retries = w.settingsDialog().findChild<QSpinBox*>(QStringLiteral("SpinEdit1"));
        QVERIFY(retries);
        QCOMPARE(retries->value(), 3);

        // The settings dialog through aDop: a new publisher, answered by the test.
        QTimer::singleShot(0, &w, [&w] {
            auto* publisher =
                w.settingsDialog().findChild<QLineEdit*>(QStringLiteral("ePublisher"));
            if (publisher) publisher->setText(QStringLiteral("  Издатель  "));
            w.settingsDialog().accept();
        });
        w.action(QStringLiteral("aDop"))->trigger();
        w.setEjectAfterRecording(false);
        w.action(QStringLiteral("aTestContent"))->setChecked(false);
        w.close();
    }
    const Settings back = ReadSettings(file);
    QVERIFY(!back.EjectCD);
    QVERIFY(!back.TestCD);
    QVERIFY(!back.TestContent);
    QVERIFY(!back.PerformOPC);
    QCOMPARE(back.ReadRetry, 3);
    QCOMPARE(back.Publisher, QStringLiteral("Издатель"));
}

QTEST_MAIN(ProgramStartTest)
#include "program_start_test.moc"
