#include "recording/readback.h"

#include <fmt/format.h>

#include <cstring>
#include <vector>

#include "device/transport.h"
#include "image/messages.h"
#include "image/streams.h"
#include "recording/burner.h"
#include "recording/messages.h"
#include "recording/track_extent.h"

namespace vorlane {

namespace {
// Sectors per READ (10) while all goes well (64 KB, a transfer every drive
// and kernel takes); a failed run is read again sector by sector so that the
// result names the first bad sector.
constexpr uint32_t kRun = 32;

constexpr const char* kExtentUnknown = "Не удается определить, сколько данных записано на диске";
}  // namespace

int DriveSectorReader::SessionCount() {
    return RecordedSessionCount(b_);
}

bool DriveSectorReader::TrackStart(int Track, uint32_t& Lba) {
    TrackExtent extent;
    if (!ReadTrackExtent(b_, Track, extent)) return false;
    Lba = extent.Start;
    return true;
}

bool DriveSectorReader::ReadSectors(uint32_t Lba, uint32_t Count, uint8_t* Buffer) {
    while (Count > 0) {
        uint32_t n = std::min(Count, kRun);
        if (!b_.Read10(Lba, static_cast<uint16_t>(n), Buffer, n * 2048)) return false;
        Lba += n;
        Count -= n;
        Buffer += static_cast<size_t>(n) * 2048;
    }
    return true;
}

bool LastSessionRange(TOmbraBurner& b, uint32_t& start, uint32_t& end) {
    DriveNodeHold hold;
    if (!b.TestUnitReady(5000)) return false;
    TDisc disc;
    b.GetDiscInfo(disc);
    if (!disc.Ready || RecordedSessionCount(b) == 0) return false;
    TrackExtent extent;
    if (!ReadTrackExtent(b, disc.LastSession, extent)) return false;
    start = extent.Start;
    end = extent.LastRecorded;
    return true;
}

int64_t TestSession(TOmbraBurner& b, uint32_t start, uint32_t end, int retries,
                    const ReadProgress& progress, const RetryNotice& retry) {
    DriveNodeHold hold;
    std::vector<uint8_t> buf(kRun * 2048);
    const uint64_t total = end >= start ? end - start : 0;
    uint32_t a = start;
    while (a <= end) {
        if (progress && !progress(a - start, total)) return -1;
        uint32_t n = std::min<uint32_t>(kRun, end - a + 1);
        if (b.Read10(a, static_cast<uint16_t>(n), buf.data(), n * 2048)) {
            a += n;
            continue;
        }
        // Find the failing sector of the run.
        for (uint32_t s = a; s < a + n; ++s) {
            if (b.Read10(s, 1, buf.data(), 2048)) continue;
            bool readable = false;
            int used = 0;
            for (int i = 1; i <= retries; ++i) {
                if (progress && !progress(s - start, total)) return -1;
                if (retry) retry(s, i);
                used = i;
                if (b.Read10(s, 1, buf.data(), 2048)) {
                    readable = true;
                    break;
                }
            }
            // A sector that reads only on the last permitted retry counts as unreadable.
            if (!readable || retries <= 0 || used >= retries) return static_cast<int64_t>(s) + 1;
        }
        a += n;
    }
    if (progress) progress(total, total);
    return 0;
}

int64_t CreateISO(TOmbraBurner& b, const std::string& fileName, const ReadProgress& progress,
                  std::string& error) {
    DriveNodeHold hold;
    TDisc disc;
    b.GetDiscInfo(disc);
    uint32_t s = 0, e = 0;
    bool known = false;
    TrackExtent track;
    if (disc.LastSession == 1 && ReadTrackExtent(b, disc.FirstSession, track) && track.Size != 0 &&
        track.Size != 0xFFFFFFFFu) {
        // The track ends with the volume it holds; without one, with its last
        // readable sector (the run-out blocks of a track written at once
        // never read).
        s = track.Start;
        const uint32_t trackEnd = track.Start + track.Size - 1;
        const uint32_t volume = VolumeSpaceSizeAt(b, s);
        e = volume != 0 && volume - 1 <= trackEnd - s ? s + volume - 1
                                                      : LastReadableSector(b, s, trackEnd);
        known = true;
    } else if (disc.LastSession > 1) {
        // From sector 0 to the last data of the last session (not to the next
        // writable address past its lead-out, which no drive reads); the
        // recorded size when the last session's end is not known.
        TrackExtent last;
        uint32_t recorded = disc.RecordedSize;
        if (ReadTrackExtent(b, disc.LastSession, last) && last.LastRecorded != 0xFFFFFFFFu &&
            last.LastRecorded >= last.Start && last.LastRecorded != 0)
            recorded = last.LastRecorded + 1;
        s = 0;
        e = recorded - 1;
        known = recorded != 0;
    }
    if (!known) {
        error = kExtentUnknown;
        return -1;
    }
    std::unique_ptr<TFileStreamEx> out;
    try {
        out = std::make_unique<TFileStreamEx>(fileName, fmCreate);
    } catch (const std::system_error&) {
        error = fmt::format(msg::kCannotCreateFile, fileName);
        return -1;
    }
    int64_t bad = 0;
    std::vector<uint8_t> buf(kRun * 2048);
    const uint64_t total = e >= s ? e - s + 1 : 0;
    for (uint32_t a = s; a <= e;) {
        if (progress && !progress(a - s, total)) return -1;
        uint32_t n = std::min<uint32_t>(kRun, e - a + 1);
        if (!b.Read10(a, static_cast<uint16_t>(n), buf.data(), n * 2048)) {
            for (uint32_t k = 0; k < n; ++k) {
                uint8_t* p = buf.data() + static_cast<size_t>(k) * 2048;
                std::memset(p, 0, 2048);
                if (!b.Read10(a + k, 1, p, 2048)) {
                    std::memset(p, 0, 2048);
                    ++bad;
                }
            }
        }
        int32_t bytes = static_cast<int32_t>(n * 2048);
        if (out->Write(buf.data(), bytes) != bytes) {
            error = fmt::format(msg::kFileWriteError, fileName, std::strerror(out->LastErrno()));
            return -1;
        }
        if (a + n < a) break;
        a += n;
    }
    if (!out->Close()) {
        error = fmt::format(msg::kFileWriteError, fileName, std::strerror(out->LastErrno()));
        return -1;
    }
    if (progress) progress(total, total);
    return bad;
}

}  // namespace vorlane
