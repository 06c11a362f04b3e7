// One virtual recorder: executes CDBs against the medium kept in its state directory.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "vdrive/drive_state.h"
#include "vdrive/handlers.h"
#include "vdrive/sense.h"
#include "vdrive/store.h"

namespace vorlane::vdrive {

class VirtualDrive {
  public:
    // `dir` is the drive's own directory (see DriveDir); `target` its SCSI target id.
    explicit VirtualDrive(std::string dir, int target = 0);

    bool Open(std::string* error);

    // Runs one command. Data-out commands read `data`, data-in commands fill it.
    // The call lasts as long as the simulated command does; a hanging command
    // (injected fault) returns at once with `hang` set.
    CommandResult Execute(const uint8_t* cdb, uint8_t cdbLen, uint8_t* data, uint32_t dataLen);

    // Runs `fn` on the current state under the lock and saves what it changed.
    // False with a message when the state cannot be read or written.
    bool Update(const std::function<void(DriveState&, DriveStore&)>& fn, std::string* error);

    DriveStore& Store() { return store_; }

  private:
    CommandResult ExecuteLocked(const Request& rq, int64_t nowMs);
    // The command's own handler, after the drive's readiness checks.
    CommandResult Dispatch(const CommandEntry& entry, const Request& rq, int64_t nowMs);

    std::mutex mu_;
    DriveStore store_;
    DriveState state_;
    Runtime rt_;
    uint64_t seenGeneration_ = 0;
};

}  // namespace vorlane::vdrive
