#include "space_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "device/drive_claim.h"
#include "recording/burner.h"
#include "recording/readback.h"

namespace vorlane::app {

namespace {

// How long the bar waits for a drive that is finishing an operation.
constexpr int kReadyWaitMs = 30000;

int RoundEven(double v) {
    return static_cast<int>(std::nearbyint(v));  // the default rounding mode: ties to even
}

}  // namespace

SpaceBarState ComputeSpaceBar(const DiscSpace& disc, int64_t projectBytes, int width) {
    SpaceBarState s;
    int freeWidth = width;
    if (disc.answered) {
        int64_t capacity = disc.capacity;
        int64_t free = disc.free;
        if (capacity < free) free = 0;
        const int64_t used = capacity - free;
        const double project = static_cast<double>(projectBytes) / 2048;
        if (capacity > 0 && disc.ready) {
            const double scale = static_cast<double>(width) / static_cast<double>(capacity);
            s.oldWidth = RoundEven(scale * static_cast<double>(used));
            freeWidth = width - s.oldWidth - RoundEven(scale * project);
            s.freeColour = BarColour::SkyBlue;
            if (project >= static_cast<double>(free)) {
                s.indicator = BarColour::Red;
                s.capacityRed = free > 0;
                s.freeHint = QStringLiteral("Переполнение диска");
                capacity = used + projectBytes / 2048;  // what the disc would need
            } else {
                s.indicator = static_cast<double>(free) - project >= 1500 ? BarColour::Lime
                                                                          : BarColour::Yellow;
            }
        }
        if (capacity > 0) s.capacityText = QString::number(capacity * 2048 / 1048576);
    }
    if (freeWidth < 0) {
        s.freeColour = BarColour::Red;
        freeWidth = std::max(0, std::min(-freeWidth, width - s.oldWidth - 2));
    }
    s.freeWidth = freeWidth;
    s.newWidth = std::max(0, width - s.oldWidth - s.freeWidth);
    return s;
}

DiscSpace QueryDiscSpace(TOmbraBurner& burner, const std::atomic<bool>* stop) {
    const auto stopped = [stop] { return stop && stop->load(); };
    DiscSpace d;
    // A drive another program records on is not asked at all; one still
    // finishing an operation of its own (a session closed just now) is
    // waited for.
    if (DriveClaimedElsewhere(burner.HaId, burner.Target, burner.Lun) ||
        !WaitForDrive(burner, kReadyWaitMs, stopped) || stopped())
        return d;
    d.answered = true;
    TDisc disc;
    burner.GetDiscInfo(disc);
    d.ready = disc.Ready != 0;
    if (stopped()) return d;
    d.capacity = burner.GetDiscCapacity();
    if (stopped()) return d;
    d.free = burner.GetFreeSectors();
    return d;
}

}  // namespace vorlane::app
