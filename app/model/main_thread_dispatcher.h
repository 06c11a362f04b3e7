// The engine's calls onto the main thread, run by the Qt event loop.
#pragma once

#include "platform/thread.h"

namespace vorlane::app {

// Runs a worker's Synchronize call on the thread of the application object
// and waits for it (a blocking queued call); on the main thread it runs at once.
class QtMainThreadDispatcher : public MainThreadDispatcher {
  public:
    void RunOnMainThread(const std::function<void()>& call) override;
};

// Installs one dispatcher for the process (the application object must exist).
void InstallQtDispatcher();

}  // namespace vorlane::app
