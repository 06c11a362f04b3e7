#include "image/cache_thread.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstring>

#include "image/messages.h"
#include "image/project.h"
#include "image/streams.h"

namespace vorlane {

TCacheThread::TCacheThread(int32_t cacheSize, TCriticalSection& deviceLock, int32_t blockSize, bool writePostGap,
                           const std::string& bootImageFile, int32_t bootImageSectors, int64_t totalBytes,
                           TMemoryStream* headerStream, const std::string& imageFileName,
                           const TImageProject* project)
    : TThread(true),
      CacheSize(cacheSize),
      BlockSize(blockSize),
      MaxBlocks(std::max(cacheSize / blockSize, 2)),
      PostGap(writePostGap && totalBytes < 614400 && imageFileName.empty()),
      BootImageSectors(bootImageSectors),
      ImageFileName(imageFileName),
      BootImageFile(bootImageFile),
      DeviceLock(deviceLock),
      HeaderStream(headerStream),
      Project(project) {
    BytesToDeliver = totalBytes;
    PostGapBytes = totalBytes;
    SetPriority(TThreadPriority::tpLower);
    Start();
}

TCacheThread::~TCacheThread() {
    Cancel();
    Terminate();
    Signal();
    WaitFor();
}

void TCacheThread::Signal() {
    std::lock_guard lk(sigMutex_);
    ++epoch_;
    sigCv_.notify_all();
}

bool TCacheThread::WaitSignal(int ms, uint64_t seen) {
    std::unique_lock lk(sigMutex_);
    return sigCv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return epoch_ != seen; });
}

std::string TCacheThread::GetStatusText() const {
    std::lock_guard lk(textMutex_);
    return StatusText;
}

void TCacheThread::SetStatusText(const std::string& text) {
    {
        std::lock_guard lk(textMutex_);
        if (StatusText.empty() || StatusText == msg::kAborted) StatusText = text;
    }
    Cancel();
}

std::string TCacheThread::GetSourceName() const {
    std::lock_guard lk(textMutex_);
    return SourceName;
}

void TCacheThread::Cancel() {
    CancelRequested = true;
    Signal();
}

std::unique_ptr<CacheBlock> TCacheThread::NewBlock() {
    std::unique_ptr<CacheBlock> b;
    {
        std::lock_guard lk(DeviceLock);
        if (!freeBlocks_.empty()) {
            b = std::move(freeBlocks_.back());
            freeBlocks_.pop_back();
        }
    }
    if (!b) {
        b = std::make_unique<CacheBlock>();
        b->Data.resize(static_cast<size_t>(BlockSize));
    }
    b->Count = 0;
    return b;
}

size_t TCacheThread::QueuedBlocks() {
    std::lock_guard lk(DeviceLock);
    return Blocks.size();
}

int32_t TCacheThread::GetBlock(uint8_t* Buffer) {
    if (BytesToDeliver == 0 && Finished) return 0;
    {
        std::lock_guard lk(DeviceLock);
        if (Blocks.empty()) return Finished ? 0 : -1;
    }
    while (Filling) {
        if (CancelRequested) return 0;
        std::this_thread::yield();
    }
    std::unique_ptr<CacheBlock> b;
    {
        std::lock_guard lk(DeviceLock);
        if (Blocks.empty()) return Finished ? 0 : -1;
        Taking = true;
        b = std::move(Blocks.front());
        Blocks.pop_front();
        std::memcpy(Buffer, b->Data.data(), static_cast<size_t>(b->Count));
        CachedBytes -= b->Count;
        BytesToDeliver -= b->Count;
        int32_t count = b->Count;
        freeBlocks_.push_back(std::move(b));
        Taking = false;
        Signal();
        return count;
    }
}

void TCacheThread::WaitForBlock(int ms) {
    uint64_t seen;
    {
        std::lock_guard lk(sigMutex_);
        seen = epoch_;
    }
    {
        std::lock_guard lk(DeviceLock);
        if (!Blocks.empty() || Finished) return;
    }
    WaitSignal(ms, seen);
}

void TCacheThread::SetLevel(uint8_t level) {
    if (PriorityLevel == level) return;
    PriorityLevel = level;
    static const TThreadPriority p[] = {TThreadPriority::tpIdle, TThreadPriority::tpLowest, TThreadPriority::tpLower,
                                        TThreadPriority::tpNormal};
    SetPriority(p[level]);
}

void TCacheThread::AdjustPriority(size_t n) {
    if (n < static_cast<size_t>(MaxBlocks / 4))
        SetLevel(3);
    else if (n < static_cast<size_t>(MaxBlocks / 2))
        SetLevel(2);
    else
        SetLevel(1);
}

// Waits while the queue is full. Stop when cancelled.
TCacheThread::StepResult TCacheThread::WaitForRoom() {
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard lk(sigMutex_);
            seen = epoch_;
        }
        if (CancelRequested || Terminated()) return StepResult::Stop;
        size_t n = QueuedBlocks();
        if (n < static_cast<size_t>(MaxBlocks - 1)) {
            AdjustPriority(n);
            return StepResult::Ok;
        }
        SetLevel(0);
        Ready = true;
        WaitSignal(10, seen);
    }
}

// Queues the partial block when it is full (or when forced).
TCacheThread::StepResult TCacheThread::QueuePartial(bool force) {
    if (CancelRequested) return StepResult::Stop;
    if (!(force || PartialBlock->Count >= BlockSize) || PartialBlock->Count == 0) return StepResult::Ok;
    while (Taking) std::this_thread::yield();
    {
        std::lock_guard lk(DeviceLock);
        Filling = true;
        Blocks.push_back(std::move(PartialBlock));
        Filling = false;
    }
    Signal();
    PartialBlock = NewBlock();
    return WaitForRoom();
}

TCacheThread::StepResult TCacheThread::StreamEntry(const std::string& path, int64_t bytes, bool lastSlot) {
    {
        std::lock_guard lk(textMutex_);
        SourceName = path;
    }
    std::unique_ptr<TFileStreamEx> src;
    try {
        src = std::make_unique<TFileStreamEx>(path, fmOpenReadShared);
    } catch (const std::system_error&) {
        SetStatusText(fmt::format(msg::kCannotOpenFile, path));
        return StepResult::Stop;
    }
    // The directory records already state the size: a file that changed
    // since it was added would make them disagree with the data.
    struct stat st {};
    if (::fstat(src->Handle(), &st) != 0 || BytesToSectors(st.st_size) != BytesToSectors(bytes)) {
        SetStatusText(fmt::format(msg::kFileChanged, path));
        return StepResult::Stop;
    }
    int64_t want = std::min<int64_t>(bytes, st.st_size);
    int64_t left = want;
    while (left > 0) {
        int32_t room = BlockSize - PartialBlock->Count;
        int32_t piece = static_cast<int32_t>(std::min<int64_t>(left, room));
        uint8_t* dst = PartialBlock->Data.data() + PartialBlock->Count;
        int32_t got = src->Read(dst, piece);
        if (got != piece) {
            if (src->LastErrno() != 0)
                SetStatusText(fmt::format(msg::kFileReadError, path, std::strerror(src->LastErrno())));
            else
                SetStatusText(fmt::format(msg::kFileChanged, path));
            return StepResult::Stop;
        }
        int32_t rounded = static_cast<int32_t>(BytesToSectors(piece) * 2048);
        std::memset(dst + piece, 0, static_cast<size_t>(rounded - piece));
        left -= piece;
        {
            std::lock_guard lk(DeviceLock);
            PartialBlock->Count += rounded;
            CachedBytes += rounded;
        }
        if (QueuePartial(lastSlot && left == 0) == StepResult::Stop) return StepResult::Stop;
    }
    // A file that grew since it was added.
    char probe;
    if (bytes == st.st_size && src->Read(&probe, 1) != 0) {
        SetStatusText(fmt::format(msg::kFileChanged, path));
        return StepResult::Stop;
    }
    return StepResult::Ok;
}

void TCacheThread::EndCancelled() {
    while (Taking) std::this_thread::yield();
    {
        std::lock_guard lk(DeviceLock);
        for (auto& b : Blocks) CachedBytes -= b->Count;
        Blocks.clear();
    }
    {
        std::lock_guard lk(textMutex_);
        if (StatusText.empty()) StatusText = msg::kAborted;
    }
    Finished = true;
    Signal();
}

void TCacheThread::Execute() {
    CachedBytes = 0;
    Finished = false;
    PartialBlock = NewBlock();

    // Header.
    if (ImageFileName.empty() && HeaderStream) {
        HeaderStream->SetPosition(0);
        for (;;) {
            int32_t room = BlockSize - PartialBlock->Count;
            size_t got = HeaderStream->Read(PartialBlock->Data.data() + PartialBlock->Count, static_cast<size_t>(room));
            if (got == 0) break;
            {
                std::lock_guard lk(DeviceLock);
                PartialBlock->Count += static_cast<int32_t>(got);
                CachedBytes += static_cast<int64_t>(got);
            }
            if (QueuePartial(false) == StepResult::Stop) return EndCancelled();
        }
        HeaderStream->Clear();
    }

    // Entries: the image file or the boot image, then the project files.
    if (!ImageFileName.empty()) {
        if (StreamEntry(ImageFileName, BytesToDeliver, true) == StepResult::Stop) return EndCancelled();
    } else {
        if (!BootImageFile.empty() && BootImageSectors > 0) {
            struct stat st {};
            int64_t size = ::stat(BootImageFile.c_str(), &st) == 0 ? st.st_size : int64_t{BootImageSectors} * 2048;
            if (StreamEntry(BootImageFile, size, false) == StepResult::Stop) return EndCancelled();
        }
        if (Project) {
            const int32_t count = Project->FileCount;
            for (int32_t i = 0; i < count; ++i) {
                const TFEntry* e = Project->FileTable[static_cast<size_t>(i)];
                if (!e) {
                    SetStatusText(msg::kInternal0005);
                    return EndCancelled();
                }
                if (e->IsDirectory() || e->FullPath.empty() || e->OnDisc || e->IsoSize == 0) continue;
                if (StreamEntry(e->FullPath, e->IsoSize, i == count - 1) == StepResult::Stop) return EndCancelled();
            }
        }
    }
    if (QueuePartial(true) == StepResult::Stop) return EndCancelled();

    // Post-gap: the recording is never shorter than 300 sectors.
    if (PostGap) {
        std::lock_guard lk(DeviceLock);
        Filling = true;
        PostGapBytes = 614400 - PostGapBytes;
        BytesToDeliver += PostGapBytes;
        int64_t left = PostGapBytes;
        while (left > 0) {
            auto b = std::make_unique<CacheBlock>();
            b->Count = static_cast<int32_t>(std::min<int64_t>(BlockSize, left));
            b->Data.assign(static_cast<size_t>(BlockSize), 0);
            left -= b->Count;
            Blocks.push_back(std::move(b));
        }
        Filling = false;
    }
    Signal();

    Ready = true;
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard lk(sigMutex_);
            seen = epoch_;
        }
        if (CancelRequested || Terminated()) return EndCancelled();
        if (BytesToDeliver <= 0) break;
        WaitSignal(10, seen);
    }
    Finished = true;
    Signal();
}

}  // namespace vorlane
