// The window's own questions to the drive (the disc space after each change
// of the project or after a command) asked on a worker thread, so that a
// slow or spinning-up drive never stops the window; and kept apart from the
// commands the user starts, which have the drive to themselves.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "disc_worker.h"
#include "space_bar.h"

namespace vorlane::app {

class DriveQueries : public QObject {
  public:
    explicit DriveQueries(TOmbraBurner& burner, QObject* parent = nullptr);
    ~DriveQueries() override;  // stops the running question and joins

    // Asks the disc space (QueryDiscSpace). Questions not yet asked when a
    // newer one comes make one question; the answer goes to onSpace on the
    // main thread. While the drive is held the question waits for release.
    void askSpace();
    // True while a question waits or runs.
    bool pending() const { return worker_->Busy(); }
    // Waits until every question is answered and applied (the main thread's
    // events run meanwhile, user input excluded).
    void waitIdle() { worker_->WaitIdle(); }

    // A command is about to use the drive: questions not yet asked are
    // dropped, the running one stops after the drive command it is in, and
    // hold returns once it has (the main thread's events run meanwhile, user
    // input excluded). Holds nest; the last release asks again what was
    // dropped.
    void hold();
    void release();
    bool held() const { return holds_ > 0; }

    // Holds the drive for a scope.
    class Hold {
      public:
        explicit Hold(DriveQueries& q) : q_(q) { q_.hold(); }
        ~Hold() { q_.release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        DriveQueries& q_;
    };

    std::function<void(const DiscSpace&)> onSpace;

  private:
    TOmbraBurner& burner_;
    std::unique_ptr<DiscWorker> worker_;
    std::atomic<bool> spaceQueued_{false};  // a space question waits to be asked
    uint64_t generation_ = 0;               // answers of questions before a hold are dropped
    int holds_ = 0;
    bool awaiting_ = false;  // a question asked has not been answered yet
    bool dropped_ = false;   // a question was dropped or refused while held
};

}  // namespace vorlane::app
