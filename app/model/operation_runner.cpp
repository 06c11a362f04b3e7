/*
 * Drives one burner operation. start resets the state, installs the burner's done and finalizing
 * callbacks, and calls the burner method for the tag. end emits finished once, whichever path
 * reaches it first. While the operation runs, the dialog polls progress, erasing and stopQuestion,
 * and stop asks the burner to abort.
 */
#include "operation_runner.h"

#include <QFile>

#include "recording/burner.h"

namespace vorlane::app {

QString OperationCaption(int tag) {
    switch (tag) {
        case kQuickErase:
            return QStringLiteral("Быстрая очистка диска");
        case kFullErase:
            return QStringLiteral("Полная очистка диска");
        case kBurnProject:
            return QStringLiteral("Запись диска");
        case kBurnImage:
            return QStringLiteral("Запись ISO-образа");
        case kWriteImage:
            return QStringLiteral("Создание ISO-файла");
        case kReadFloppy:
            return QStringLiteral("Считывание дискеты");
        default:
            return QString();
    }
}

OperationRunner::OperationRunner(TOmbraBurner& burner, QObject* parent)
    : QObject(parent), burner_(burner) {}

OperationRunner::~OperationRunner() {
    // Cleared so that the burner cannot call lambdas that hold this object after it is gone.
    burner_.OnWriteDone = nullptr;
    burner_.OnEraseDone = nullptr;
    burner_.OnFinalizingTrack = nullptr;
}

void OperationRunner::start(int tag, const QString& file) {
    tag_ = tag;
    ended_ = eraseFailed_ = notStarted_ = finalizing_ = false;
    error_.clear();
    // Write-done and erase-done come through the main thread's dispatcher;
    // the finalizing notice comes from the writer thread.
    burner_.OnWriteDone = [this](TObject*, const std::string& e) {
        error_ = QString::fromStdString(e);
        end();
    };
    burner_.OnEraseDone = [this](TObject*, bool withError) {
        eraseFailed_ = withError;
        end();
    };
    burner_.OnFinalizingTrack = [this](TObject*) {
        // The callback runs on the writer thread, so the work is queued to this object's thread;
        // finalizing_ is only touched on the main thread.
        QMetaObject::invokeMethod(
            this,
            [this] {
                finalizing_ = true;
                emit finalizing();
            },
            Qt::QueuedConnection);
    };
    burner_.BytesWritten = 0;
    // The disc type is read only for recordings, because only stopQuestion uses it; other tags
    // keep 0.
    discType_ = tag == kBurnProject || tag == kBurnImage ? burner_.GetDiscType() : 0;
    const std::string path = QFile::encodeName(file).toStdString();
    switch (tag) {
        case kQuickErase:
        case kFullErase:
            // Argument 1 is a quick erase and 0 a full one. A false return with no done event yet
            // marks notStarted; if the event already ended the operation, its result stands.
            if (!burner_.EraseDisc(tag == kQuickErase ? 1 : 0) && !ended_) {
                notStarted_ = true;
                end();
            }
            break;
        case kBurnProject:
            burner_.BurnProject();
            break;
        case kBurnImage:
            burner_.BurnImageFile(path);
            break;
        case kWriteImage:
            burner_.WriteImageFile(path, false);
            break;
        // kReadFloppy and any tag outside 1 to 5 land here and end at once with an error.
        default:
            error_ = QStringLiteral("Неизвестная операция.");
            end();
    }
}

void OperationRunner::end() {
    // Guards against a done event that arrives after a failure path has already ended the
    // operation.
    if (ended_) return;
    ended_ = true;
    emit finished();
}

void OperationRunner::stop() {
    // Erase operations are never asked to abort.
    if (tag_ != kQuickErase && tag_ != kFullErase) burner_.AbortOperation();
}

QString OperationRunner::stopQuestion() const {
    const bool writeOnce = discType_ == dtCdR || discType_ == dtDvdR || discType_ == dtDvdPlusR ||
                           discType_ == dtDdCdR;
    // Only a recording onto a write-once disc that is still running asks first; erases, image
    // files and rewritable discs stop without a question.
    if (ended_ || !writeOnce || (tag_ != kBurnProject && tag_ != kBurnImage)) return {};
    return QStringLiteral(
        "Остановить запись?\nДиск однократной записи после остановки нельзя будет "
        "использовать, пока он не будет восстановлен.");
}

bool OperationRunner::erasing() const {
    return burner_.Erasing;
}

int64_t OperationRunner::progress() const {
    if (burner_.Erasing) return burner_.EraseProgress();
    // Bytes become 2048-byte sectors, so 1048576 bytes written show as 512.
    return burner_.BytesWritten / 2048;
}

}  // namespace vorlane::app

namespace vorlane::app {

int64_t OperationRunner::imageSectors() const {
    return burner_.GetImageSectors();
}

}  // namespace vorlane::app
