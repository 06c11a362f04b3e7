// Reading a recorded disc, as the session import and the extraction need it.
// The burner provides one that sends READ (10) and READ TRACK INFORMATION to
// the drive; tests provide in-memory discs.
#pragma once

#include <cstdint>

namespace vorlane {

class SectorReader {
  public:
    virtual ~SectorReader() = default;
    // Number of recorded sessions (0 when the disc holds none or cannot be read).
    virtual int SessionCount() = 0;
    // Start address of a track (one data track per session).
    virtual bool TrackStart(int Track, uint32_t& Lba) = 0;
    // Reads Count 2048-byte sectors from Lba into Buffer (Count * 2048 bytes).
    virtual bool ReadSectors(uint32_t Lba, uint32_t Count, uint8_t* Buffer) = 0;
    // For a track whose recording was cut short and then closed: the sector
    // after the last one its recording wrote, short of the end its volume
    // states. False for a track that holds its whole volume, or when unknown.
    virtual bool TrackDataEnd(int /*Track*/, uint32_t& /*End*/) { return false; }
    // The most sectors one ReadSectors call should ask for, so that long
    // reads go in the runs the reader handles best.
    virtual uint32_t RunSectors() { return 31; }
};

}  // namespace vorlane
