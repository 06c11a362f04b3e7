// One burner operation of the progress dialog, chosen by its tag, from its
// start to its done event. The events reach this object on the main thread;
// the dialog only mirrors what it reports.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

namespace vorlane {
class TOmbraBurner;
}

namespace vorlane::app {

// TForm3's tags.
enum OperationTag : int {
    kQuickErase = 1,
    kFullErase = 2,
    kBurnProject = 3,
    kBurnImage = 4,
    kWriteImage = 5,
    kReadFloppy = 6,
};

// The caption of the progress dialog for a tag.
QString OperationCaption(int tag);

class OperationRunner : public QObject {
    Q_OBJECT
  public:
    explicit OperationRunner(TOmbraBurner& burner, QObject* parent = nullptr);
    ~OperationRunner() override;

    // Starts the operation of `tag` (1-5); `file` is the image file of tags 4
    // and 5. The operation may end at once: then finished() has been emitted.
    void start(int tag, const QString& file = QString());
    // The stop button: the burner's cooperative abort (erasing cannot stop).
    void stop();
    // What to ask before stopping: a recording onto a write-once disc leaves
    // it unusable until repaired. Empty when stopping needs no question.
    QString stopQuestion() const;

    bool ended() const { return ended_; }
    // The done event's error text (write operations), or the erase's failure.
    const QString& error() const { return error_; }
    bool eraseFailed() const { return eraseFailed_; }
    // The erase did not start (drive not ready) and no event came.
    bool notStarted() const { return notStarted_; }
    bool finalizingSeen() const { return finalizing_; }

    // Progress for the gauge: the erase's percentage, or sectors written.
    int64_t progress() const;
    bool erasing() const;
    // The image's size in sectors (tag 4 knows it once started).
    int64_t imageSectors() const;

  signals:
    void finalizing();
    void finished();

  private:
    void end();

    TOmbraBurner& burner_;
    int tag_ = 0;
    uint16_t discType_ = 0;  // the disc's type when a recording started
    bool ended_ = false;
    bool eraseFailed_ = false;
    bool notStarted_ = false;
    bool finalizing_ = false;
    QString error_;
};

}  // namespace vorlane::app
