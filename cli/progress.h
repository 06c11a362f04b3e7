// Progress display of long operations, and Ctrl-C handling.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vorlane::cli {

class ProgressLine {
  public:
    explicit ProgressLine(std::string caption);
    // done and total in bytes.
    void Update(int64_t done, int64_t total);
    void Finish();

  private:
    std::string caption_;
    bool tty_;
    int lastPercent_ = -1;
    std::chrono::steady_clock::time_point start_, lastDraw_;
};

// Installs a SIGINT/SIGTERM handler that only sets a flag.
void InstallInterruptHandler();
bool InterruptRequested();

}  // namespace vorlane::cli
