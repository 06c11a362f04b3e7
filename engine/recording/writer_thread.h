// The writer thread: drains the cache block by block into an image file or
// onto the disc.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/thread.h"
#include "recording/disc_target.h"

namespace vorlane {

class TThWrite : public TThread {
  public:
    TThWrite() : TThread(true), Buffer(65536) {}

    bool ToFile = true;
    // The disc steps; needed when ToFile is false.
    std::unique_ptr<DiscTarget> Disc;

  protected:
    void Execute() override;

  private:
    std::vector<uint8_t> Buffer;
};

}  // namespace vorlane
