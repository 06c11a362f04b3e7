// Recording the project, or an existing image file, onto the disc.
#include <fmt/format.h>

#include <cstring>

#include "device/byte_order.h"
#include "image/boot_image.h"
#include "image/cache_thread.h"
#include "image/streams.h"
#include "recording/burner.h"
#include "recording/disc_writer.h"
#include "recording/format_list.h"
#include "recording/messages.h"
#include "recording/open_track.h"
#include "recording/writer_thread.h"

namespace vorlane {

// Starts a cache thread that fills blocks for the writer: from the project when imageFileName is
// empty, from that image file otherwise. Only a project gets the boot image and the burner as its
// source. Waits in 100 ms steps until the cache is ready; any status text before then is a
// failure, reported through OnWriteDone with the cache's source name made current.
bool TOmbraBurner::StartCache(int32_t blockSize, const std::string& imageFileName,
                              bool byReference) {
    ActiveOperation& op = Active();
    op.Burner = this;
    // The previous cache is destroyed before the new one is made, so two caches never exist at
    // once.
    op.CacheOwner.reset();
    const bool project = imageFileName.empty();
    op.CacheOwner = std::make_unique<TCacheThread>(
        CacheSize, DeviceLock, blockSize, WritePostGap,
        project && BootImageEnabled ? BootImageFile : std::string(), project ? BootImageSectors : 0,
        ImageSectors * 2048, &HeaderStream, imageFileName, project ? this : nullptr, byReference);
    op.CacheThread = op.CacheOwner.get();
    TCacheThread* cache = op.CacheThread;
    while (!cache->Ready) {
        std::string status = cache->GetStatusText();
        if (!status.empty()) {
            SetCurrentFile(cache->GetSourceName());
            if (OnWriteDone) OnWriteDone(this, status);
            return false;
        }
        cache->WaitForReady(100);
    }
    return true;
}

bool TOmbraBurner::TestWriteRefused(uint8_t type) {
    if (!TestWrite) return false;
    // A test write on a drive or a medium that cannot simulate would record
    // for real: only CD-R/RW and DVD-R get the test bit in the write parameters.
    std::string refusal;
    // The drive's capability is checked before the medium, so a drive without it always gets the
    // drive message.
    if (!(Capabilities & capTestWrite))
        refusal = msg::kNoTestWrite;
    else if (type != dtCdR && type != dtCdRw && type != dtDvdR)
        refusal = fmt::format(msg::kNoTestWriteMedium, DiscTypeNames[type < 15 ? type : 0]);
    if (refusal.empty()) return false;
    if (OnWriteDone) OnWriteDone(this, refusal);
    return true;
}

bool TOmbraBurner::BootImageRefused() {
    if (!BootImageEnabled) return false;
    const std::string refusal = CheckBootImageFile(BootImageFile);
    if (refusal.empty()) return false;
    if (OnWriteDone) OnWriteDone(this, refusal);
    return true;
}

// Refuses while the disc has an open track and names that track to OnWriteDone.
bool TOmbraBurner::OpenTrackRefused() {
    OpenTrack open;
    if (!FindOpenTrack(*this, open)) return false;
    if (OnWriteDone) OnWriteDone(this, OpenTrackText(open));
    return true;
}

bool TOmbraBurner::BurnProject() {
    Active().Burner = this;
    uint8_t type = GetDiscType();
    const int32_t blockSize = (type == dtCdR || type == dtCdRw) ? 55296 : 65536;
    // The refusals only query the drive and come before the DVD-RW quick format below, so a
    // refused burn sends no format.
    if (TestWriteRefused(type) || BootImageRefused() || OpenTrackRefused()) return false;
    uint16_t current = Active().CurrentDiscType;
    if (current == dtDvdRwRestricted || current == dtDvdRwSequential) {
        const FormatUnitList list =
            current == dtDvdRwSequential ? DvdRwSequentialQuickFormat() : DvdRwQuickGrow();
        // If the first format list is rejected, the fallback list is tried; the fallback's own
        // result is not checked.
        if (!FormatUnit(0x11, list.data(), list.size())) {
            const FormatUnitList fallback = DvdRwQuickFormatFallback();
            FormatUnit(0x11, fallback.data(), fallback.size());
        }
        // Polls every 5 s while the sense's additional code (byte 12) reports not ready (04h).
        do {
            SleepMs(5000);
            RefreshDiscInformation();
        } while (LastSense[12] == 0x04);
    }
    // NeedSessionStart is raised only while ComputeLayout runs; any problem found there is read
    // from SessionStartProblem right after.
    NeedSessionStart = true;
    ComputeLayout(LastImageFileOnly, LastImportInto);
    NeedSessionStart = false;
    if (!SessionStartProblem.empty()) {
        if (OnWriteDone) OnWriteDone(this, SessionStartProblem);
        return false;
    }
    BuildImageHeader(LastImageFileOnly, LastImportInto);
    if (!StartCache(blockSize, "")) return false;
    return StartWriter(false);
}

bool TOmbraBurner::BurnImageFile(const std::string& FileName) {
    Active().Burner = this;
    uint8_t type = GetDiscType();
    const int32_t blockSize = (type == dtCdR || type == dtCdRw) ? 55296 : 65536;
    int64_t size = 0;
    try {
        TFileStreamEx f(FileName, fmOpenReadShared);
        size = f.GetSize();
    } catch (const std::system_error&) {
        if (OnWriteDone) OnWriteDone(this, fmt::format(msg::kCannotOpenFile, FileName));
        return false;
    }
    // The image's sector count feeds GetImageSectors for the space check below.
    ImageSectors = BytesToSectors(size);
    if (TestWriteRefused(type) || OpenTrackRefused()) return false;
    // Nothing is sent when the image cannot fit.
    uint32_t freeSectors = GetFreeSectors();
    if (GetImageSectors() > static_cast<int64_t>(freeSectors)) {
        if (OnWriteDone)
            OnWriteDone(this, fmt::format(msg::kImageTooLarge, GetImageSectors(), freeSectors));
        return false;
    }
    if (!StartCache(blockSize, FileName)) return false;
    return StartWriter(false);
}

}  // namespace vorlane
