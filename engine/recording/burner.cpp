/*
 * Construction, teardown and the small accessors of the burner component, plus starting a writer
 * thread and waiting for it. The operation in progress is kept in the process-wide ActiveOperation
 * that Active returns. StartWriter points its Writer at the new thread, and the destructor clears
 * its entries when they belong to this burner. Aborting only sets that record's flag for the
 * workers to notice.
 */
#include "recording/burner.h"

#include <unistd.h>

#include "image/cache_thread.h"
#include "recording/disc_writer.h"
#include "recording/writer_thread.h"

namespace vorlane {

ActiveOperation& Active() {
    static ActiveOperation op;
    return op;
}

uint16_t SwapBytes16(uint16_t Value) {
    return static_cast<uint16_t>((Value >> 8) | (Value << 8));
}

TOmbraBurner::TOmbraBurner(TObject* AOwner) : TSCSIDevice(AOwner) {
    WritePostGap = true;
    ClearProject(65535, 8191);
    SetCacheSize(4194304);
    JolietFileSystem = true;
    RockRidge = true;
    FinalizeTrack = true;
    UnderrunProtection = true;
}

TOmbraBurner::~TOmbraBurner() {
    // Aborts, then waits without a limit while running queued main-thread calls, so that the
    // writer's Synchronize calls can complete.
    if (operationRunning_) {
        AbortOperation();
        WaitForOperation(-1);
    }
    // An erase cannot be stopped; its thread uses this object until it reports.
    while (eraseRunning_) CheckSynchronize(50);
    if (ImageFileHandle >= 0) ::close(ImageFileHandle);  // handed over but never written
    ActiveOperation& op = Active();
    if (op.Burner == this) {
        op.CacheOwner.reset();
        op.CacheThread = nullptr;
        op.Burner = nullptr;
    }
}

void TOmbraBurner::ProjectLog(const std::string& Message, uint8_t mType) {
    LogMessage(Message, mType);
}

void TOmbraBurner::SetCacheSize(int32_t Value) {
    // Values below 2 MiB give 2 MiB; larger ones are rounded down to whole 2048-byte blocks, so
    // 5000000 becomes 4999168.
    CacheSize = Value < 2097152 ? 2097152 : Value / 2048 * 2048;
}

int64_t TOmbraBurner::GetImageSectors() const {
    // With WritePostGap, an image shorter than 300 sectors reports 300.
    return WritePostGap && ImageSectors < 300 ? 300 : ImageSectors;
}

void TOmbraBurner::AbortOperation() {
    Active().AbortRequested = true;
}

std::string TOmbraBurner::GetCurrentFile() const {
    std::lock_guard lk(textMutex_);
    return CurrentFile;
}

void TOmbraBurner::SetCurrentFile(const std::string& name) {
    std::lock_guard lk(textMutex_);
    CurrentFile = name;
}

void TOmbraBurner::NotifyWriteDone() {
    if (OnWriteDone) OnWriteDone(this, WriteDoneText);
}

bool TOmbraBurner::StartWriter(bool ToFile) {
    auto* w = new TThWrite();
    Active().Writer = w;
    w->FreeOnTerminate = true;
    w->SetPriority(TThreadPriority::tpTimeCritical);
    w->ToFile = ToFile;
    if (!ToFile) w->Disc = std::make_unique<DiscWriter>(*this);
    // Set before Resume so that WaitForOperation sees the operation as running from the start.
    operationRunning_ = true;
    w->Resume();
    return true;
}

bool TOmbraBurner::WaitForOperation(int timeoutMs) {
    auto start = std::chrono::steady_clock::now();
    // Polls in 5 ms steps, running queued calls each time; a negative timeout waits forever.
    while (operationRunning_) {
        CheckSynchronize(5);
        if (timeoutMs >= 0 &&
            std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs))
            return false;
    }
    return true;
}

}  // namespace vorlane
