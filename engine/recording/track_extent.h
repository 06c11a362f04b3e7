// Where a session's track lies on the disc. Writers answer READ TRACK
// INFORMATION; CD/DVD readers and many older drives do not, and there the
// table of contents (READ TOC formats 0 and 1) and READ CAPACITY tell the
// same, as the kernel reads multi-session discs.
#pragma once

#include <cstdint>

namespace vorlane {

class TOmbraBurner;

struct TrackExtent {
    uint32_t Start = 0;         // first sector of the track
    uint32_t Size = 0;          // sectors of the track, run-out blocks included; 0 unknown
    uint32_t LastRecorded = 0;  // last sector holding data
    bool FromToc = false;       // taken from the table of contents
};

// Run-out blocks that end a track written at once; never readable.
inline constexpr uint32_t kRunOutBlocks = 2;

// The extent of a track (one data track per session, so a session number
// serves as its track number). False when neither way tells it.
bool ReadTrackExtent(TOmbraBurner& burner, int track, TrackExtent& out);

// Recorded sessions: GetSessionCount, or the last session of the table of
// contents when the drive does not answer READ DISC INFORMATION.
int RecordedSessionCount(TOmbraBurner& burner);

// The last sector of [start, end] that reads, looking back over at most the
// run-out blocks; end itself when none of them reads.
uint32_t LastReadableSector(TOmbraBurner& burner, uint32_t start, uint32_t end);

// Volume space size of an ISO 9660 volume whose descriptors follow `start`
// (primary or supplementary descriptor in sectors start+16..start+32); 0 when
// there is none.
uint32_t VolumeSpaceSizeAt(TOmbraBurner& burner, uint32_t start);

}  // namespace vorlane
