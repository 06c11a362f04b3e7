// Where a session's track lies on the disc. Writers answer READ TRACK
// INFORMATION; CD/DVD readers and many older drives do not, and there the
// table of contents (READ TOC formats 0 and 1) and READ CAPACITY tell the
// same, as the kernel reads multi-session discs.
#pragma once

#include <cstdint>
#include <string>

namespace vorlane {

class TOmbraBurner;

struct TrackExtent {
    uint32_t Start = 0;         // first sector of the track
    uint32_t Size = 0;          // sectors of the track, run-out blocks included; 0 unknown
    uint32_t LastRecorded = 0;  // last sector holding data, as the drive reports it
    bool LastRecordedValid = false;
    // A finished track of write-once or sequential media: all of its size is
    // recorded (but for run-out blocks).
    bool Closed = false;
    bool FromToc = false;  // taken from the table of contents
    // Why the drive's track information was not taken: it contradicts the
    // disc's capacity or its table of contents. Empty when it was.
    std::string Problem;
};

// Run-out blocks that end a track written at once; never readable.
inline constexpr uint32_t kRunOutBlocks = 2;

// The extent of a track (one data track per session, so a session number
// serves as its track number). False when neither way tells it, or when the
// drive's track information lies beyond the disc's capacity or disagrees
// with the table of contents (out.Problem says so, and the log).
bool ReadTrackExtent(TOmbraBurner& burner, int track, TrackExtent& out);

// The last sector of the data of a session whose track is `track`: the
// furthest of the reported last recorded address, the end of a closed
// track's readable data and the end of the ISO 9660 volume at the track's
// start (whose size counts from sector 0), each only where it lies within
// the track. Drives report a last recorded address of 0, or one short of the
// data, for closed CD tracks; the other two keep the extent whole. False
// when none of them tells it, or (with *problem set and logged) when the
// volume reaches beyond the track: the track's size is then not to be trusted.
bool RecordedEnd(TOmbraBurner& burner, const TrackExtent& track, uint32_t& end,
                 std::string* problem = nullptr);

// Recorded sessions: GetSessionCount, or the last session of the table of
// contents when the drive does not answer READ DISC INFORMATION; -1 when
// neither can be read.
int RecordedSessionCount(TOmbraBurner& burner);

// The last sector of [start, end] that reads, looking back over at most the
// run-out blocks; end itself when none of them reads.
uint32_t LastReadableSector(TOmbraBurner& burner, uint32_t start, uint32_t end);

// Volume space size of an ISO 9660 volume whose descriptors follow `start`
// (primary or supplementary descriptor in sectors start+16..start+32); 0 when
// there is none.
uint32_t VolumeSpaceSizeAt(TOmbraBurner& burner, uint32_t start);

}  // namespace vorlane
