// One window per user: the first start listens on a per-user local socket, a
// second start hands its parameters over it and ends.
//
// The record is a 32-bit big-endian byte count followed by the text in UTF-8:
// every parameter followed by "\r\n". The first instance answers with one
// acknowledgement byte after it has handed the lines on.
#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace vorlane::app {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    enum class HandOverResult {
        NoInstance,  // nothing listens: this start becomes the first instance
        Delivered,   // a first instance runs and has taken the parameters (or there were none)
        NoAnswer,    // a first instance runs but did not take the record in time
    };

    // Largest record accepted; a longer command line is refused.
    static constexpr qint64 kMaxRecordSize = 1024 * 1024;
    // How long a second start waits for the first one's answer.
    static constexpr int kAnswerTimeoutMs = 10000;

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's name: in $XDG_RUNTIME_DIR when set, and always with the user id.
    static QString ServerName();
    // True when a first instance runs: sends the record (when params is not
    // empty) and returns after the first one has taken it.
    static bool HandOver(const QStringList& params);
    static HandOverResult SendToRunning(const QStringList& params,
                                        int timeoutMs = kAnswerTimeoutMs);

    // The record's text and its lines (CR LF, CR or LF end a line; a final line
    // break adds no empty line).
    static QByteArray Record(const QStringList& params);
    static QStringList RecordLines(const QByteArray& text);

    // Becomes the first instance; a socket left behind by a crashed instance
    // is removed. False when another instance answers or listening fails.
    bool Listen();

  signals:
    void paramsReceived(const QStringList& lines);

  private:
    void onConnection();
    void onReadyRead(QLocalSocket* socket);

    QLocalServer* server_ = nullptr;
};

}  // namespace vorlane::app
