#include "recording/readback.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "device/transport.h"
#include "image/messages.h"
#include "image/streams.h"
#include "recording/burner.h"
#include "recording/messages.h"
#include "recording/track_extent.h"

namespace vorlane {

namespace {
// Sectors per READ (10) that every drive and kernel takes (64 KB), and the
// most one run asks (1 MB; more gains nothing).
constexpr uint32_t kRun = 32;
constexpr uint32_t kMostRun = 512;

constexpr const char* kExtentUnknown = "Не удается определить, сколько данных записано на диске";
constexpr const char* kVolumeDiffers =
    "Размер тома по описателю ({} секторов) не совпадает с записанной дорожкой ({} секторов): "
    "копируется вся дорожка";
constexpr const char* kVolumeBeyondTrackCopy =
    "Том занимает {} секторов, а на дорожке читается только {}: сведения о дорожке неверны";
constexpr const char* kSessionCut =
    "Запись последней сессии была прервана: данные с сектора {} не записаны";

// The run a drive's adapter takes, as many sectors as verification reads at once.
uint32_t DriveRun(TOmbraBurner& b) {
    return std::clamp<uint32_t>(b.MaxTransferLength() / 2048, kRun, kMostRun);
}

// The last failure refused the transfer, not a sector: no sense at all (the
// kernel turned the request down) or INVALID FIELD IN CDB.
bool TransferRefused(const TOmbraBurner& b) {
    const uint8_t key = b.LastSense[2] & 0x0F, asc = b.LastSense[12];
    return (key == 0 && asc == 0) || (key == 5 && asc == 0x24);
}

// Reads runs of sectors into one page-aligned buffer (which the kernel maps
// for the transfer instead of copying it through a buffer of its own), each
// as large as the drive's adapter allows. A size the kernel or the drive
// refuses is halved for the rest of the operation.
class RunReader {
  public:
    explicit RunReader(TOmbraBurner& b) : b_(b), run_(DriveRun(b)) {
        data_.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, size_t{kMostRun} * 2048)));
        if (!data_) throw std::bad_alloc();
    }
    uint32_t Run() const { return run_; }
    uint8_t* Data() { return data_.get(); }

    // Reads n sectors (n <= Run()) from lba into Data(). Where a run does not
    // read, its pieces of kRun sectors are read again and a failing piece
    // sector by sector; a sector that still fails is zeroed and handed to
    // bad(sector, its bytes in Data()), which may read it again and returns
    // false to end the read. False when it was ended so.
    template <typename Bad>
    bool Read(uint32_t lba, uint32_t n, Bad&& bad) {
        uint32_t done = 0;
        while (done < n) {
            const uint32_t k = std::min(n - done, run_);
            uint8_t* p = data_.get() + size_t{done} * 2048;
            if (b_.Read10(lba + done, static_cast<uint16_t>(k), p, k * 2048)) {
                done += k;
                continue;
            }
            if (k > kRun && SizeRefused()) {
                run_ = std::max(kRun, run_ / 2);
                continue;
            }
            for (uint32_t j = 0; j < k; j += kRun) {
                const uint32_t m = std::min(kRun, k - j);
                uint8_t* q = p + size_t{j} * 2048;
                if (m < k && b_.Read10(lba + done + j, static_cast<uint16_t>(m), q, m * 2048))
                    continue;
                for (uint32_t i = 0; i < m; ++i) {
                    uint8_t* sector = q + size_t{i} * 2048;
                    const uint32_t at = lba + done + j + i;
                    if (b_.Read10(at, 1, sector, 2048)) continue;
                    std::memset(sector, 0, 2048);
                    if (!bad(at, sector)) return false;
                }
            }
            done += k;
        }
        return true;
    }

  private:
    bool SizeRefused() const { return TransferRefused(b_); }

    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    TOmbraBurner& b_;
    uint32_t run_;
    std::unique_ptr<uint8_t, Free> data_;
};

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

uint32_t DriveSectorReader::RunSectors() {
    if (run_ == 0) run_ = DriveRun(b_);
    return run_;
}

bool DriveSectorReader::ReadSectors(uint32_t Lba, uint32_t Count, uint8_t* Buffer) {
    while (Count > 0) {
        const uint32_t n = std::min(Count, RunSectors());
        if (!b_.Read10(Lba, static_cast<uint16_t>(n), Buffer, n * 2048)) {
            if (n > kRun && TransferRefused(b_)) {
                run_ = std::max(kRun, run_ / 2);
                continue;
            }
            return false;
        }
        Lba += n;
        Count -= n;
        Buffer += static_cast<size_t>(n) * 2048;
    }
    return true;
}

namespace {

// A closed track of write-once or sequential media whose ISO 9660 volume
// reaches past the data the track holds: its recording was cut short and the
// track closed afterwards. CD drives report the last recorded address of a
// closed track as 0 or one short; the readable end before the run-out blocks
// tells it there. A drive that only reads (the table of contents, no track
// information) gives the readable end of the last track: a volume reaching
// past it was cut short the same way.
bool CutShortEnd(TOmbraBurner& b, const TrackExtent& t, uint32_t& End) {
    if (t.FromToc ? !t.LastRecordedValid : !t.Closed) return false;
    const uint32_t volume = VolumeSpaceSizeAt(b, t.Start);
    if (volume == 0) return false;
    const uint64_t trackEnd = uint64_t{t.Start} + t.Size;
    uint64_t written = trackEnd;
    if (t.FromToc)
        written = uint64_t{t.LastRecorded} + 1;
    else if (IsCdType(b.GetDiscType()))
        written = uint64_t{LastReadableSector(b, t.Start, static_cast<uint32_t>(trackEnd - 1))} + 1;
    else if (t.LastRecordedValid && t.LastRecorded >= t.Start && t.LastRecorded < trackEnd)
        written = uint64_t{t.LastRecorded} + 1;
    if (volume <= written) return false;
    End = static_cast<uint32_t>(written);
    return true;
}

}  // namespace

bool DriveSectorReader::TrackDataEnd(int Track, uint32_t& End) {
    TrackExtent t;
    return ReadTrackExtent(b_, Track, t) && CutShortEnd(b_, t, End);
}

bool LastSessionRange(TOmbraBurner& b, uint32_t& start, uint32_t& end) {
    std::string error;
    return LastSessionRange(b, start, end, error);
}

bool WaitForDrive(TOmbraBurner& b, int timeoutMs, const std::function<bool()>& stopped) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (b.TestUnitReady(5000)) return true;
        const uint8_t key = b.LastSense[2] & 0x0F, asc = b.LastSense[12];
        const bool coming = b.TargetBusy || (key == 2 && asc == 0x04) || key == 6;
        if (!coming || std::chrono::steady_clock::now() >= until || (stopped && stopped()))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

bool LastSessionRange(TOmbraBurner& b, uint32_t& start, uint32_t& end, std::string& error) {
    DriveNodeHold hold;
    error.clear();
    if (!WaitForDrive(b, kReadBackReadyWaitMs)) {
        error = msg::kDiscNotReady;
        return false;
    }
    const int sessions = RecordedSessionCount(b);
    if (sessions < 0) error = msg::kDiscStateUnreadable;
    if (sessions <= 0) return false;
    TrackExtent extent;
    std::string problem;
    if (!ReadTrackExtent(b, sessions, extent)) {
        error = !extent.Problem.empty() ? extent.Problem : kExtentUnknown;
        return false;
    }
    // A session whose recording was cut short is never passed as whole; its
    // volume reaching past the track is the mark of that, not a wrong answer.
    if (uint32_t dataEnd = 0; CutShortEnd(b, extent, dataEnd)) {
        error = fmt::format(kSessionCut, dataEnd);
        return false;
    }
    if (!RecordedEnd(b, extent, end, &problem)) {
        error = !problem.empty() ? problem : kExtentUnknown;
        return false;
    }
    start = extent.Start;
    return true;
}

int64_t TestSession(TOmbraBurner& b, uint32_t start, uint32_t end, int retries,
                    const ReadProgress& progress, const RetryNotice& retry) {
    DriveNodeHold hold;
    RunReader reader(b);
    const uint64_t total = end >= start ? end - start : 0;
    int64_t result = 0;
    auto unreadable = [&](uint32_t s, uint8_t* sector) {
        for (int i = 1; i <= retries; ++i) {
            if (progress && !progress(s - start, total)) {
                result = -1;
                return false;
            }
            if (retry) retry(s, i);
            if (b.Read10(s, 1, sector, 2048)) {
                // A sector that reads only on the last permitted retry counts as unreadable.
                if (i < retries) return true;
                break;
            }
        }
        result = static_cast<int64_t>(s) + 1;
        return false;
    };
    for (uint64_t a = start; a <= end;) {
        if (progress && !progress(a - start, total)) return -1;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(reader.Run(), end - a + 1));
        if (!reader.Read(static_cast<uint32_t>(a), n, unreadable)) return result;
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
    std::string problem;
    if (disc.LastSession == 1 && ReadTrackExtent(b, disc.FirstSession, track)) {
        s = track.Start;
        if (track.Closed) {
            // All of a finished track is copied, as far as it reads (the
            // run-out blocks of a track written at once never do): a second
            // file system after the ISO volume, or a descriptor that claims
            // less, loses nothing.
            e = LastReadableSector(b, s, track.Start + track.Size - 1);
            known = true;
            const uint32_t volume = VolumeSpaceSizeAt(b, s);
            if (volume != 0 && uint64_t{volume} - 1 > e - s) {
                problem = fmt::format(kVolumeBeyondTrackCopy, volume, e - s + 1);
                known = false;
            } else if (volume != 0 && volume != e - s + 1) {
                b.LogMessage(fmt::format(kVolumeDiffers, volume, e - s + 1), 4);
            }
        } else {
            // An open track or one of overwritable media: its recorded part,
            // by the drive's last recorded address or by the volume's size.
            known = RecordedEnd(b, track, e, &problem);
        }
    } else if (disc.LastSession > 1) {
        // From sector 0 to the last data of the last session (not to the next
        // writable address past its lead-out, which no drive reads); the
        // recorded size when the last session's end is not known.
        TrackExtent last;
        if (ReadTrackExtent(b, disc.LastSession, last)) {
            known = RecordedEnd(b, last, e, &problem);
        } else if (last.Problem.empty() && disc.RecordedSize != 0) {
            e = disc.RecordedSize - 1;
            known = true;
        }
        if (problem.empty()) problem = last.Problem;
    }
    if (problem.empty()) problem = track.Problem;
    if (!known) {
        error = problem.empty() ? kExtentUnknown : problem;
        return -1;
    }
    std::unique_ptr<TFileStreamEx> out;
    try {
        out = std::make_unique<TFileStreamEx>(fileName, fmCreate);
    } catch (const std::system_error&) {
        error = fmt::format(msg::kCannotCreateFile, fileName);
        return -1;
    }
    RunReader reader(b);
    int64_t bad = 0;
    auto unreadable = [&bad](uint32_t, uint8_t*) {
        ++bad;  // written as the zeros it holds
        return true;
    };
    const uint64_t total = e >= s ? uint64_t{e} - s + 1 : 0;
    for (uint64_t a = s; a <= e;) {
        if (progress && !progress(a - s, total)) return -1;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(reader.Run(), e - a + 1));
        reader.Read(static_cast<uint32_t>(a), n, unreadable);
        const auto bytes = static_cast<int32_t>(n * 2048);
        if (out->Write(reader.Data(), bytes) != bytes) {
            error = fmt::format(msg::kFileWriteError, fileName, std::strerror(out->LastErrno()));
            return -1;
        }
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
