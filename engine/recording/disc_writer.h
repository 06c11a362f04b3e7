// The disc steps of a recording: drive preparation, the block writes with
// their retries, flush, the volume descriptors of overwritable media, closing
// and the drive reset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recording/disc_target.h"

namespace vorlane {

class TOmbraBurner;

class DiscWriter : public DiscTarget {
  public:
    explicit DiscWriter(TOmbraBurner& burner);

    std::string Prepare() override;
    std::string FirstBlock(const uint8_t* buffer, int32_t count) override;
    void AdjustBlockSize(int32_t& count) override;
    std::string WriteBlock(const uint8_t* buffer, int32_t count, int64_t offset) override;
    std::string FlushAndClose() override;
    void Flush() override;

    // Waits of the flush after SYNCHRONIZE CACHE on DVD-R/-RW before giving up.
    static int FlushPollLimitSeconds;

  private:
    std::string DoFlush();
    // Overwritable media keep the volume descriptors that make the recording
    // the disc's current tree until its data is on the disc.
    void HoldDescriptors(const uint8_t* firstBlock, int32_t count);
    const uint8_t* MaskHeld(const uint8_t* buffer, int32_t count, uint32_t lba);
    std::string WriteHeld();
    void Close();
    void ResetDrive();
    bool SourceIsProject() const;
    std::string WriteError() const;
    bool Busy() const;

    TOmbraBurner& b_;
    uint16_t type_ = 0;
    bool bufferQuerySupported_ = false;
    int pollCountdown_ = 5;
    int retries_ = 0;
    int trackNumber_ = 1;
    uint32_t speed_ = 0;
    int64_t sectorsSent_ = 0;
    std::vector<uint8_t> held_;  // descriptor sectors written last, at heldLba_
    uint32_t heldLba_ = 0;
    std::vector<uint8_t> masked_;  // a block with the held sectors blanked
};

}  // namespace vorlane
