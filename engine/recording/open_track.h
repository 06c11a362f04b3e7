// A write-once or sequential disc whose recording stopped before its track
// was closed (the user stopped it, the program was killed, a source or the
// drive failed) keeps an open track holding data: no recording can follow
// until the track and its session are closed. Finding such a track, and the
// repair that closes them.
#pragma once

#include <cstdint>
#include <string>

namespace vorlane {

class TOmbraBurner;

struct OpenTrack {
    int Number = 0;         // track number
    uint32_t Start = 0;     // first sector
    uint32_t Recorded = 0;  // sectors written from Start
    bool Reserved = false;  // a track of fixed size (DVD-R), written in part
};

// The open track that holds data in the disc's open session. False on a disc
// without one, and on overwritable media.
bool FindOpenTrack(TOmbraBurner& burner, OpenTrack& track);

// The user's text for such a disc: what it holds and what to do.
std::string OpenTrackText(const OpenTrack& track);

// Closes the open track and its session, allowing further sessions, and
// waits until the drive is ready again. Empty on success, else the error.
std::string RepairOpenTrack(TOmbraBurner& burner, const OpenTrack& track);

}  // namespace vorlane
