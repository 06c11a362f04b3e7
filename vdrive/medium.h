// The recording rules of a medium: sessions, tracks, next writable addresses,
// reservations, closing, blanking and formatting, what may be written and read.
#pragma once

#include <cstdint>
#include <optional>

#include "vdrive/drive_state.h"
#include "vdrive/sense.h"

namespace vorlane::vdrive {

struct DiscSummary {
    uint8_t status = 0;            // 0 empty, 1 incomplete, 2 complete, 3 others
    uint8_t lastSessionState = 0;  // 0 empty, 1 incomplete, 3 complete
    uint32_t sessions = 0;
    uint32_t firstTrackLastSession = 1;
    uint32_t lastTrackLastSession = 1;
    uint32_t lastTrack = 1;
    uint32_t lastSessionStart = 0;  // start of the last (open) session's first track
};

struct TrackInfo {
    uint32_t number = 0;
    uint32_t session = 0;
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t nextWritable = 0;
    bool nwaValid = false;
    uint32_t freeBlocks = 0;
    uint32_t lastRecorded = 0;
    bool lraValid = false;
    bool blank = false;
    bool reservedTrack = false;
    bool incremental = false;
};

void InsertBlank(DriveState& st, MediumKind kind);
// A pressed or recorded disc holding `sectors` sectors from LBA 0 in one closed session.
void InsertRecorded(DriveState& st, MediumKind kind, uint32_t sectors);
void RemoveMedium(DriveState& st);

uint32_t Capacity(const DriveState& st);
DiscSummary Summarize(const DriveState& st);
uint32_t TrackCount(const DriveState& st);
std::optional<TrackInfo> DescribeTrack(const DriveState& st, uint32_t number);
// Track holding an address; 0 when none.
uint32_t TrackForAddress(const DriveState& st, uint32_t lba);
// Sector after the last recorded one (0 on a blank medium).
uint32_t RecordedEnd(const DriveState& st);
// Sector address the next session's first track starts at after a session ending at `end`.
uint32_t NextSessionStart(const DriveState& st, uint32_t end, uint32_t closedBefore);

// Writing: checks and accounting. CheckWrite returns a failed result or Good().
CommandResult CheckWrite(const DriveState& st, uint32_t lba, uint32_t count);
// Records that the sectors were written; true when the persisted metadata changed.
bool CommitWrite(DriveState& st, uint32_t lba, uint32_t count);
// Applies a journaled write again; writes already counted are ignored.
void ReplayWrite(DriveState& st, uint32_t lba, uint32_t count);
bool IsReadable(const DriveState& st, uint32_t lba, uint32_t count);

CommandResult ReserveTrack(DriveState& st, uint32_t size);
CommandResult CloseTrack(DriveState& st, uint32_t number);
CommandResult CloseSession(DriveState& st, bool nextSessionAllowed);
CommandResult FinalizeDisc(DriveState& st);
CommandResult CloseBackgroundFormat(DriveState& st);
// Makes a CD-RW or DVD-RW blank (DVD-RW returns to sequential recording).
void BlankMedium(DriveState& st);
CommandResult FormatMedium(DriveState& st, uint8_t formatType, uint32_t blocks, uint32_t param);

}  // namespace vorlane::vdrive
