/*
 * Runs engine calls on the Qt application's thread and blocks the calling worker until the call
 * has run.
 */
#include "main_thread_dispatcher.h"

#include <QCoreApplication>
#include <QThread>

namespace vorlane::app {

void QtMainThreadDispatcher::RunOnMainThread(const std::function<void()>& call) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object, or when already on its thread, the call runs directly; a
    // blocking queued call to the current thread would deadlock.
    if (!app || QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(
        app, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

void InstallQtDispatcher() {
    static QtMainThreadDispatcher dispatcher;
    SetMainThreadDispatcher(&dispatcher);
}

}  // namespace vorlane::app
