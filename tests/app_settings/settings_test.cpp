// The settings file: defaults, value forms, cutting, its place; the settings dialog.
#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "send_to.h"
#include "settings.h"
#include "settings_dialog.h"
#include "test_support.h"

using namespace vorlane::app;

class SettingsTest : public QObject {
    Q_OBJECT
  private slots:
    // dir_ is shared by all tests and not emptied between them, so each test uses file names of
    // its own.
    void init() { QVERIFY(dir_.isValid()); }

    // The file and both folders above it do not exist yet; reading gives defaults and writing has
    // to create the folders.
    void missingFileGivesDefaultsAndWritesTheEightKeys() {
        const QString path = dir_.filePath(QStringLiteral("new/folder/vorlane.ini"));
        const Settings s = ReadSettings(path);
        QCOMPARE(s.EjectCD, false);
        QCOMPARE(s.PerformOPC, true);
        QCOMPARE(s.TestCD, true);
        QCOMPARE(s.ReadRetry, 10);
        QCOMPARE(s.FollowLinks, false);
        QCOMPARE(s.TestContent, false);
        QVERIFY(s.Preparer.isEmpty() && s.Publisher.isEmpty() && s.Copyright.isEmpty());
        WriteSettings(path, s);
        // Booleans are written as 0 or 1, lines end in a bare LF, and the keys come in this fixed
        // order under one [SETTING] section.
        QCOMPARE(ReadAll(path), QByteArray("[SETTING]\nEjectCD=0\nTestCD=1\nPerformOPC=1\n"
                                           "ReadRetry=10\nFollowLinks=0\nTestContent=0\nPreparer=\n"
                                           "Publisher=\nCopyright=\n"));

        // The links setting and the comparison with the sources turned on
        // read back on.
        Settings on = s;
        on.FollowLinks = true;
        on.TestContent = true;
        WriteSettings(path, on);
        QVERIFY(ReadAll(path).contains("\nFollowLinks=1\nTestContent=1\n"));
        QCOMPARE(ReadSettings(path).FollowLinks, true);
        QCOMPARE(ReadSettings(path).TestContent, true);
    }

    void identifiersAreCutTrimmedAndKeptReadable() {
        const QString path = dir_.filePath(QStringLiteral("vorlane.ini"));
        Settings s;
        s.EjectCD = true;
        s.PerformOPC = false;
        s.ReadRetry = 3;
        // 124 characters, blanks up to 128, then 12 more: the blanks are cut off.
        s.Preparer = QStringLiteral("Ж").repeated(124) + QStringLiteral("    ") +
                     QStringLiteral("x").repeated(12);
        // The line break becomes a blank, so "EjectCD=0" stays part of the value and cannot be
        // read as a key; EjectCD reads back true below.
        s.Publisher = QStringLiteral("  Издатель\nEjectCD=0  ");
        // Read back, the 36 "c" and the "©" remain and "xyz" is cut off.
        s.Copyright = QStringLiteral("c").repeated(36) + QStringLiteral("©xyz");
        WriteSettings(path, s);
        const QByteArray bytes = ReadAll(path);
        QVERIFY(bytes.contains(
            QStringLiteral("Preparer=%1\n").arg(QStringLiteral("Ж").repeated(124)).toUtf8()));
        QVERIFY(bytes.contains(QStringLiteral("Publisher=Издатель EjectCD=0\n").toUtf8()));

        const Settings r = ReadSettings(path);
        QCOMPARE(r.EjectCD, true);
        QCOMPARE(r.PerformOPC, false);
        QCOMPARE(r.ReadRetry, 3);
        QCOMPARE(r.Preparer, QStringLiteral("Ж").repeated(124));
        QCOMPARE(r.Publisher, QStringLiteral("Издатель EjectCD=0"));
        QCOMPARE(r.Copyright, QStringLiteral("c").repeated(36) + QStringLiteral("©"));

        // A character outside the basic plane at the width goes whole; half of
        // one, which UTF-8 cannot hold, is stored as the replacement character.
        const QString smile = QStringLiteral("😀");
        // kPreparerLength - 1 letters plus the two UTF-16 units of the emoji come to one unit over
        // the width, so the emoji is dropped entirely.
        s.Preparer = QString(kPreparerLength - 1, u'a') + smile;
        // A lone high surrogate, "b", then a lone low surrogate: each lone half becomes U+FFFD on
        // writing.
        s.Publisher = smile.left(1) + QStringLiteral("b") + smile.right(1);
        WriteSettings(path, s);
        const Settings back = ReadSettings(path);
        QCOMPARE(back.Preparer, QString(kPreparerLength - 1, u'a'));
        QCOMPARE(back.Publisher, QStringLiteral("\uFFFDb\uFFFD"));
        // Cutting the read-back value again leaves it unchanged, so a stored value is already
        // within its width.
        QCOMPARE(CutIdentifier(back.Publisher, kPublisherLength), back.Publisher);
    }

    void valueForms_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("eject");
        QTest::addColumn<bool>("test");
        QTest::addColumn<int>("retry");
        QTest::addColumn<QString>("preparer");
        // "0x1A" is read as hexadecimal, 26.
        QTest::newRow("hexadecimal")
            << QByteArray("[SETTING]\nReadRetry=0x1A\n") << false << true << 26 << QString();
        // Values that are not numbers leave every field at its default: false, true and 10.
        QTest::newRow("garbage gives defaults")
            << QByteArray("[SETTING]\nEjectCD=yes\nTestCD=off\nReadRetry=many\n") << false << true
            << 10 << QString();
        // Any non-zero number is true, and a number followed by text keeps the number, so "7
        // times" reads 7.
        QTest::newRow("non-zero is true, digits then text")
            << QByteArray("[SETTING]\nEjectCD=5\nTestCD=0\nReadRetry=7 times\n") << true << false
            << 7 << QString();
        // Section and key names match in any case, CRLF endings are accepted and blanks around
        // names and values are trimmed.
        QTest::newRow("names without case, blanks around")
            << QByteArray("[setting]\r\n  ejectcd = 1 \r\n READRETRY=  12\r\n") << true << true
            << 12 << QString();
        // A number beyond the range is clamped to kReadRetryMax rather than failing.
        QTest::newRow("out of range is bounded") << QByteArray("[SETTING]\nReadRetry=99999999999\n")
                                                 << false << true << kReadRetryMax << QString();
        // A negative count is raised to 0.
        QTest::newRow("negative") << QByteArray("[SETTING]\nReadRetry=-4\n") << false << true << 0
                                  << QString();
        // Keys in other sections and lines starting with ";" or "#" are ignored, so every field
        // keeps its default.
        QTest::newRow("other sections and comments ignored")
            << QByteArray("; EjectCD=1\n[OTHER]\nEjectCD=1\nPreparer=no\n[SETTING]\n#TestCD=0\n")
            << false << true << 10 << QString();
        // The first Preparer wins; the surrounding double quotes are removed and then the blanks
        // inside them are trimmed.
        QTest::newRow("first occurrence counts, quotes removed")
            << QByteArray("[SETTING]\nPreparer=\" Иван \"\nPreparer=second\n") << false << true
            << 10 << QStringLiteral("Иван");
    }
    void valueForms() {
        QFETCH(QByteArray, text);
        const QString path = dir_.filePath(QStringLiteral("forms.ini"));
        QVERIFY(WriteAll(path, text));
        const Settings s = ReadSettings(path);
        QTEST(s.EjectCD, "eject");
        QTEST(s.TestCD, "test");
        QTEST(s.ReadRetry, "retry");
        QTEST(s.Preparer, "preparer");
    }

    void writingKeepsWhatAPersonAddedAndQuotedValuesSurvive() {
        const QString path = dir_.filePath(QStringLiteral("edited.ini"));
        // The file holds a comment line, other sections and an unknown key inside [SETTING], all
        // of which writing must keep.
        QVERIFY(WriteAll(
            path,
            "; my "
            "notes\n[Window]\nWidth=800\n\n[SETTING]\nEjectCD=1\nExtra=keep\n\n[Last]\nA=b\n"));
        Settings s;
        s.Preparer = QStringLiteral("\"quoted\"");
        WriteSettings(path, s);
        // EjectCD is rewritten where it stood, Extra stays, the missing keys follow the last
        // existing line of the section, and a value starting and ending with a quote is wrapped in
        // one more pair of quotes, which reading strips again.
        QCOMPARE(ReadAll(path),
                 QByteArray("; my notes\n[Window]\nWidth=800\n\n[SETTING]\nEjectCD=0\n"
                            "Extra=keep\nTestCD=1\nPerformOPC=1\nReadRetry=10\nFollowLinks=0\n"
                            "TestContent=0\nPreparer=\"\"quoted\"\"\nPublisher=\nCopyright=\n\n"
                            "[Last]\nA=b\n"));
        QCOMPARE(ReadSettings(path).Preparer, s.Preparer);

        // Lines ending in several carriage returns lose them all at once, so
        // that writing again leaves the file as it is.
        QVERIFY(WriteAll(path, "[Window]\r\r\nWidth=800 \r\r\r\n"));
        WriteSettings(path, s);
        const QByteArray once = ReadAll(path);
        QVERIFY(once.startsWith("[Window]\nWidth=800 \n"));
        WriteSettings(path, s);
        // The second write produces the same bytes as the first.
        QCOMPARE(ReadAll(path), once);
    }

    // A place that cannot be written is reported, and nothing is changed.
    void unwritablePlaceIsReported_data() {
        // The path is relative to dir_; its first component is the thing that blocks the write.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("kept");  // what the blocking file holds afterwards
        // A plain file called "file" stands where the folder "file/vorlane" would have to be
        // created.
        QTest::newRow("a file where the folder would be")
            << QStringLiteral("file/vorlane/vorlane.ini") << QByteArray("x");
        // An empty kept value means the blocker is a folder and its content is not compared
        // afterwards.
        QTest::newRow("a folder where the file would be")
            << QStringLiteral("folder.ini") << QByteArray();
        if (::geteuid() != 0)  // the superuser writes whatever the modes say
            QTest::newRow("a read-only file")
                << QStringLiteral("readonly.ini") << QByteArray("[SETTING]\nEjectCD=1\n");
    }
    void unwritablePlaceIsReported() {
        QFETCH(QString, path);
        QFETCH(QByteArray, kept);
        // The first component of the path: "file", "folder.ini" or "readonly.ini".
        const QString blocker = dir_.filePath(path.section(u'/', 0, 0));
        if (path.startsWith(QStringLiteral("file/"))) QVERIFY(WriteAll(blocker, kept));
        if (path.startsWith(QStringLiteral("folder"))) QVERIFY(QDir().mkpath(blocker));
        if (path.startsWith(QStringLiteral("readonly"))) {
            QVERIFY(WriteAll(blocker, kept));
            QVERIFY(QFile::setPermissions(blocker, QFile::ReadOwner));
        }
        QString error;
        // Default settings are written; the failure must come with a message in error.
        QVERIFY(!WriteSettings(dir_.filePath(path), Settings{}, &error));
        // The message starts with fixed text naming the full target path, followed by the reason.
        QVERIFY2(error.startsWith(QStringLiteral("Не удалось сохранить настройки в файл «%1»: ")
                                      .arg(dir_.filePath(path))),
                 qPrintable(error));
        // A blocking file keeps its bytes: nothing is written over it.
        if (!kept.isEmpty()) QCOMPARE(ReadAll(blocker), kept);
    }

    // Binary garbage in the file is not kept: writing twice leaves the same
    // file, the text lines and the keys stay.
    void binaryGarbageIsNotKept() {
        const QString path = dir_.filePath(QStringLiteral("garbage.ini"));
        QByteArray noise(4000, '\0');
        quint32 x = 99;
        // A fixed-seed generator taking the top byte of each step, so the same arbitrary bytes
        // appear on every run.
        for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
        // The noise sits inside [SETTING], between ReadRetry and Preparer, so keys on both sides
        // of it must still be found.
        QVERIFY(WriteAll(path, "; note\n[SETTING]\nReadRetry=4\n" + noise + "\nPreparer=Я\n"));
        Settings s = ReadSettings(path);
        QCOMPARE(s.ReadRetry, 4);
        QVERIFY(WriteSettings(path, s));
        const QByteArray once = ReadAll(path);
        // The file started with more than 4000 bytes; staying under 400 shows the noise was
        // dropped on writing.
        QVERIFY2(once.size() < 400, once.constData());
        QVERIFY(once.startsWith("; note\n[SETTING]\n"));
        QVERIFY(!once.contains('\0'));
        QVERIFY(QString::fromUtf8(once).toUtf8() == once);  // valid UTF-8 throughout
        QCOMPARE(ReadSettings(path).ReadRetry, 4);
        QCOMPARE(ReadSettings(path).Preparer, QStringLiteral("Я"));
        QVERIFY(WriteSettings(path, s));
        // A second write leaves the file byte for byte as the first one did.
        QCOMPARE(ReadAll(path), once);
    }

    void fileIsBesideTheProgramOnlyWhenThereAndWritable() {
        const QString program = dir_.filePath(QStringLiteral("bin/vorlane"));
        QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("bin"))));
        const QString config = dir_.filePath(QStringLiteral("config"));
        // An absolute XDG_CONFIG_HOME gives <config>/vorlane/vorlane.ini.
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        QCOMPARE(SettingsFilePath(program), config + QStringLiteral("/vorlane/vorlane.ini"));
        // A relative XDG_CONFIG_HOME is ignored and the home folder's .config is used.
        qputenv("XDG_CONFIG_HOME", "relative/path");
        QCOMPARE(SettingsFilePath(program),
                 QDir::homePath() + QStringLiteral("/.config/vorlane/vorlane.ini"));

        const QString portable = dir_.filePath(QStringLiteral("bin/vorlane.ini"));
        // An existing vorlane.ini beside the program, even an empty one, becomes the settings
        // file.
        QVERIFY(WriteAll(portable, ""));
        QCOMPARE(SettingsFilePath(program), portable);
        if (geteuid() != 0) {  // root may write anywhere
            // Once that file is read-only it is passed over, and the relative XDG_CONFIG_HOME
            // still leads to the home folder.
            QVERIFY(QFile::setPermissions(portable, QFile::ReadOwner));
            QCOMPARE(SettingsFilePath(program),
                     QDir::homePath() + QStringLiteral("/.config/vorlane/vorlane.ini"));
        }
        // Unset so that later tests see the environment without it.
        qunsetenv("XDG_CONFIG_HOME");
    }

    void dialogEditsTheSettingsAndNamesEveryControl() {
        // The send-to check box below writes real entries, so they are kept under the temporary
        // folder.
        qputenv("XDG_DATA_HOME", dir_.filePath(QStringLiteral("data")).toUtf8());
        const QString program = dir_.filePath(QStringLiteral("vorlane"));
        SettingsDialog dialog(program);
        QCOMPARE(dialog.objectName(), QStringLiteral("TForm8"));
        // Each named control must exist and carry an accessible name.
        for (const char* name :
             {"ePreparer", "ePublisher", "eCopyright", "SpinEdit1", "cSendTo", "Button1"}) {
            auto* w = dialog.findChild<QWidget*>(QLatin1String(name));
            QVERIFY2(w, name);
            QVERIFY2(!w->accessibleName().isEmpty(), name);
        }
        // Every control that can take focus, apart from Qt's internal "qt_" children, must give
        // assistive tools a non-empty name, which also covers controls missing from the list
        // above.
        for (QWidget* w : dialog.findChildren<QWidget*>())
            if (w->focusPolicy() != Qt::NoFocus &&
                !w->objectName().startsWith(QLatin1String("qt_")))
                QVERIFY2(
                    !QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name).isEmpty(),
                    qPrintable(w->objectName()));

        Settings s;
        s.Preparer = QStringLiteral("Подготовитель");
        s.Copyright = QStringLiteral("COPY.TXT");
        s.ReadRetry = 0;
        dialog.setSettings(s);
        auto* publisher = dialog.findChild<QLineEdit*>(QStringLiteral("ePublisher"));
        publisher->insert(QStringLiteral("Издатель"));  // key clicks take ASCII only
        auto* copyright = dialog.findChild<QLineEdit*>(QStringLiteral("eCopyright"));
        // Forty more characters are typed; the result holds exactly kCopyrightLength characters,
        // whichever step limits it.
        QTest::keyClicks(copyright, QStringLiteral("x").repeated(40));
        Settings r;
        // applyTo copies the controls into r, which starts from the defaults.
        dialog.applyTo(r);
        QCOMPARE(r.Preparer, s.Preparer);
        QCOMPARE(r.Publisher, QStringLiteral("Издатель"));
        QCOMPARE(r.Copyright.size(), kCopyrightLength);
        // A retry count of 0 passes through the spin box unchanged.
        QCOMPARE(r.ReadRetry, 0);

        // The check box writes and removes the file managers' entries at once.
        auto* box = dialog.sendToBox();
        QCOMPARE(box, dialog.findChild<QCheckBox*>(QStringLiteral("cSendTo")));
        // The first click turns the box on and writes the entries at once, without applyTo; the
        // second click removes them.
        box->click();
        QCOMPARE(CheckSendTo(program), SendToState::SameProgram);
        box->click();
        QCOMPARE(CheckSendTo(program), SendToState::Absent);
        qunsetenv("XDG_DATA_HOME");
    }

  private:
    QTemporaryDir dir_;
};

QObject* MakeSettingsTest() {
    return new SettingsTest;
}

#include "settings_test.moc"
