// The steps of a write that differ for a disc: the writer thread runs them
// at fixed points of its block loop.
#pragma once

#include <cstdint>
#include <string>

namespace vorlane {

class DiscTarget {
  public:
    virtual ~DiscTarget() = default;
    // Prepares the drive; returns an error text, or empty when all is well.
    virtual std::string Prepare() = 0;
    // Runs after the first block has been taken from the cache; returns an
    // error text or empty.
    virtual std::string FirstBlock(const uint8_t* buffer, int32_t count) = 0;
    // May change the byte count of a block before it is written.
    virtual void AdjustBlockSize(int32_t& count) = 0;
    // Writes one block at the given sector offset; returns an error text or empty.
    virtual std::string WriteBlock(const uint8_t* buffer, int32_t count, int64_t offset) = 0;
    // After the last block: flush and close; returns an error text or empty.
    virtual std::string FlushAndClose() = 0;
    // After an error: flush only.
    virtual void Flush() = 0;
};

}  // namespace vorlane
