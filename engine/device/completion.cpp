/*
 * Gives each thread one non-blocking eventfd that the transport signals when an asynchronous
 * request ends and that the waiting thread polls until a deadline. Leftover signals are drained
 * before each use, and a successful wait consumes the signal.
 */
#include "device/completion.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace vorlane {

namespace {

struct ThreadEvent {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~ThreadEvent() {
        if (fd >= 0) ::close(fd);
    }
};

void Drain(int fd) {
    uint64_t value;
    // Ends when the non-blocking read finds nothing left; a single successful read already resets
    // the counter to zero.
    while (::read(fd, &value, sizeof(value)) == sizeof(value)) {
    }
}

}  // namespace

int ThreadCompletionEvent() {
    thread_local ThreadEvent event;
    // Signals from earlier, abandoned requests are drained here, so the next wait sees only the
    // new request.
    if (event.fd >= 0) Drain(event.fd);
    return event.fd;
}

void SignalCompletion(int fd) {
    uint64_t one = 1;
    ssize_t rc;
    do rc = ::write(fd, &one, sizeof(one));
    while (rc < 0 && errno == EINTR);
}

bool WaitCompletion(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        // The time left is recomputed on each pass, so EINTR retries never stretch the deadline;
        // once the deadline has passed, poll only checks without waiting.
        int rc = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (rc > 0) {
            uint64_t value;
            if (::read(fd, &value, sizeof(value)) == sizeof(value)) return true;
        } else if (rc == 0 || errno != EINTR) {
            return false;
        }
        if (Clock::now() >= deadline) return false;
    }
}

}  // namespace vorlane
