#include "program_instance.h"

#include <QFileInfo>
#include <cstdio>

namespace vorlane::app {

ProgramInstance::ProgramInstance() {
    channel_.Listen();
    // The lines are taken at once and added when the event loop comes back,
    // so that the second start need not wait while a large folder is read.
    QObject::connect(&channel_, &SingleInstance::paramsReceived, &window_,
                     [this](const QStringList& lines) {
                         QMetaObject::invokeMethod(
                             &window_,
                             [this, lines] {
                                 window_.activateWindow();
                                 window_.raise();
                                 window_.addPaths(lines);
                             },
                             Qt::QueuedConnection);
                     });
}

void ProgramInstance::start(const QStringList& params) {
    window_.show();
    window_.startUp(params);
}

int HandOverToRunningInstance(const QStringList& params) {
    // The running window has its own working folder: send absolute paths.
    QStringList absolute;
    for (const QString& p : params) absolute << QFileInfo(p).absoluteFilePath();
    switch (SingleInstance::SendToRunning(absolute)) {
        case SingleInstance::HandOverResult::Delivered:
            return 0;
        case SingleInstance::HandOverResult::NoAnswer:
            std::fputs("Vorlane уже запущен, но не отвечает.\n", stderr);
            return 1;
        case SingleInstance::HandOverResult::NoInstance:
            break;
    }
    return -1;
}

}  // namespace vorlane::app
