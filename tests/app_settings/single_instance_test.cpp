// The per-user channel between a first and a second start: in-process and with
// this test binary started again as the second start.
#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "single_instance.h"
#include "test_support.h"

using namespace vorlane::app;

using Result = SingleInstance::HandOverResult;

class SingleInstanceTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        // Each test gets its own runtime folder, so its socket is its own.
        runtime_.reset(new QTemporaryDir);
        QVERIFY(runtime_->isValid());
        qputenv("XDG_RUNTIME_DIR", runtime_->path().toUtf8());
    }
    void cleanupTestCase() { qunsetenv("XDG_RUNTIME_DIR"); }

    void nameIsPerUser() {
        const QString name = SingleInstance::ServerName();
        // The name is the runtime folder followed by "vorlane-" and the numeric user id.
        QCOMPARE(name, runtime_->path() + QStringLiteral("/vorlane-%1").arg(getuid()));
        // With an empty XDG_RUNTIME_DIR the name has no folder part.
        qputenv("XDG_RUNTIME_DIR", "");
        QCOMPARE(SingleInstance::ServerName(), QStringLiteral("vorlane-%1").arg(getuid()));
    }

    void recordText() {
        const QByteArray record =
            SingleInstance::Record({QStringLiteral("a.txt"), QStringLiteral("C:\\Some Folder")});
        // Each path is followed by CRLF: 5 + 2 + 14 + 2 = 23 bytes.
        QCOMPARE(record, QByteArray("a.txt\r\nC:\\Some Folder\r\n"));
        QCOMPARE(record.size(), 23);
        QCOMPARE(SingleInstance::RecordLines(record), QStringList({"a.txt", "C:\\Some Folder"}));
        // CR, LF and CRLF each end a line, an empty line between two endings is kept, and a last
        // line without an ending is kept too.
        QCOMPARE(SingleInstance::RecordLines("a\rb\nc\r\n\r\nd"),
                 QStringList({"a", "b", "c", "", "d"}));
        // An empty record gives no lines, not one empty line.
        QCOMPARE(SingleInstance::RecordLines(""), QStringList());
    }

    void secondStartHandsOverAndReturnsAfterTheFirstTookThePaths() {
        SingleInstance first;
        QVERIFY(first.Listen());
        SingleInstance again;
        // While one instance listens, a second Listen under the same name fails.
        QVERIFY(!again.Listen());  // one first instance only

        QProcess second;
        QStringList received;
        bool secondWaited = false;
        // qWait runs the event loop for 300 ms; if the second process is still running afterwards,
        // it waited for the handling to finish before exiting.
        connect(&first, &SingleInstance::paramsReceived, this, [&](const QStringList& lines) {
            received = lines;
            QTest::qWait(300);  // a slow first instance: the second start must still wait
            secondWaited = second.state() == QProcess::Running;
        });
        // The empty last path must arrive as an empty line, not be dropped.
        const QStringList params = {QStringLiteral("/tmp/a.txt"),
                                    QStringLiteral("/home/Мои файлы/b c"), QStringLiteral("")};
        // Started with kHandOverArgument first, this binary acts as the second start and exits
        // with the hand-over result as its code.
        second.start(QCoreApplication::applicationFilePath(),
                     QStringList{kHandOverArgument} + params);
        QVERIFY(second.waitForStarted());
        // QTRY runs the event loop while waiting, which lets the first instance accept and read
        // the record.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), int(Result::Delivered));
        QCOMPARE(received, params);
        QVERIFY(secondWaited);
    }

    void secondStartWithoutParametersChangesNothing() {
        SingleInstance first;
        QVERIFY(first.Listen());
        QSignalSpy spy(&first, &SingleInstance::paramsReceived);
        QProcess second;
        second.start(QCoreApplication::applicationFilePath(), {kHandOverArgument});
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), int(Result::Delivered));
        // A short wait gives any late signal time to arrive before the count is checked.
        QTest::qWait(100);
        QCOMPARE(spy.count(), 0);
    }

    void noFirstInstance() {
        // With nothing listening, a hand-over with or without paths reports NoInstance, and
        // HandOver returns false.
        QCOMPARE(SingleInstance::SendToRunning({}), Result::NoInstance);
        QCOMPARE(SingleInstance::SendToRunning({QStringLiteral("x")}), Result::NoInstance);
        QVERIFY(!SingleInstance::HandOver({QStringLiteral("x")}));
    }

    void socketLeftByACrashIsRecovered() {
        // What a killed first instance leaves: a socket file nobody listens on.
        const QByteArray path = SingleInstance::ServerName().toUtf8();
        // The socket is bound but never listened on and then closed, which leaves its file in
        // place.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(),
                    std::min<size_t>(path.size(), sizeof addr.sun_path - 1));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
        QVERIFY(QFile::exists(QString::fromUtf8(path)));

        // Connecting to the leftover file is refused, so this counts as no instance.
        QCOMPARE(SingleInstance::SendToRunning({QStringLiteral("x")}), Result::NoInstance);
        SingleInstance first;
        // Listen succeeds even though the leftover socket file is still there.
        QVERIFY(first.Listen());
        QSignalSpy spy(&first, &SingleInstance::paramsReceived);
        QProcess second;
        second.start(QCoreApplication::applicationFilePath(),
                     {kHandOverArgument, QStringLiteral("/x")});
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), int(Result::Delivered));
        QCOMPARE(spy.count(), 1);
    }

    void hungFirstInstanceDoesNotHoldTheSecondForever() {
        SingleInstance first;
        QVERIFY(first.Listen());
        // This thread does not run its event loop while it waits: the first
        // instance is as good as hung.
        QElapsedTimer clock;
        clock.start();
        // With a 300 ms limit the call gives up and reports NoAnswer, because no event loop runs
        // to answer it.
        QCOMPARE(SingleInstance::SendToRunning({QStringLiteral("/x")}, 300), Result::NoAnswer);
        QVERIFY(clock.elapsed() < 5000);
    }

    void oversizedRecordsAreRefused() {
        // With the line ending appended, the record exceeds kMaxRecordSize, so the first instance
        // never answers it.
        const QString big(SingleInstance::kMaxRecordSize, u'x');
        SingleInstance first;
        QVERIFY(first.Listen());
        QCOMPARE(SingleInstance::SendToRunning({big}, 300), Result::NoAnswer);

        // A client announcing more than the bound is dropped unheard.
        QSignalSpy spy(&first, &SingleInstance::paramsReceived);
        QLocalSocket client;
        client.connectToServer(SingleInstance::ServerName());
        QVERIFY(client.waitForConnected(2000));
        QByteArray header(4, '\0');
        // A record starts with a four-byte big-endian length; announcing one byte more than the
        // limit must end the connection before the body is read.
        qToBigEndian<quint32>(quint32(SingleInstance::kMaxRecordSize + 1), header.data());
        client.write(header + "x\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(spy.count(), 0);
    }

  private:
    // Held by pointer so that init can replace the folder before each test.
    std::unique_ptr<QTemporaryDir> runtime_;
};

QObject* MakeSingleInstanceTest() {
    return new SingleInstanceTest;
}

#include "single_instance_test.moc"
