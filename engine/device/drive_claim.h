// Claims on drives across processes. While one process records, erases,
// formats or copies on a drive, every other process is refused at once:
// each operation takes an advisory lock on the drive's lock file (the system
// releases it when the process ends, however it ends) and, for a drive node
// of the system, the exclusive open of that node. Reading commands take the
// lock shared, so that they are refused while a drive is written and do not
// stop one another.
#pragma once

#include <cstdint>
#include <string>

namespace vorlane {

// Said to the user when another program holds the drive.
inline constexpr const char* kDriveInUse =
    "Привод занят: с ним работает другая программа Vorlane. Дождитесь окончания её работы.";
inline constexpr const char* kDriveNodeBusy =
    "Привод занят: его устройство открыто другой программой или диск смонтирован.";

enum class ClaimMode { Shared, Exclusive };

class DriveClaim {
  public:
    DriveClaim() = default;
    ~DriveClaim();
    DriveClaim(const DriveClaim&) = delete;
    DriveClaim& operator=(const DriveClaim&) = delete;

    // Claims the drive at this address under the active transport, never
    // waiting. False, with the reason for the user in *error, when another
    // process holds it (or, for an exclusive claim, holds its node). A claim
    // this process already holds on the drive is shared, whatever its mode.
    // Without a place for lock files the drive is taken unclaimed.
    bool Take(uint8_t HaId, uint8_t Target, uint8_t Lun, ClaimMode mode, std::string* error);
    void Release();
    bool Held() const { return !key_.empty(); }

  private:
    std::string key_;
};

// True when another process holds the drive at this address exclusively (it
// records, erases, formats or copies on it); never for this process's own claims.
bool DriveClaimedElsewhere(uint8_t HaId, uint8_t Target, uint8_t Lun);

// The folder of the lock files: $XDG_RUNTIME_DIR/vorlane-drives when that is
// an absolute folder of this user, otherwise /tmp/vorlane-drives-<uid>; created when
// missing. Empty when neither can be made safely.
std::string DriveLockFolder();
// The lock file of a drive key (DriveKey): a digest of it, never the key's text.
std::string DriveLockFile(const std::string& key);

}  // namespace vorlane
