// Progress display of long operations, and Ctrl-C handling.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vorlane::cli {

class ProgressLine {
  public:
    // unitBytes: the bytes one unit of Update stands for (2048 for sectors);
    // 0 when the units are no amount of data (a percentage): no rate is shown.
    explicit ProgressLine(std::string caption, int64_t unitBytes = 1);
    void Update(int64_t done, int64_t total);
    void Finish();

  private:
    std::string caption_;
    int64_t unitBytes_;
    bool tty_;
    int lastPercent_ = -1;
    std::chrono::steady_clock::time_point start_, lastDraw_;
};

// Installs a SIGINT/SIGTERM handler that only sets a flag.
void InstallInterruptHandler();
bool InterruptRequested();

}  // namespace vorlane::cli
