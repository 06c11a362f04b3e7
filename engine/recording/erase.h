// The erase thread: waits for a BLANK or FORMAT UNIT to end, keeps a
// time-based progress value and resets the drive.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread.h"

namespace vorlane {

class TOmbraBurner;

class TEraseThread : public TThread {
  public:
    TEraseThread() : TThread(true) {}

    std::atomic<int> Progress{0};
    uint16_t DiscType = 0;
    TOmbraBurner* Burner = nullptr;
    uint16_t ExpectedSeconds = 4500;

    static uint16_t ExpectedSecondsFor(uint16_t discType, uint8_t blankType);

  protected:
    void Execute() override;

  private:
    void Update();
    bool Busy() const;
    double elapsed_ = 0;
};

}  // namespace vorlane
