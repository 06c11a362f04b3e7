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
    uint32_t RunSectors() override;

  private:
    TOmbraBurner& b_;
    uint32_t run_ = 0;  // 0: not known yet
};

// Progress callback: (sectors done, sectors in all); returns false to stop.
using ReadProgress = std::function<bool(uint64_t done, uint64_t total)>;
// Called before each retry of an unreadable sector (retry counts from 1).
using RetryNotice = std::function<void(uint32_t sector, int retry)>;

// The range of the last recorded session: its track's start and the last
// sector of its data (RecordedEnd: never short of what the closed track or
// its ISO 9660 volume holds). False when the drive is not ready or the disc
// holds no session (error empty: nothing to verify), or when the extent
// cannot be determined (error says so).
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
