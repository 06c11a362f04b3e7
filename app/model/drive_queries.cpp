#include "drive_queries.h"

namespace vorlane::app {

DriveQueries::DriveQueries(TOmbraBurner& burner, QObject* parent)
    : QObject(parent), burner_(burner), worker_(std::make_unique<DiscWorker>()) {}

DriveQueries::~DriveQueries() {
    worker_.reset();
}

void DriveQueries::askSpace() {
    if (holds_ > 0) {
        dropped_ = true;
        return;
    }
    awaiting_ = true;
    if (spaceQueued_.exchange(true)) return;  // the waiting question answers this one too
    const uint64_t generation = generation_;
    // The worker outlives its tasks; worker_ is already empty while it joins.
    DiscWorker* worker = worker_.get();
    worker->Post([this, worker, generation] {
        spaceQueued_ = false;
        const DiscSpace disc = QueryDiscSpace(burner_, &worker->stopFlag());
        if (worker->stopRequested()) return;
        QMetaObject::invokeMethod(
            this,
            [this, generation, disc] {
                if (generation != generation_) return;
                if (!worker_->Busy()) awaiting_ = false;
                if (onSpace) onSpace(disc);
            },
            Qt::QueuedConnection);
    });
}

void DriveQueries::hold() {
    if (holds_++ > 0) return;
    ++generation_;
    if (awaiting_) dropped_ = true;  // running, waiting, or its answer not yet applied
    awaiting_ = false;
    worker_->RequestStop();
    spaceQueued_ = false;
    worker_->WaitIdle();
}

void DriveQueries::release() {
    if (holds_ == 0 || --holds_ > 0) return;
    worker_->Resume();
    if (std::exchange(dropped_, false)) askSpace();
}

}  // namespace vorlane::app
