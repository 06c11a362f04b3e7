// The file managers' entries: written, recognised, removed, and started by a
// desktop-entry reader of its own (GLib's) with an awkward program path.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "send_to.h"
#include "test_support.h"

using namespace vorlane::app;

class SendToTest : public QObject {
    Q_OBJECT
  private slots:
    // Runs before every test: the data folder under the one temporary folder is wiped, so each
    // test starts with no entries, and XDG_DATA_HOME sends every entry the code writes into that
    // folder.
    void init() {
        QVERIFY(dir_.isValid());
        data_ = dir_.filePath(QStringLiteral("data"));
        QDir(data_).removeRecursively();
        qputenv("XDG_DATA_HOME", data_.toUtf8());
    }
    // Runs once after the last test, so test objects run later do not write into this folder.
    void cleanupTestCase() { qunsetenv("XDG_DATA_HOME"); }

    void entriesAreCreatedComparedAndRemoved() {
        // The blank and the Cyrillic word make the Exec line need quoting and the files need
        // UTF-8.
        const QString program = QStringLiteral("/opt/Vorlane Дом/bin/vorlane");
        QCOMPARE(CheckSendTo(program), SendToState::Absent);
        QVERIFY(CreateSendTo(false, program));  // nothing to remove is no error
        QVERIFY(CreateSendTo(true, program));
        // The test requires three entry files: the application entry, the KDE service menu and the
        // Thunar send-to entry.
        const QStringList files = SendToEntryFiles();
        QCOMPARE(files.size(), 3);
        for (const QString& f : files) {
            QVERIFY2(f.startsWith(data_ + u'/'), qPrintable(f));
            const QString text = QString::fromUtf8(ReadAll(f));
            QVERIFY2(text.contains(QStringLiteral("Name=Записать на диск (Vorlane)\n")),
                     qPrintable(f));
            QVERIFY2(text.contains(QStringLiteral("Exec=\"/opt/Vorlane Дом/bin/vorlane\" %F\n")),
                     qPrintable(f));
        }
        // The service-menu entry must carry the executable bit; the other two are only checked for
        // content.
        QVERIFY(QFileInfo(data_ + QStringLiteral("/kio/servicemenus/vorlane-sendto.desktop"))
                    .isExecutable());
        QVERIFY(files.contains(data_ + QStringLiteral("/applications/vorlane-sendto.desktop")));
        QVERIFY(files.contains(data_ + QStringLiteral("/Thunar/sendto/vorlane-sendto.desktop")));

        QCOMPARE(CheckSendTo(program), SendToState::SameProgram);
        // The same entries checked against a different program report OtherProgram, not Absent.
        QCOMPARE(CheckSendTo(QStringLiteral("/usr/bin/vorlane")), SendToState::OtherProgram);
        // Writing them again points them at the new program.
        QVERIFY(CreateSendTo(true, QStringLiteral("/usr/bin/vorlane")));
        QCOMPARE(CheckSendTo(QStringLiteral("/usr/bin/vorlane")), SendToState::SameProgram);
        QCOMPARE(CheckSendTo(program), SendToState::OtherProgram);
        // One entry of another program is enough to ask.
        QVERIFY(CreateSendTo(true, program));
        // Entry 1 is rewritten with "Дом" replaced by "Old" in its Exec path, so it alone points
        // at another program while the other two still match.
        const QString kde = QString::fromUtf8(ReadAll(files[1]));
        QFile tamper(files[1]);
        QVERIFY(tamper.open(QIODevice::WriteOnly));
        tamper.write(QString(kde).replace(QStringLiteral("Дом"), QStringLiteral("Old")).toUtf8());
        tamper.close();
        QCOMPARE(CheckSendTo(program), SendToState::OtherProgram);

        // Removal deletes all three files, after which the state is Absent again.
        QVERIFY(CreateSendTo(false, program));
        for (const QString& f : files) QVERIFY2(!QFile::exists(f), qPrintable(f));
        QCOMPARE(CheckSendTo(program), SendToState::Absent);
    }

    // A foreign file already sits at the application entry's place, written by hand and not by
    // CreateSendTo.
    void fileOfTheSameNameNotWrittenByUsIsLeftAlone() {
        const QString file = SendToEntryFiles().first();
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile own(file);
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("[Desktop Entry]\nType=Application\nExec=/usr/bin/other %F\n");
        own.close();
        const QByteArray before = ReadAll(file);
        // Absent even for the very program its Exec names, so CheckSendTo counts only files it
        // recognises as its own.
        QCOMPARE(CheckSendTo(QStringLiteral("/usr/bin/other")), SendToState::Absent);
        // Both writing and removing fail, and the foreign file's bytes stay as they were.
        QVERIFY(!CreateSendTo(true, QStringLiteral("/bin/vorlane")));
        QVERIFY(!CreateSendTo(false, QStringLiteral("/bin/vorlane")));
        QCOMPARE(ReadAll(file), before);
        // After the failed write no other entry is left behind either.
        QVERIFY(!QFile::exists(SendToEntryFiles()[1]));  // the others were removed again
    }

    // Each row is one program path that must survive quoting into an Exec value and parsing back.
    void execQuotingRoundTrips_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/vorlane");
        QTest::newRow("blanks") << QStringLiteral("/home/a b/My Programs/vorlane");
        QTest::newRow("quotes") << QStringLiteral("/x/\"q\" 'single'/vorlane");
        QTest::newRow("shell characters") << QStringLiteral("/x/$HOME `id` \\back\\/vorlane");
        // "%F" inside the path must not be taken for the field code appended after it.
        QTest::newRow("percent") << QStringLiteral("/x/100%F %%/vorlane");
        QTest::newRow("control characters") << QStringLiteral("/x/tab\there/line\nbreak/vorlane");
    }
    void execQuotingRoundTrips() {
        QFETCH(QString, path);
        // DesktopExecArgument quotes the path; DesktopExecProgram reads the program back from a
        // whole Exec value, here with " %F" appended as in the written entries.
        const QString exec = DesktopExecArgument(path);
        QCOMPARE(DesktopExecProgram(exec + QStringLiteral(" %F")), path);
        // A value holds no raw line breaks, and a literal percent is doubled.
        QVERIFY(!exec.contains(u'\n') && !exec.contains(u'\t'));
        // Worked example: "/x/100%F %%/vorlane" holds three percent signs, so its Exec value holds
        // six.
        QCOMPARE(exec.count(u'%'), path.count(u'%') * 2);
    }

    // GLib reads the application entry and starts the program with a file. Its
    // loader checks the program before it expands "%%", so no '%' in the path.
    void desktopReaderStartsTheProgramFromAnAwkwardPath() {
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        if (gio.isEmpty()) QSKIP("gio is not installed");
        // The folder name holds Cyrillic, double quotes, $HOME, backticks, a backslash and single
        // quotes.
        const QString folder = dir_.filePath(QStringLiteral("Мои \"программы\" $HOME `x` \\ 'q'"));
        QVERIFY(QDir().mkpath(folder));
        const QString program = folder + QStringLiteral("/vorlane");
        const QString out = dir_.filePath(QStringLiteral("args.txt"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes its own path ($0) and then each argument, one per line, into the
        // output file.
        script.write(
            QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '%1'\n").arg(out).toUtf8());
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
        QVERIFY(CreateSendTo(true, program));

        const QString chosen = dir_.filePath(QStringLiteral("a file.txt"));
        QFile(chosen).open(QIODevice::WriteOnly);
        QProcess launch;
        launch.start(gio, {QStringLiteral("launch"), SendToEntryFiles().first(), chosen});
        QVERIFY(launch.waitForFinished(15000));
        QCOMPARE(launch.exitCode(), 0);
        // gio can return before the started script has written, so the output file is polled for
        // up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
        // The program path must arrive unchanged as $0 and %F must expand to exactly the one
        // chosen file.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(ReadAll(out)), program + u'\n' + chosen + u'\n',
                                  5000);

        const QString validate =
            QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        // The validator is optional; without it the test ends after the launch check.
        if (validate.isEmpty()) return;
        // Only entries 0 and 2 are validated; the service-menu entry is not.
        for (const QString& f : {SendToEntryFiles()[0], SendToEntryFiles()[2]}) {
            QProcess check;
            check.start(validate, {f});
            QVERIFY(check.waitForFinished(15000));
            QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
        }
    }

  private:
    // One temporary folder serves every test of this object; data_ is the path below it that init
    // resets.
    QTemporaryDir dir_;
    QString data_;
};

// Factory for this test class; each call returns a new heap object.
QObject* MakeSendToTest() {
    return new SendToTest;
}

#include "send_to_test.moc"
