// The drive's calls off the main thread: reading a disc takes seconds to
// minutes, and the window keeps drawing and answering meanwhile.
#pragma once

#include <QEventLoop>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vorlane::app {

// Runs work on a thread of its own and returns when it is done; meanwhile
// the main thread's events run except the user's input (the window repaints,
// the user cannot start a second command).
void RunOffMainThread(const std::function<void()>& work,
                      QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents);

// One thread that runs tasks in order. Results go back to the main thread by
// the tasks' own queued calls. A stop request drops the queued tasks and
// tells the running one through stopRequested().
class DiscWorker {
  public:
    DiscWorker();
    ~DiscWorker();  // stops and joins
    DiscWorker(const DiscWorker&) = delete;
    DiscWorker& operator=(const DiscWorker&) = delete;

    // Queues a task, at the front when urgent (it runs after the current one).
    void Post(std::function<void()> task, bool urgent = false);
    // True while a task runs or waits.
    bool Busy() const;
    void RequestStop();
    // Clears a stop request so that new tasks run again.
    void Resume();
    bool stopRequested() const { return stop_; }
    const std::atomic<bool>& stopFlag() const { return stop_; }
    // Waits until no task runs or waits, running the main thread's events
    // meanwhile (user input excluded).
    void WaitIdle();

  private:
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;  // a task is running
    bool quit_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vorlane::app
