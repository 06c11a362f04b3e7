// Reading a recording back: verification of the last session and copying a
// disc into an image file. The command line and the window share these loops.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "image/sector_reader.h"

namespace vorlane {

class TOmbraBurner;

// Reads sectors through the burner's drive (READ (10), READ TRACK INFORMATION).
class DriveSectorReader : public SectorReader {
  public:
    explicit DriveSectorReader(TOmbraBurner& burner) : b_(burner) {}
    int SessionCount() override;
    bool TrackStart(int Track, uint32_t& Lba) override;
    // Reads in runs as long as verification uses (a run the drive or the
    // kernel refuses is halved for the rest of the reader's life).
    bool ReadSectors(uint32_t Lba, uint32_t Count, uint8_t* Buffer) override;
    bool TrackDataEnd(int Track, uint32_t& End) override;
    uint32_t RunSectors() override;

  private:
    TOmbraBurner& b_;
    uint32_t run_ = 0;  // 0: not known yet
};

// Progress callback: (sectors done, sectors in all); returns false to stop.
using ReadProgress = std::function<bool(uint64_t done, uint64_t total)>;
// Called before each retry of an unreadable sector (retry counts from 1).
using RetryNotice = std::function<void(uint32_t sector, int retry)>;

// Waits until the drive is ready while it says it is on its way (busy, not
// ready with 04h: becoming ready or a long operation such as the closing of
// a session in progress, or a unit attention), at most timeoutMs. True when
// it answered TEST UNIT READY. A stop request (checked between questions)
// ends the wait early.
bool WaitForDrive(TOmbraBurner& burner, int timeoutMs, const std::function<bool()>& stopped = {});

// How long a read-back waits for a drive that is still busy after a recording.
inline constexpr int kReadBackReadyWaitMs = 300000;

// The range of the last recorded session: its track's start and the last
// sector of its data (RecordedEnd: never short of what the closed track or
// its ISO 9660 volume holds). It waits first for a drive still busy after a
// recording (WaitForDrive). False when the disc holds no session (error
// empty: nothing to verify), or when the drive does not become ready, the
// extent cannot be determined or the session's recording was cut short
// (error says so).
bool LastSessionRange(TOmbraBurner& burner, uint32_t& start, uint32_t& end, std::string& error);
bool LastSessionRange(TOmbraBurner& burner, uint32_t& start, uint32_t& end);

// Reads every sector from start to end (inclusive), in runs as large as the
// drive's adapter takes; a sector that cannot be read is retried up to
// retries times. Result: -1 stopped by the caller, 0 all
// sectors read, otherwise the unreadable sector's address plus 1.
int64_t TestSession(TOmbraBurner& burner, uint32_t start, uint32_t end, int retries,
                    const ReadProgress& progress, const RetryNotice& retry = {});

// Copies the disc into an image file: a single-session disc from its track
// start to the end of its track, any other disc from sector 0 to its recorded
// size. Unreadable sectors become zeros. Result: -1 when stopped or the file
// cannot be written (error says why), else the number of unreadable sectors.
int64_t CreateISO(TOmbraBurner& burner, const std::string& fileName, const ReadProgress& progress,
                  std::string& error);

}  // namespace vorlane
