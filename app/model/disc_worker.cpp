/*
 * Runs blocking work off the Qt main thread in two ways. RunOffMainThread gives one job a fresh
 * thread while a local event loop keeps the main thread serving events. DiscWorker keeps one
 * long-lived thread that drains a task queue. Post, RequestStop and the destructor change the
 * queue and flags under mutex_ and then wake the thread; Run waits on wake_ and runs each task
 * with the lock released.
 */
#include "disc_worker.h"

#include <QCoreApplication>
#include <QThread>

namespace vorlane::app {

void RunOffMainThread(const std::function<void()>& work, QEventLoop::ProcessEventsFlags flags) {
    QEventLoop loop;
    std::thread t([&] {
        work();
        // The quit is queued, so a job that ends before exec starts still stops the loop once exec
        // runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(flags);
    t.join();
}

// thread_ is declared last, so the mutex, queue and flags exist before Run starts on the new
// thread.
DiscWorker::DiscWorker() : thread_([this] { Run(); }) {}

DiscWorker::~DiscWorker() {
    // The queue is cleared first, so the thread exits after at most the task now running.
    RequestStop();
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DiscWorker::Post(std::function<void()> task, bool urgent) {
    {
        std::lock_guard lock(mutex_);
        if (urgent)
            queue_.push_front(std::move(task));
        else
            queue_.push_back(std::move(task));
    }
    wake_.notify_all();
}

bool DiscWorker::Busy() const {
    std::lock_guard lock(mutex_);
    return running_ || !queue_.empty();
}

void DiscWorker::RequestStop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    queue_.clear();
}

void DiscWorker::Resume() {
    stop_ = false;
}

void DiscWorker::WaitIdle() {
    while (Busy()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(10);
    }
    // What the last task posted to this thread arrives now.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void DiscWorker::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        // Woken with an empty queue can only mean quit_; tasks still queued run first.
        if (queue_.empty()) return;  // quit
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
        // The lock is released during the task, so Post, Busy and RequestStop do not wait for it
        // to finish.
        lock.unlock();
        task();
        lock.lock();
        running_ = false;
    }
}

}  // namespace vorlane::app
