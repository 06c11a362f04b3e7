// Threads, priorities, locks, events and calls onto the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vorlane {

enum class TThreadPriority {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

// Re-entrant critical section.
class TCriticalSection {
  public:
    void Enter() { m_.lock(); }
    void Leave() { m_.unlock(); }
    bool TryEnter() { return m_.try_lock(); }
    // BasicLockable, so std::lock_guard / std::unique_lock work.
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }

  private:
    std::recursive_mutex m_;
};

// Manual-reset event.
class TEvent {
  public:
    explicit TEvent(bool signalled = false) : set_(signalled) {}
    void SetEvent();
    void ResetEvent();
    // Waits up to timeoutMs (negative: forever); true when signalled.
    bool WaitFor(int timeoutMs);

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_;
};

// Where Synchronize'd calls run. The application installs one that runs calls
// on its GUI thread; without one, calls are queued for the main thread, which
// runs them from CheckSynchronize.
class MainThreadDispatcher {
  public:
    virtual ~MainThreadDispatcher() = default;
    // Runs call on the main thread and returns when it has finished.
    virtual void RunOnMainThread(const std::function<void()>& call) = 0;
};

void SetMainThreadDispatcher(MainThreadDispatcher* dispatcher);
bool IsMainThread();
// Runs queued calls on the main thread; waits up to timeoutMs for one to arrive.
// Returns true when at least one call ran.
bool CheckSynchronize(int timeoutMs = 0);

// Base of the worker threads: Execute runs on a new thread.
class TThread {
  public:
    explicit TThread(bool createSuspended = true);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts a thread created suspended.
    void Start();
    void Resume() { Start(); }
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Waits for the thread to end (not for a FreeOnTerminate thread).
    void WaitFor();
    bool Finished() const { return finished_; }

    // Best effort: an unprivileged process keeps the priority it may have.
    void SetPriority(TThreadPriority p);
    TThreadPriority Priority() const { return priority_; }

    // The thread object deletes itself when Execute returns.
    bool FreeOnTerminate = false;

    // Runs call on the main thread and waits for it.
    static void Synchronize(const std::function<void()>& call);

  protected:
    virtual void Execute() = 0;

  private:
    void Run();
    void ApplyPriority();

    std::mutex startMutex_;
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> started_{false};
    std::atomic<int> tid_{0};
    TThreadPriority priority_ = TThreadPriority::tpNormal;
};

void SleepMs(int ms);

}  // namespace vorlane
