// The disc space bar: how much of the disc is recorded, what the project
// takes and what is left, and whether the project fits.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>

namespace vorlane {
class TOmbraBurner;
}

namespace vorlane::app {

// What the drive says about its disc, in 2048-byte sectors.
struct DiscSpace {
    bool answered = false;  // the drive was ready within 5 s
    bool ready = false;     // the disc summary has Ready set
    int64_t capacity = 0;
    int64_t free = 0;
};

enum class BarColour { ButtonFace, SkyBlue, Red, Lime, Yellow };

struct SpaceBarState {
    int oldWidth = 0;   // pOld: what the disc holds already
    int newWidth = 0;   // pNew: the project (the rest between pOld and pFree)
    int freeWidth = 0;  // pFree
    BarColour freeColour = BarColour::ButtonFace;
    BarColour indicator = BarColour::ButtonFace;  // iErr
    QString freeHint = QStringLiteral("Свободно на диске");
    QString capacityText = QStringLiteral("?");  // Label19, megabytes
    bool capacityRed = false;
};

// UpdateSpaceBar's arithmetic for a bar `width` pixels wide.
SpaceBarState ComputeSpaceBar(const DiscSpace& disc, int64_t projectBytes, int width);

// Asks the selected drive (TestUnitReady within 5 s, then the disc state),
// waiting while the drive is finishing an operation of its own; a drive
// another program records on is not asked (the disc is then unknown). A stop
// request ends the questions after the one asked (the answer is then
// incomplete).
DiscSpace QueryDiscSpace(TOmbraBurner& burner, const std::atomic<bool>* stop = nullptr);

}  // namespace vorlane::app
