// Where a new volume starts on the disc in the drive.
#include <fmt/format.h>

#include <cstring>

#include "device/byte_order.h"
#include "recording/burner.h"
#include "recording/messages.h"

namespace vorlane {

void TOmbraBurner::LayoutDriveStep() {
    Active().CurrentDiscType = GetDiscType();
    SessionStartProblem.clear();
    if (NeedSessionStart && !GetSessionStartAddress()) {
        LogMessage(">>> Ошибка получения следующего адреса записи", 0);
        // Never a write at an address the drive did not give.
        if (SessionStartProblem.empty()) SessionStartProblem = msg::kNoWritableAddress;
    }
    if (NeedSessionStart && SessionStartProblem.empty()) {
        // The address sizes the image header and every address after it: one
        // the disc cannot hold is a garbled answer, never a place to write.
        const uint32_t capacity = GetDiscCapacity();
        const auto start = static_cast<uint32_t>(SessionStart);
        if (capacity == 0 || start >= capacity)
            SessionStartProblem = fmt::format(msg::kBadNextWritable, start, capacity);
    }
    if (!SessionStartProblem.empty()) {
        LogMessage(">>> " + SessionStartProblem, 1);  // the recording reports it
        SessionStart = 0;
    }
    if (static_cast<uint32_t>(SessionStart) > 0xFF000000u) SessionStart = 0;
}

uint32_t TOmbraBurner::FindVolumeSize() {
    for (uint32_t s = 32; s >= 16; --s) {
        std::memset(SectorBuffer, 0, sizeof SectorBuffer);
        if (Read10(s, 1, SectorBuffer, sizeof SectorBuffer) &&
            std::memcmp(SectorBuffer + 1, "CD001", 5) == 0 &&
            (SectorBuffer[0] == 1 || SectorBuffer[0] == 2))
            return GetHost32(SectorBuffer + 80);
    }
    return 0;
}

bool TOmbraBurner::GetSessionStartAddress() {
    SessionStart = 0;
    WaitUntilReady(10000, 500);
    uint8_t type = GetDiscType();
    bool finalize = FinalizeDisc;
    FinalizeDisc = true;
    SetWriteParameters(TestWrite, UnderrunProtection, Active().CurrentDiscType);
    FinalizeDisc = finalize;
    WaitUntilReady(10000, 500);
    if (type == dtDvdRam || type == dtDvdPlusRw) {
        SessionStart = static_cast<int32_t>(FindVolumeSize());
        return true;
    }
    if (type == dtDvdRwRestricted || type == dtDvdRwSequential) {
        bool ok = SteadyTrackInformation(1);
        if (ok && TrackNextWritable() != 0)
            SessionStart = static_cast<int32_t>(TrackNextWritable());
        // A fully formatted disc in restricted overwrite mode has no next
        // writable address: the volume already on it says where it ends, and a
        // new one must not start on top of it.
        const uint32_t volumeEnd = FindVolumeSize();
        if (volumeEnd > static_cast<uint32_t>(SessionStart))
            SessionStart = static_cast<int32_t>(volumeEnd);
        return ok;
    }
    const int sessions = GetSessionCount();
    if (sessions < 0) {
        SessionStartProblem = msg::kDiscStateUnreadable;
        return false;
    }
    bool ok = SteadyTrackInformation(static_cast<uint32_t>(sessions + 1));
    SessionStart = ok ? static_cast<int32_t>(TrackNextWritable()) : 0;
    return ok;
}

}  // namespace vorlane
