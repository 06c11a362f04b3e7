/*
 * Shows progress of long operations on stderr and turns SIGINT/SIGTERM into a flag that loops poll
 * through InterruptRequested. On a terminal, ProgressLine redraws one line in place with percent,
 * rate and time left; otherwise it prints a plain line for each ten percent. Finish ends the
 * in-place line.
 */
#include "progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace vorlane::cli {

namespace {
volatile std::sig_atomic_t g_interrupt = 0;
void OnSignal(int) {
    g_interrupt = 1;
}
}  // namespace

void InstallInterruptHandler() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // sa_flags stays 0, and the signals no longer end the process: work stops only where code
    // polls InterruptRequested.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool InterruptRequested() {
    return g_interrupt != 0;
}

ProgressLine::ProgressLine(std::string caption, int64_t unitBytes)
    : caption_(std::move(caption)),
      unitBytes_(unitBytes),
      tty_(::isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()) {}

void ProgressLine::Update(int64_t done, int64_t total) {
    auto now = std::chrono::steady_clock::now();
    int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    double secs = std::chrono::duration<double>(now - start_).count();
    double rate = secs > 0 ? done / secs : 0;  // units per second
    if (tty_) {
        // lastDraw_ starts at the clock's epoch, so the first call draws. After that, a redraw
        // comes at most every 200 ms unless the percent changed.
        if (now - lastDraw_ < std::chrono::milliseconds(200) && percent == lastPercent_) return;
        lastDraw_ = now;
        std::string left = "--:--";
        if (rate > 0 && total > done) {
            // For example, 3000 units left at 20 per second gives 150 s, shown as 2:30.
            int64_t s = static_cast<int64_t>((total - done) / rate);
            left = fmt::format("{}:{:02}", s / 60, s % 60);
        }
        if (unitBytes_ > 0)
            fmt::print(stderr, "\r{} {:3}%  {:.1f} МБ/с  осталось {}   ", caption_, percent,
                       rate * static_cast<double>(unitBytes_) / 1e6, left);
        else
            fmt::print(stderr, "\r{} {:3}%  осталось {}   ", caption_, percent, left);
        std::fflush(stderr);
    } else if (percent / 10 != lastPercent_ / 10) {
        fmt::print(stderr, "{} {}%\n", caption_, percent);
    }
    lastPercent_ = percent;
}

void ProgressLine::Finish() {
    if (tty_) fmt::print(stderr, "\n");
}

}  // namespace vorlane::cli
