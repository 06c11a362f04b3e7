// Erasing rewritable media.
#include "recording/erase.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "device/byte_order.h"
#include "device/transport.h"
#include "recording/burner.h"
#include "recording/format_list.h"
#include "recording/messages.h"
#include "recording/speed_text.h"

namespace vorlane {

namespace {

// Passed as the last argument of each Write10 call in this file, the same value DiscWriter passes.
constexpr uint8_t kDataOut = 0x50;

// One zero-filled buffer of 65536 bytes (32 sectors of 2048), built on first use and shared by
// every zero write in this file.
const std::vector<uint8_t>& ZeroBuffer() {
    static const std::vector<uint8_t> zeros(65536, 0);
    return zeros;
}

// Block i covers LBAs 32*i to 32*i+31 from the start of the medium, so a count of 65 blanks
// sectors 0 to 2079; with stopOnFailure false a failed write is skipped and the loop goes on.
void WriteZeros(TOmbraBurner& b, int count, bool stopOnFailure) {
    for (int i = 0; i < count; ++i) {
        bool ok =
            b.Write10(static_cast<uint32_t>(32 * i), 32, ZeroBuffer().data(), 65536, kDataOut);
        if (!ok && stopOnFailure) return;
    }
}

}  // namespace

// The estimate is both the denominator of Progress and the cap of the limited wait loops. Types
// below 4 take 150 s for blank type 1, else 4500; type 7 takes 180 and any other type 600 for
// blank type 1, 4440 for 0 and 8880 for any other value (type 7, blank type 2 gives 8880).
uint16_t TEraseThread::ExpectedSecondsFor(uint16_t t, uint8_t blankType) {
    if (t < 4) return blankType == 1 ? 150 : 4500;
    if (t == 7) return blankType == 1 ? 180 : blankType == 0 ? 4440 : 8880;
    return blankType == 1 ? 600 : blankType == 0 ? 4440 : 8880;
}

// elapsed_ counts the seconds each loop adds per round, not clock time, so 2220 of 4440 gives 50;
// a loop without the limit can push it past 100.
void TEraseThread::Update() {
    Progress = static_cast<int>(std::nearbyint(elapsed_ / ExpectedSeconds * 100.0));
}

// Only byte 12 of the last sense data counts here; unlike DiscWriter::Busy, target BUSY status and
// sense validity are not checked.
bool TEraseThread::Busy() const {
    return Burner->LastSense[12] == 0x04;
}

void TEraseThread::Execute() {
    TOmbraBurner& b = *Burner;
    Progress = 0;
    elapsed_ = 0;
    // Caps a wait at ExpectedSeconds of counted time, so a drive that stays busy cannot hold the
    // thread forever.
    auto limit = [&] { return elapsed_ <= ExpectedSeconds; };
    switch (DiscType) {
        case dtDvdRwRestricted:
        case dtDvdRwSequential:
            // The second pass repeats the wait after a 5 s pause; only the first pass updates
            // Progress again after adding its second.
            for (int pass = 0; pass < 2; ++pass) {
                if (pass == 1) SleepMs(5000);
                do {
                    Update();
                    elapsed_ += 1;
                    if (!b.TestUnitReady(5000)) SleepMs(2000);
                    if (pass == 0) Update();
                } while (Busy() && limit());
            }
            break;
        case dtDvdPlusRw: {
            do {
                SleepMs(2000);
                elapsed_ += 2;
                b.RefreshDiscInformation();
                Update();
            } while (Busy());
            // The format started by EraseDisc is waited on without a cap; then 65 blocks (2080
            // sectors) or 71001 blocks (2272032 sectors) of zeros go out from LBA 0, and the first
            // failed write skips the sync and the close.
            const int writes = b.BlankType == 1 ? 65 : 71001;
            bool failed = false;
            for (int i = 0; i < writes && !failed; ++i)
                failed = !b.Write10(static_cast<uint32_t>(32 * i), 32, ZeroBuffer().data(), 65536,
                                    kDataOut);
            if (!failed) {
                SleepMs(300);
                elapsed_ += 1;
                Update();
                b.SynchronizeCache(30000, false);
                b.CloseTrackSessionRaw(false, 3, 0, 0, 0);
            }
            break;
        }
        case dtDvdRam:
            // EraseDisc has already written 11 zero blocks for this case; these 65 blocks follow
            // once the thread runs.
            if (b.BlankType == 1) {
                WriteZeros(b, 65, false);
                b.SynchronizeCache(30000, false);
            }
            break;
        default:
            break;
    }
    if (SlowReadyDrive()) {
        do {
            Update();
            elapsed_ += 2;
            if (!b.TestUnitReady(5000)) SleepMs(2000);
        } while (Busy() && limit());
        b.RefreshDiscInformation();
        SleepMs(5000);
    }
    // A drive that does not answer both calls is waited on in three stages: disc information every
    // 5 s (not for DVD-RAM), TEST UNIT READY, then REQUEST SENSE until byte 12 reads zero or the
    // estimate runs out.
    if (!(b.TestUnitReady(5000) && b.RefreshDiscInformation())) {
        if (DiscType != dtDvdRam) {
            do {
                Update();
                b.RefreshDiscInformation();
                elapsed_ += 5;
                if (Busy()) SleepMs(5000);
            } while (Busy() && limit());
        }
        do {
            Update();
            elapsed_ += 2;
            if (!b.TestUnitReady(5000)) SleepMs(2000);
        } while (Busy() && limit());
        for (;;) {
            Update();
            uint8_t* rs = ReadySense();
            // Zeroed first, so a REQUEST SENSE that fills nothing leaves byte 12 zero and ends the
            // loop.
            std::memset(rs, 0, 40);
            b.RequestSense(rs, 40);
            elapsed_ += 2;
            // Response code F0h is forced to read as busy, which keeps the loop waiting.
            if (rs[0] == 0xF0) rs[12] = 0x04;
            SleepMs(2000);
            if (rs[12] == 0 || elapsed_ > ExpectedSeconds) break;
        }
    }
    if (AspiLayerName() == "VXASPI32") ReloadAspiLayer();
    Progress = 100;
    // Same reset sequence as DiscWriter::ResetDrive; Erasing and eraseRunning_ are cleared only
    // after it.
    b.SetWriteParameters(false, false, 1);
    b.SetCdSpeed(b.GetMaxReadSpeed(), 2);
    b.RezeroUnit();
    b.PreventAllowMediumRemoval(true);
    b.StartStopUnit(false);
    b.RezeroUnit();
    b.TestUnitReady(5000);
    b.Erasing = false;
    Synchronize([&b] { b.NotifyEraseDone(); });
    b.eraseRunning_ = false;
}

int TOmbraBurner::EraseProgress() {
    TEraseThread* t = Active().EraseThread;
    return Erasing && t ? t->Progress.load() : 0;
}

void TOmbraBurner::NotifyEraseDone() {
    Erasing = false;
    if (OnEraseDone) OnEraseDone(this, false);
}

bool TOmbraBurner::EraseDisc(uint8_t blankType) {
    TestUnitReady(5000);
    StartStopUnit(false);
    uint16_t type = GetDiscType();
    Active().CurrentDiscType = type;
    BlankType = blankType;
    // Ready when TEST UNIT READY succeeds at once, or else when WaitUntilReady succeeds.
    auto ready = [&] { return TestUnitReady(5000) || WaitUntilReady(30000, 5000); };
    if (!ready()) return false;
    if (type != dtDvdRam) {
        SetCdSpeed(ReadSpeed, GetWriteSpeed());
        SetWriteParameters(false, false, type);
    }
    uint32_t speed = GetCurrentWriteSpeed();
    if (!ready()) return false;
    bool dvd = type >= 6 && type <= 10;
    LogMessage(fmt::format(msg::kErasingDisc, DiscTypeNames[type < 15 ? type : 0],
                           SpeedText(speed, dvd, false)),
               1);

    bool accepted = false;
    if (type != dtDvdRam && type != dtDvdPlusRw) {
        // BLANK with Immed; accepted when it completed or is still running.
        aspi::CommandBlock block{};
        block.Header.Flags = aspi::SRB_EVENT_NOTIFY;
        block.CDBLen = 12;
        block.CDB[0] = 0xA1;
        // Blank type 1 gives 11h here.
        block.CDB[1] = static_cast<uint8_t>(blankType + 0x10);
        uint8_t sent = ExecuteCommand(block, 4800000);
        accepted = sent != kNotSent && (block.Header.Status == aspi::SS_COMP ||
                                        block.Header.Status == aspi::SS_PENDING);
    } else if (type == dtDvdRam && blankType == 1) {
        WriteZeros(*this, 11, false);
        SynchronizeCache(30000, false);
        accepted = true;
    } else if (type == dtDvdRam) {
        const FormatUnitList list = DvdRamFullFormat();
        accepted = FormatUnit(0x11, list.data(), list.size());
    } else {
        const FormatUnitList list = DvdPlusRwBasicFormat();
        accepted = FormatUnit(0x11, list.data(), list.size());
        if (!accepted) {
            RezeroUnit();
            SleepMs(1000);
            accepted = FormatUnit(0x11, list.data(), list.size());
        }
    }
    // A refused erase is reported through OnEraseDone with true and starts no thread.
    if (!accepted) {
        Erasing = false;
        if (OnEraseDone) OnEraseDone(this, true);
        return false;
    }
    // The thread is created suspended, so every field Execute reads, and the flags it clears at
    // its end, are set before Resume; FreeOnTerminate makes it delete itself.
    auto* t = new TEraseThread();
    Active().EraseThread = t;
    t->DiscType = type;
    t->Burner = this;
    t->FreeOnTerminate = true;
    t->ExpectedSeconds = TEraseThread::ExpectedSecondsFor(type, blankType);
    Erasing = true;
    eraseRunning_ = true;
    t->Resume();
    return true;
}

}  // namespace vorlane
