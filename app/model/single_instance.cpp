/*
 * Keeps one running instance per user over a local socket: Listen makes this process the server
 * after probing the name, and a later start's SendToRunning sends one length-prefixed record and
 * waits for one acknowledgement byte. Each accepted client is wired to onReadyRead and to a drop
 * timer. Both share the socket's "handled" property, so a client is served once and is not aborted
 * afterwards.
 */
#include "single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <unistd.h>

namespace vorlane::app {

namespace {

constexpr char kAck = '\x06';
constexpr int kHeaderSize = 4;
// A client that neither completes its record nor goes away is dropped.
constexpr int kClientTimeoutMs = 10000;
// A live first instance accepts a connection at once; a stale socket refuses it.
constexpr int kConnectTimeoutMs = 2000;

int Remaining(const QDeadlineTimer& deadline) {
    return int(std::max<qint64>(deadline.remainingTime(), 0));
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::ServerName() {
    // The user id keeps users apart. A runtime folder that is unset, relative or missing gives a
    // bare name, which the local socket classes place in their own default folder.
    const QString name = QStringLiteral("vorlane-%1").arg(getuid());
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
        return runtime + u'/' + name;
    return name;
}

QByteArray SingleInstance::Record(const QStringList& params) {
    QByteArray text;
    // Example: {"a", "b"} gives "a\r\nb\r\n", six bytes. A parameter that itself holds a line
    // break comes back from RecordLines as several lines.
    for (const QString& p : params) text += p.toUtf8() + "\r\n";
    return text;
}

QStringList SingleInstance::RecordLines(const QByteArray& text) {
    QStringList lines;
    const QString s = QString::fromUtf8(text);
    qsizetype start = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != u'\r' && s[i] != u'\n') continue;
        lines << s.mid(start, i - start);
        // CR LF counts as one break, while two breaks in a row still give an empty line: "a\n\nb"
        // gives "a", "" and "b".
        if (s[i] == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < s.size()) lines << s.mid(start);
    return lines;
}

bool SingleInstance::HandOver(const QStringList& params) {
    // NoAnswer also counts as handed over, because some instance holds the socket and this start
    // must not become the first one.
    return SendToRunning(params) != HandOverResult::NoInstance;
}

SingleInstance::HandOverResult SingleInstance::SendToRunning(const QStringList& params,
                                                             int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(kConnectTimeoutMs)) return HandOverResult::NoInstance;
    if (params.isEmpty()) return HandOverResult::Delivered;
    const QByteArray text = Record(params);
    // An oversized record is never sent and counts as not taken, since the receiving side would
    // abort it anyway.
    if (text.size() > kMaxRecordSize) return HandOverResult::NoAnswer;
    QByteArray record(kHeaderSize, '\0');
    qToBigEndian<quint32>(quint32(text.size()), record.data());
    record += text;
    const QDeadlineTimer deadline(timeoutMs);
    socket.write(record);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(Remaining(deadline))) return HandOverResult::NoAnswer;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(Remaining(deadline))) return HandOverResult::NoAnswer;
    char answer = 0;
    socket.getChar(&answer);
    return answer == kAck ? HandOverResult::Delivered : HandOverResult::NoAnswer;
}

bool SingleInstance::Listen() {
    // A second call reports the first call's outcome. A failed listen leaves server_ set, so later
    // calls return false as well.
    if (server_) return server_->isListening();
    const QString name = ServerName();
    // Listening replaces a socket file of the same name, so ask first whether a
    // first instance answers on it.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(kConnectTimeoutMs)) return false;
    // Nobody answers: a socket left behind by an instance that crashed goes.
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    return server_->listen(name);
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // The timer's context is the socket, so the timer does not fire once the socket has been
        // deleted after disconnecting.
        QTimer::singleShot(kClientTimeoutMs, socket, [socket] {
            if (!socket->property("handled").toBool()) socket->abort();
        });
    }
}

void SingleInstance::onReadyRead(QLocalSocket* socket) {
    if (socket->property("handled").toBool()) return;
    if (socket->bytesAvailable() < kHeaderSize) return;
    // peek leaves the header in the buffer, so a record arriving in pieces is measured again on
    // each readyRead until all 4 + size bytes are there.
    const quint32 size = qFromBigEndian<quint32>(socket->peek(kHeaderSize).constData());
    if (size > kMaxRecordSize) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < kHeaderSize + qint64(size)) return;
    // The client is marked before anything is consumed or emitted, so neither a later readyRead
    // nor the drop timer acts on it again.
    socket->setProperty("handled", true);
    socket->read(kHeaderSize);
    const QStringList lines = RecordLines(socket->read(size));
    // The receivers may run the event loop, in which the client can go away.
    const QPointer<QLocalSocket> guard(socket);
    if (!lines.isEmpty()) emit paramsReceived(lines);
    if (!guard) return;
    guard->write(&kAck, 1);
    guard->flush();
}

}  // namespace vorlane::app
