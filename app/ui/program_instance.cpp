#include "program_instance.h"

#include <QDir>
#include <cstdio>

#include "command_line.h"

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
                                 window_.takeParameters(lines);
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
    switch (SingleInstance::SendToRunning(HandOverParameters(params, QDir::currentPath()))) {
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
