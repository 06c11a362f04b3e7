// Completion events of asynchronous requests: eventfd descriptors that the
// transport signals once when a request ends.
#pragma once

namespace vorlane {

// The calling thread's completion event, drained (unsignalled); -1 when none
// can be made. The descriptor stays open for the thread's life, so a late
// signal of an abandoned request can never reach another file.
int ThreadCompletionEvent();
// Signals the event (transport side).
void SignalCompletion(int fd);
// Waits up to timeoutMs for the event; true when it was signalled (the
// signal is consumed).
bool WaitCompletion(int fd, int timeoutMs);

}  // namespace vorlane
