// A drive's state directory: the state file (replaced atomically), a lock file
// that serialises processes, and the recorded sectors in a sparse image file.
//
// Consistency after a crash: sector data is written before the record that
// accounts for it, so the state never claims sectors that were not written;
// sectors beyond what it claims are ignored. Plain writes are accounted in a
// small append-only journal that continues the state file (16 bytes a write, no
// file replacement); any other change folds the journal into a new state file
// that names a fresh journal. Each medium has its own sector file (named by the
// state's generation), so blanking or formatting is a single state-file
// replacement too.
#pragma once

#include <cstdint>
#include <string>

#include "vdrive/drive_state.h"

namespace vorlane::vdrive {

// $VORLANE_VDRIVE_DIR, else $XDG_DATA_HOME/vorlane/virtual-recorder, else
// ~/.local/share/vorlane/virtual-recorder.
std::string DefaultStateDir();
// Directory of drive `index` (0 or 1) inside a state directory.
std::string DriveDir(const std::string& stateDir, int index);
// A second drive is declared when its directory exists.
bool DriveDeclared(const std::string& stateDir, int index);
// The state a drive starts with when its directory holds none: a blank CD-R.
DriveState InitialState();

class DriveStore {
  public:
    explicit DriveStore(std::string dir);
    ~DriveStore();
    DriveStore(const DriveStore&) = delete;
    DriveStore& operator=(const DriveStore&) = delete;

    // Creates the directory and opens the lock file. False with a message on failure.
    bool Open(std::string* error);
    const std::string& Dir() const { return dir_; }

    void Lock();
    void Unlock();

    // Reads the state file (under the lock). A missing file gives InitialState(),
    // which is saved at once. False with a message when the file is unreadable.
    bool Load(DriveState& st, std::string* error);
    // Replaces the state file when the state differs from the last one read or written
    // (folding the journal into it).
    bool Save(DriveState& st, std::string* error);
    // Accounts a write that changed nothing but the recorded extent: one journal record.
    bool Journal(const DriveState& st, uint32_t lba, uint32_t count, std::string* error);

    bool WriteSectors(const DriveState& st, uint32_t lba, const uint8_t* data, uint32_t count);
    // Unwritten parts of the file read as zeros.
    bool ReadSectors(const DriveState& st, uint32_t lba, uint8_t* data, uint32_t count);
    // Copies `bytes` of a file into the sector file from LBA 0.
    bool ImportImage(const DriveState& st, int fd, uint64_t bytes);
    // Removes sector files of other media (left behind by a blank, a format or a crash).
    void DropStaleSectorFiles(const DriveState& st);

  private:
    int SectorFd(const DriveState& st);
    std::string SectorPath(uint64_t generation) const;

    std::string dir_;
    int lockFd_ = -1;
    int lockDepth_ = 0;
    int sectorFd_ = -1;
    uint64_t sectorGeneration_ = 0;
    bool ReplayJournal(DriveState& st);
    std::string JournalPath(uint64_t epoch) const;

    std::string lastText_;      // the state file as last read or written
    std::string expectedText_;  // the state as it stands with the journal applied
    int journalFd_ = -1;
    uint64_t journalEpoch_ = 0;
    off_t journalOffset_ = 0;  // bytes of the journal applied
};

class StoreLock {
  public:
    explicit StoreLock(DriveStore& s) : s_(s) { s_.Lock(); }
    ~StoreLock() { s_.Unlock(); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

  private:
    DriveStore& s_;
};

}  // namespace vorlane::vdrive
