// The drive's answers, read field by field. A drive, a USB bridge or a
// network target may move fewer bytes than asked, report lengths that do not
// fit, or garble a field: every parser here takes the bytes the command
// really moved, checks the lengths the answer states, and gives a typed result
// or nothing. Callers take their values from these results, not from the
// raw reply.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vorlane::answers {

// READ DISC INFORMATION (standard disc information, at least 7 bytes).
struct DiscInfo {
    uint8_t discStatus = 0;        // bits 1-0 of byte 2
    uint8_t lastSessionState = 0;  // bits 3-2
    bool erasable = false;         // bit 4
    uint8_t firstTrack = 0;        // byte 3
    uint16_t sessions = 0;         // bytes 9 and 4 (high, low) when present
    uint16_t firstTrackLastSession = 0;
    uint16_t lastTrackLastSession = 0;
};
std::optional<DiscInfo> ParseDiscInformation(const uint8_t* p, uint32_t n);

// READ TRACK INFORMATION (addresses and sizes in sectors).
struct TrackInfo {
    uint16_t track = 0;
    uint16_t session = 0;
    bool blank = false;
    bool nwaValid = false;
    bool lraValid = false;
    uint32_t start = 0;
    uint32_t nextWritable = 0;
    uint32_t freeBlocks = 0;
    uint32_t packetSize = 0;
    uint32_t size = 0;
    uint32_t lastRecorded = 0;  // 0 when the answer is too short to hold it
};
std::optional<TrackInfo> ParseTrackInformation(const uint8_t* p, uint32_t n);

// READ TOC/PMA/ATIP format 0: the track descriptors with their start
// addresses (LBA form); the lead-out is track AAh.
struct TocTrack {
    uint8_t track = 0;
    uint8_t control = 0;
    uint32_t start = 0;
};
struct Toc {
    uint8_t firstTrack = 0;
    uint8_t lastTrack = 0;
    std::vector<TocTrack> tracks;
    std::optional<uint32_t> leadOut;
};
std::optional<Toc> ParseToc(const uint8_t* p, uint32_t n);

// READ TOC/PMA/ATIP format 1: first and last complete session, and the
// start of the first track of the last session (LBA form).
struct SessionInfo {
    uint8_t firstSession = 0;
    uint8_t lastSession = 0;
    std::optional<uint32_t> lastSessionStart;
};
std::optional<SessionInfo> ParseSessionInformation(const uint8_t* p, uint32_t n);

// READ TOC/PMA/ATIP format 4 (MSF): the start of the lead-out in sectors,
// and whether the disc is rewritable (byte 6, bit 6) or recordable (bit 7).
struct Atip {
    uint32_t leadOutStart = 0;
    bool recordable = false;
    bool rewritable = false;
};
std::optional<Atip> ParseAtip(const uint8_t* p, uint32_t n);

// GET CONFIGURATION header: the current profile.
std::optional<uint16_t> ParseCurrentProfile(const uint8_t* p, uint32_t n);

// MODE SENSE (10): where the page with the given code starts in the answer
// and how many of its bytes (with its two header bytes) the answer holds.
struct ModePage {
    uint32_t offset = 0;
    uint32_t length = 0;
};
std::optional<ModePage> FindModePage(const uint8_t* p, uint32_t n, uint8_t page);

// READ FORMAT CAPACITIES: the descriptors of the capacity list.
struct FormatCapacity {
    uint32_t blocks = 0;
    uint8_t type = 0;        // descriptor type (current: 1 unformatted, 2 formatted, 3 none)
    uint8_t formatType = 0;  // format type of a formattable descriptor (bits 7-2 of byte 4)
    uint32_t parameter = 0;  // block length or type dependent parameter (24 bits)
};
std::optional<std::vector<FormatCapacity>> ParseFormatCapacities(const uint8_t* p, uint32_t n);

// Sense data, fixed (70h/71h) or descriptor (72h/73h) format.
struct SenseData {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    std::optional<uint16_t> progress;  // sense key specific progress indication
};
std::optional<SenseData> ParseSense(const uint8_t* p, uint32_t n);

// Routine sense a command may be tried again after: UNIT ATTENTION (a reset
// or a changed medium) and NOT READY while the drive becomes ready or runs a
// long operation.
bool IsUnitAttention(const SenseData& s);
bool IsBecomingReady(const SenseData& s);

}  // namespace vorlane::answers
