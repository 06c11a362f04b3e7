/*
 * Finds a track left open with data on a write-once or sequential disc whose last session is
 * incomplete, builds the user's notice for it, and closes it. FindOpenTrack reads the disc
 * information, then each track's information, through the burner. RepairOpenTrack closes the track
 * and then its session, waiting for the drive after each step, and finally calls FindOpenTrack
 * again to check the result. Both read the burner's TrackInfo buffer and LastError, which each
 * drive command overwrites.
 */
#include "recording/open_track.h"

#include <fmt/format.h>

#include <algorithm>

#include "device/scsi_device.h"
#include "recording/burner.h"
#include "recording/readback.h"
#include "recording/speed_text.h"

namespace vorlane {

namespace {

constexpr const char* kOpenTrack =
    "На диске незакрытая дорожка {} (записано {}): запись была прервана. "
    "Перед новой записью диск нужно восстановить: дорожка и сессия будут закрыты.";
constexpr const char* kCloseFailed = "Не удалось закрыть дорожку {} [{}]";
constexpr const char* kSessionFailed = "Не удалось закрыть сессию [{}]";
constexpr const char* kStillOpen = "Дорожка {} осталась открытой";

}  // namespace

bool FindOpenTrack(TOmbraBurner& b, OpenTrack& track) {
    track = OpenTrack{};
    const uint8_t type = b.GetDiscType();
    // Overwritable media, read-only discs and discs of unknown type never count as holding an open
    // track here.
    if (IsOverwritableType(type) || type == dtCdRom || type == dtDvdRom || type == dtUnknown)
        return false;
    if (!b.RefreshDiscInformation()) return false;
    const uint8_t* di = DiscInformation();
    // Disc information byte 2: bits 0–1 are the disc status and bits 2–3 the state of the last
    // session; 1 in both means an incomplete disc with an incomplete last session.
    const uint8_t status = di[2] & 3, lastSession = (di[2] >> 2) & 3;
    if (status != 1 || lastSession != 1) return false;
    // Track numbers as the drive tells them: bounded to what a command can name.
    const int first = std::max(di[5] | (di[10] << 8), 1),
              last = std::min(di[6] | (di[11] << 8), 255);
    for (int t = first; t <= last; ++t) {
        if (!b.ReadTrackInformation(static_cast<uint32_t>(t))) continue;
        const bool blank = b.TrackInfo[6] & 0x40, reserved = b.TrackInfo[6] & 0x80;
        const bool nextWritable = b.TrackInfo[7] & 0x01, lastRecorded = b.TrackInfo[7] & 0x02;
        // A drive that lost the track's state (power gone while recording)
        // calls it damaged and gives only the last recorded address.
        const bool damaged = b.TrackInfo[5] & 0x20;
        // Skips blank tracks, and tracks that give neither a valid next writable address nor, when
        // damaged, a valid last recorded address.
        if (blank || !(nextWritable || (damaged && lastRecorded))) continue;
        const uint32_t start = b.TrackStartAddress();
        // Example: start 1000 and last recorded 1499 give next 1500, so Recorded is 500; the
        // 64-bit sum keeps +1 from wrapping at 0xFFFFFFFF.
        const uint64_t next =
            nextWritable ? b.TrackNextWritable() : uint64_t{b.TrackLastRecorded()} + 1;
        // A next address at or before the start means nothing is recorded in this track.
        if (next <= start) continue;
        track.Number = t;
        track.Start = start;
        track.Recorded = static_cast<uint32_t>(next - start);
        track.Reserved = reserved;
        return true;
    }
    return false;
}

std::string OpenTrackText(const OpenTrack& track) {
    // Recorded counts 2048-byte sectors, widened to 64 bits before the multiplication: 500 sectors
    // give 1,024,000 bytes.
    return fmt::format(kOpenTrack, track.Number, FormatSize(true, uint64_t{track.Recorded} * 2048));
}

std::string RepairOpenTrack(TOmbraBurner& b, const OpenTrack& track) {
    const uint8_t type = b.GetDiscType();
    // The write parameters say that another session may follow.
    const bool finalize = b.FinalizeDisc;
    // FinalizeDisc is cleared only for this SetWriteParameters call and restored at once, so the
    // caller's setting is kept.
    b.FinalizeDisc = false;
    b.SetWriteParameters(false, b.UnderrunProtection, type);
    b.FinalizeDisc = finalize;
    const uint8_t number = static_cast<uint8_t>(track.Number);
    // Close function 1 closes the numbered track; the second call below uses function 2 to close
    // the session.
    if (!b.CloseTrackSessionRaw(false, 1, 0, 0, number)) {
        const std::string error = fmt::format(kCloseFailed, track.Number, b.LastError);
        // The drive is waited for even after a failure, before the error is returned.
        WaitForDrive(b, kReadBackReadyWaitMs);
        return error;
    }
    WaitForDrive(b, kReadBackReadyWaitMs);
    if (!b.CloseTrackSessionRaw(false, 2, 0, 0, 0)) {
        const std::string error = fmt::format(kSessionFailed, b.LastError);
        WaitForDrive(b, kReadBackReadyWaitMs);
        return error;
    }
    WaitForDrive(b, kReadBackReadyWaitMs);
    OpenTrack left;
    // A track still open after both closes is reported by number; the empty string means success.
    if (FindOpenTrack(b, left)) return fmt::format(kStillOpen, left.Number);
    return "";
}

}  // namespace vorlane
