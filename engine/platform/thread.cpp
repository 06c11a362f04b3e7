/*
 * Implements the manual event, the worker thread base and calls onto the main thread. Synchronize
 * hands a call to the installed dispatcher if there is one, or runs it directly on the main
 * thread. Otherwise it queues the call globally and blocks until the main thread, inside
 * CheckSynchronize, has run it and set its done flag. TThread wraps std::thread: Start launches
 * Run at most once. Run records the kernel thread id, applies the stored priority and runs
 * Execute, and for FreeOnTerminate it then deletes the object.
 */
#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>

namespace vorlane {

void TEvent::SetEvent() {
    std::lock_guard lk(m_);
    set_ = true;
    cv_.notify_all();
}

void TEvent::ResetEvent() {
    std::lock_guard lk(m_);
    set_ = false;
}

bool TEvent::WaitFor(int timeoutMs) {
    std::unique_lock lk(m_);
    if (timeoutMs < 0) {
        cv_.wait(lk, [&] { return set_; });
        return true;
    }
    // With a predicate, wait_for returns the flag's state at the end, so a set that lands right at
    // the timeout still counts.
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return set_; });
}

namespace {

// Initialised during static initialisation, so it identifies the thread that ran that
// initialisation.
const std::thread::id g_mainThread = std::this_thread::get_id();
std::atomic<MainThreadDispatcher*> g_dispatcher{nullptr};

struct PendingCall {
    std::function<void()> call;
    bool done = false;
};

std::mutex g_queueMutex;
std::condition_variable g_queueCv;  // a call was queued
std::condition_variable g_doneCv;   // a call has run
std::deque<PendingCall*> g_queue;

}  // namespace

void SetMainThreadDispatcher(MainThreadDispatcher* dispatcher) {
    g_dispatcher = dispatcher;
}

bool IsMainThread() {
    return std::this_thread::get_id() == g_mainThread;
}

bool CheckSynchronize(int timeoutMs) {
    std::unique_lock lk(g_queueMutex);
    if (g_queue.empty() && timeoutMs > 0)
        g_queueCv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                           [] { return !g_queue.empty(); });
    bool ran = false;
    while (!g_queue.empty()) {
        PendingCall* p = g_queue.front();
        g_queue.pop_front();
        // The lock is dropped while the call runs so that other threads can queue meanwhile.
        // Exceptions are swallowed so that done is always set and the waiter released.
        lk.unlock();
        try {
            p->call();
        } catch (...) {
        }
        lk.lock();
        p->done = true;
        ran = true;
        g_doneCv.notify_all();
    }
    return ran;
}

void TThread::Synchronize(const std::function<void()>& call) {
    if (MainThreadDispatcher* d = g_dispatcher.load()) {
        d->RunOnMainThread(call);
        return;
    }
    if (IsMainThread()) {
        call();
        return;
    }
    // p lives on this thread's stack and the queue holds only its address. The address stays valid
    // because this thread does not return until done is set under the mutex.
    PendingCall p{call};
    std::unique_lock lk(g_queueMutex);
    g_queue.push_back(&p);
    g_queueCv.notify_all();
    g_doneCv.wait(lk, [&] { return p.done; });
}

TThread::TThread(bool createSuspended) {
    if (!createSuspended) Start();
}

TThread::~TThread() {
    if (thread_.joinable()) {
        // A thread destroying its own object cannot join itself, so it detaches instead.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void TThread::Start() {
    bool expected = false;
    // The compare-exchange makes any second Start or Resume a no-op.
    if (!started_.compare_exchange_strong(expected, true)) return;
    // Run takes this mutex first, so it cannot touch thread_ before this assignment has finished.
    std::lock_guard lk(startMutex_);
    thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
    { std::lock_guard lk(startMutex_); }  // thread_ is assigned
    tid_ = static_cast<int>(::syscall(SYS_gettid));
    ApplyPriority();
    try {
        Execute();
    } catch (...) {
        // A thread body never lets an exception escape.
    }
    finished_ = true;
    if (FreeOnTerminate) {
        thread_.detach();
        delete this;
    }
}

void TThread::WaitFor() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TThread::SetPriority(TThreadPriority p) {
    priority_ = p;
    // Before the thread runs, tid_ is 0; Run applies the stored priority once it starts.
    if (tid_ != 0) ApplyPriority();
}

void TThread::ApplyPriority() {
    // Indexed by TThreadPriority: tpIdle maps to nice 19, tpNormal to 0 and tpTimeCritical to -15;
    // a lower nice value means more CPU.
    static const int nice[] = {19, 10, 5, 0, -5, -10, -15};
    int value = nice[static_cast<int>(priority_)];
    // Raising the priority needs privileges; without them the thread quietly
    // keeps its current one.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid_.load()), value);
}

namespace {
// VORLANE_WAIT_SCALE shortens the fixed waits of the drive protocols (polling
// steps, retry pauses) for test runs against an instant virtual drive.
double WaitScale() {
    // Read once. A value that does not parse, or that lies outside 0 to 1, keeps the full waits; 0
    // removes them.
    static const double scale = [] {
        const char* v = std::getenv("VORLANE_WAIT_SCALE");
        if (!v || !*v) return 1.0;
        char* end = nullptr;
        double d = std::strtod(v, &end);
        return end != v && d >= 0 && d <= 1 ? d : 1.0;
    }();
    return scale;
}
}  // namespace

void SleepMs(int ms) {
    if (ms <= 0) return;
    // Example: 200 ms with a scale of 0.1 sleeps 20000 microseconds.
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 * WaitScale())));
}

}  // namespace vorlane
