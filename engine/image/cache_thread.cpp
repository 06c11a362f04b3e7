/*
 * Runs a producer thread that reads the image data into fixed-size blocks in a bounded deque,
 * which a writer drains through GetBlock. The data is either one existing image file, or the
 * header stream, the boot image and the project's files. Both sides share Blocks, CachedBytes and
 * BytesToDeliver under DeviceLock, while the Filling and Taking flags keep a push and a take from
 * overlapping. An epoch counter under sigMutex_ serves as the wake-up signal in both directions,
 * and the filler sleeps while the queue is full and lowers its own priority as the queue fills.
 * Ready is raised when the queue first fills or all data is queued, and Finished when
 * BytesToDeliver reaches zero or the run is cancelled; an error sets the status text and cancels,
 * and the queued blocks are then discarded.
 */
#include "image/cache_thread.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstring>
#include <string_view>

#include "image/messages.h"
#include "image/project.h"
#include "image/streams.h"

namespace vorlane {

// MaxBlocks is the cache size in blocks, never below 2: a 1 MiB cache of 64 KiB blocks gives 16,
// and a cache smaller than two blocks gives 2. The post-gap is used only for a disc write (no
// image file name) whose data is under 614400 bytes, which is 300 sectors of 2048.
TCacheThread::TCacheThread(int32_t cacheSize, TCriticalSection& deviceLock, int32_t blockSize,
                           bool writePostGap, const std::string& bootImageFile,
                           int32_t bootImageSectors, int64_t totalBytes,
                           TMemoryStream* headerStream, const std::string& imageFileName,
                           const TImageProject* project, bool byReference)
    : TThread(true),
      CacheSize(cacheSize),
      BlockSize(blockSize),
      MaxBlocks(std::max(cacheSize / blockSize, 2)),
      PostGap(writePostGap && totalBytes < 614400 && imageFileName.empty()),
      BootImageSectors(bootImageSectors),
      ImageFileName(imageFileName),
      BootImageFile(bootImageFile),
      ByReference(byReference),
      DeviceLock(deviceLock),
      HeaderStream(headerStream),
      Project(project) {
    BytesToDeliver = totalBytes;
    // PostGapBytes starts as the data size; Execute later turns it into the padding needed to
    // reach 614400 bytes.
    PostGapBytes = totalBytes;
    SetPriority(TThreadPriority::tpLower);
    // Execute may run from this point on, so every member it reads has to be set before this call.
    Start();
}

// Cancel and Terminate make the filler's loops return, and Signal wakes it if it is waiting.
// WaitFor then joins the thread, so the folder descriptor it may still be using is closed only
// after it has stopped.
TCacheThread::~TCacheThread() {
    Cancel();
    Terminate();
    Signal();
    WaitFor();
    if (folderFd_ >= 0) ::close(folderFd_);
}

// Each signal bumps the epoch under the mutex. A waiter that read the epoch before checking its
// condition therefore cannot miss a signal sent between the check and the wait.
void TCacheThread::Signal() {
    std::lock_guard lk(sigMutex_);
    ++epoch_;
    sigCv_.notify_all();
}

// Returns true when the epoch has moved past seen within ms, and false on timeout.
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
        // Only the first error text is kept, though it may replace the abort text. Every call
        // cancels, even when its text is dropped.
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

// A block is reused from freeBlocks_ under DeviceLock when one is there; otherwise a new block
// gets a Data buffer of BlockSize bytes. Count is reset in both cases, while Data keeps whatever
// bytes it held before.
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
    BlockReference ref;
    return GetBlock(Buffer, ref);
}

int32_t TCacheThread::GetBlock(uint8_t* Buffer, BlockReference& Ref) {
    return TakeBlock(Buffer, nullptr, Ref);
}

int32_t TCacheThread::GetBlock(std::vector<uint8_t>& Buffer, BlockReference& Ref) {
    return TakeBlock(Buffer.data(), &Buffer, Ref);
}

// Returns -1 when nothing is queued and the filler has not finished, and 0 when it has finished or
// when a cancel arrives while the filler is pushing. It spins until no push is in progress, then
// takes the front block under DeviceLock.
int32_t TCacheThread::TakeBlock(uint8_t* Buffer, std::vector<uint8_t>* Swap, BlockReference& Ref) {
    Ref = BlockReference{};
    // BytesToDeliver at zero with Finished set means every byte, post-gap included, has been
    // handed out.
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
        // A block leaves in one of three ways. A reference block passes its SourceFile, offset and
        // byte count in Ref and copies nothing; a vector of the same size swaps buffers with the
        // block; otherwise Count bytes are copied, so Buffer must hold at least Count bytes.
        if (b->Source) {
            Ref.Source = std::move(b->Source);
            Ref.Offset = b->RefOffset;
            Ref.Bytes = b->RefBytes;
        } else if (Swap && Swap->size() == b->Data.size()) {
            Swap->swap(b->Data);  // the block's buffer changes hands instead of its bytes
        } else {
            std::memcpy(Buffer, b->Data.data(), static_cast<size_t>(b->Count));
        }
        CachedBytes -= b->Count;
        BytesToDeliver -= b->Count;
        int32_t count = b->Count;
        // Reference blocks have no Data and are dropped, which releases their share of the
        // SourceFile. All other blocks return to the free list for NewBlock.
        if (!b->Data.empty()) freeBlocks_.push_back(std::move(b));
        Taking = false;
        // The filling side resumes once half the queue is free (or waits for
        // the end): waking it for every block taken would cost a switch each.
        if (Blocks.size() <= static_cast<size_t>(MaxBlocks / 2) || BytesToDeliver <= 0) Signal();
        return count;
    }
}

// The epoch is read before the queue is checked, so a block queued in between still ends the wait
// early.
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

void TCacheThread::SignalQueued(size_t queued) {
    // A taker that found the queue empty is woken once a run of blocks is
    // there (it looks again within a millisecond anyway): waking it for each
    // block would let it take the processor from this thread block by block.
    if (queued >= static_cast<size_t>(std::max(MaxBlocks / 4, 1))) Signal();
}

// Ready is set by WaitForRoom when the queue first fills, and by Execute once everything is
// queued.
void TCacheThread::WaitForReady(int ms) {
    std::unique_lock lk(sigMutex_);
    sigCv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return Ready || CancelRequested; });
}

void TCacheThread::SetLevel(uint8_t level) {
    if (PriorityLevel == level) return;
    PriorityLevel = level;
    // level indexes this table and must be 0 to 3. The thread drops to idle while it waits for
    // room and rises to normal when the queue runs low.
    static const TThreadPriority p[] = {TThreadPriority::tpIdle, TThreadPriority::tpLowest,
                                        TThreadPriority::tpLower, TThreadPriority::tpNormal};
    SetPriority(p[level]);
}

void TCacheThread::AdjustPriority(size_t n) {
    // With MaxBlocks 16: fewer than 4 queued gives normal priority, 4 to 7 gives lower, and 8 or
    // more gives lowest.
    if (n < static_cast<size_t>(MaxBlocks / 4))
        SetLevel(3);
    else if (n < static_cast<size_t>(MaxBlocks / 2))
        SetLevel(2);
    else
        SetLevel(1);
}

// Waits while the queue is full, and once it was full until half of it is
// free again, so that filling and taking alternate in runs of blocks. Stop
// when cancelled.
TCacheThread::StepResult TCacheThread::WaitForRoom() {
    for (bool waited = false;; waited = true) {
        uint64_t seen;
        {
            std::lock_guard lk(sigMutex_);
            seen = epoch_;
        }
        // The flags are checked after the epoch is read, so a Cancel sent during the wait is seen
        // on the next pass.
        if (CancelRequested || Terminated()) return StepResult::Stop;
        size_t n = QueuedBlocks();
        // On the first pass there is room while fewer than MaxBlocks − 1 blocks are queued; after
        // a wait, only once at most MaxBlocks/2 remain. With MaxBlocks 16, filling goes on below
        // 15 queued and, after a wait, resumes at 8 or fewer.
        if (n < static_cast<size_t>(waited ? MaxBlocks / 2 + 1 : MaxBlocks - 1)) {
            AdjustPriority(n);
            return StepResult::Ok;
        }
        SetLevel(0);
        // The first time the queue fills, the cache counts as ready, so a writer waiting in
        // WaitForReady can begin.
        if (!Ready) {
            Ready = true;
            Signal();
        }
        WaitSignal(10, seen);
    }
}

// Queues the partial block when it is full (or when forced).
TCacheThread::StepResult TCacheThread::QueuePartial(bool force) {
    if (CancelRequested) return StepResult::Stop;
    // An empty block is never queued, even when forced.
    if (!(force || PartialBlock->Count >= BlockSize) || PartialBlock->Count == 0)
        return StepResult::Ok;
    while (Taking) std::this_thread::yield();
    size_t queued;
    {
        std::lock_guard lk(DeviceLock);
        // CachedBytes is not added here, because StreamEntry and Execute count the bytes as they
        // go into the partial block.
        Filling = true;
        Blocks.push_back(std::move(PartialBlock));
        queued = Blocks.size();
        Filling = false;
    }
    SignalQueued(queued);
    // A fresh partial block replaces the queued one before the wait for room.
    PartialBlock = NewBlock();
    return WaitForRoom();
}

namespace {

// Reads up to count bytes at the file position (fewer only at the end of the file).
ssize_t ReadFully(int fd, uint8_t* p, size_t count) {
    // A short count means end of file. EINTR retries the read, and -1 is returned with the errno
    // of the failed read.
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

SourceFile::~SourceFile() {
    if (Fd >= 0) ::close(Fd);
}

// Unlike QueuePartial, this adds the block's Count to CachedBytes itself, because reference blocks
// are not counted on the way in.
TCacheThread::StepResult TCacheThread::QueueBlock(std::unique_ptr<CacheBlock> block) {
    if (CancelRequested) return StepResult::Stop;
    while (Taking) std::this_thread::yield();
    size_t queued;
    {
        std::lock_guard lk(DeviceLock);
        Filling = true;
        CachedBytes += block->Count;
        Blocks.push_back(std::move(block));
        queued = Blocks.size();
        Filling = false;
    }
    SignalQueued(queued);
    return WaitForRoom();
}

// Big files of an image-file write: the writer copies them itself, in chunks.
TCacheThread::StepResult TCacheThread::StreamByReference(std::shared_ptr<SourceFile> src,
                                                         int64_t bytes) {
    // The partial block is flushed first, so the data already read stays ahead of the reference
    // blocks in file order.
    if (QueuePartial(true) == StepResult::Stop) return StepResult::Stop;
    // A 70 MiB file gives chunks at offsets 0, 32 MiB and 64 MiB, the last one of 6 MiB.
    for (int64_t offset = 0; offset < bytes; offset += kReferenceChunk) {
        auto block = std::make_unique<CacheBlock>();
        block->Source = src;
        block->RefOffset = offset;
        block->RefBytes = static_cast<int32_t>(std::min<int64_t>(kReferenceChunk, bytes - offset));
        // Count is the chunk rounded up to whole 2048-byte sectors, and the bytes past RefBytes
        // count as zeros.
        block->Count = static_cast<int32_t>(BytesToSectors(block->RefBytes) * 2048);
        if (QueueBlock(std::move(block)) == StepResult::Stop) return StepResult::Stop;
    }
    // A file that grew since it was added (one that shrank shows at the copy).
    uint8_t probe;
    // One byte readable at the recorded size shows that the file now holds more data than was
    // queued.
    if (::pread(src->Fd, &probe, 1, bytes) > 0) {
        SetStatusText(fmt::format(msg::kFileChanged, src->Path));
        return StepResult::Stop;
    }
    return StepResult::Ok;
}

int TCacheThread::OpenSource(const std::string& path) {
    // Files of one folder follow each other: the folder stays open, and each
    // is opened relative to it rather than by walking its whole path again.
    const size_t slash = path.rfind('/');
    // A bare name, a file directly in /, or a path ending in a slash is opened by its full path.
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string_view folder(path.data(), slash);
    if (folderFd_ < 0 || folder != folderPath_) {
        if (folderFd_ >= 0) ::close(folderFd_);
        folderPath_.assign(folder);
        folderFd_ = ::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // When the folder cannot be opened, folderFd_ stays -1 so the next file tries again, and
        // this file is opened by its full path.
        if (folderFd_ < 0) return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    return ::openat(folderFd_, path.c_str() + slash + 1, O_RDONLY | O_CLOEXEC);
}

// Reads one file of exactly bytes into the partial block, padding each piece to whole sectors. It
// stops with a status text when the file cannot be opened or read, or turns out shorter or longer
// than bytes. lastSlot forces the final block out once the last piece is in.
TCacheThread::StepResult TCacheThread::StreamEntry(const std::string& path, int64_t bytes,
                                                   bool lastSlot) {
    {
        std::lock_guard lk(textMutex_);
        // SourceName, read through GetSourceName, names the file being read.
        SourceName = path;
    }
    auto src = std::make_shared<SourceFile>();
    src->Path = path;
    src->Fd = OpenSource(path);
    if (src->Fd < 0) {
        SetStatusText(fmt::format(msg::kCannotOpenFile, path));
        return StepResult::Stop;
    }
    // When by-reference is enabled, files of at least 1 MiB go by reference; smaller files are
    // copied like any other.
    if (ByReference && bytes >= kReferenceMinBytes) return StreamByReference(std::move(src), bytes);

    // The directory records already state the size: a file that changed since
    // it was added would make them disagree with the data. The last read asks
    // for one byte more where the block has room, to see a file that grew.
    int64_t left = bytes;
    bool probed = false;
    while (left > 0) {
        int32_t room = BlockSize - PartialBlock->Count;
        int32_t piece = static_cast<int32_t>(std::min<int64_t>(left, room));
        uint8_t* dst = PartialBlock->Data.data() + PartialBlock->Count;
        const bool last = piece == left;
        // With BlockSize 65536, 100 bytes left and room 65536, the read asks for 101 bytes;
        // getting 101 means the file grew.
        const int32_t ask = last && room > piece ? piece + 1 : piece;
        ssize_t got = ReadFully(src->Fd, dst, static_cast<size_t>(ask));
        if (got < 0) {
            SetStatusText(fmt::format(msg::kFileReadError, path, std::strerror(errno)));
            return StepResult::Stop;
        }
        // Fewer bytes mean the file shrank and more mean it grew; either way the directory records
        // no longer match the data.
        if (got != piece) {
            SetStatusText(fmt::format(msg::kFileChanged, path));
            return StepResult::Stop;
        }
        probed = ask > piece;
        // Each piece is padded to whole sectors: a 5000-byte piece takes 6144 bytes, 1144 of them
        // zeros.
        int32_t rounded = static_cast<int32_t>(BytesToSectors(piece) * 2048);
        std::memset(dst + piece, 0, static_cast<size_t>(rounded - piece));
        left -= piece;
        {
            // Count and CachedBytes change under DeviceLock, the lock the taker holds while it
            // reads them.
            std::lock_guard lk(DeviceLock);
            PartialBlock->Count += rounded;
            CachedBytes += rounded;
        }
        if (QueuePartial(lastSlot && left == 0) == StepResult::Stop) return StepResult::Stop;
    }
    uint8_t probe;
    // This extra read is needed only when the last read had no spare room for the probe byte, that
    // is, when it exactly filled the block.
    if (!probed && ::read(src->Fd, &probe, 1) > 0) {
        SetStatusText(fmt::format(msg::kFileChanged, path));
        return StepResult::Stop;
    }
    return StepResult::Ok;
}

// Waits out any take in progress, then drops every queued block and removes its bytes from
// CachedBytes; the partial block is not queued. The abort text is set only if no error text
// exists, and Finished is set last, so a taker then finds an empty queue and gets 0.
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
    // The order is the header, then the image file or the boot image plus the project files, then
    // a forced flush, then the post-gap, then a wait until the writer has taken everything.
    CachedBytes = 0;
    Finished = false;
    PartialBlock = NewBlock();

    // Header.
    if (ImageFileName.empty() && HeaderStream) {
        // The header is read from its start in block-sized pieces and cleared once queued; it is
        // skipped for an image-file write.
        HeaderStream->SetPosition(0);
        for (;;) {
            int32_t room = BlockSize - PartialBlock->Count;
            size_t got = HeaderStream->Read(PartialBlock->Data.data() + PartialBlock->Count,
                                            static_cast<size_t>(room));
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
        // The image's last sector may be partial; its size in sectors must not have changed.
        struct stat st {};
        // When stat fails, the expected size is used so that this check passes and the open in
        // StreamEntry reports the failure.
        int64_t size = ::stat(ImageFileName.c_str(), &st) == 0 ? st.st_size : BytesToDeliver.load();
        // A 5000-byte image rounds up to 6144; BytesToDeliver must equal that figure, or the image
        // changed since it was measured.
        if (BytesToSectors(size) * 2048 != BytesToDeliver) {
            SetStatusText(fmt::format(msg::kFileChanged, ImageFileName));
            return EndCancelled();
        }
        if (StreamEntry(ImageFileName, size, true) == StepResult::Stop) return EndCancelled();
    } else {
        if (!BootImageFile.empty() && BootImageSectors > 0) {
            struct stat st {};
            // When stat fails, the size is taken from BootImageSectors and StreamEntry's open
            // deals with the file.
            int64_t size = ::stat(BootImageFile.c_str(), &st) == 0
                               ? st.st_size
                               : int64_t{BootImageSectors} * 2048;
            // lastSlot is false here, so the boot image's last block is not forced out and the
            // project files may continue in it.
            if (StreamEntry(BootImageFile, size, false) == StepResult::Stop) return EndCancelled();
        }
        if (Project) {
            const int32_t count = Project->FileCount;
            for (int32_t i = 0; i < count; ++i) {
                // A null slot in the file table ends the run with an internal error.
                const TFEntry* e = Project->FileTable[static_cast<size_t>(i)];
                if (!e) {
                    SetStatusText(msg::kInternal0005);
                    return EndCancelled();
                }
                // Folders, entries without a local path, files already on the disc, empty files
                // and entries whose data streams with another entry add no data here.
                if (e->IsDirectory() || e->FullPath.empty() || e->OnDisc || e->IsoSize == 0 ||
                    e->DataOwner)
                    continue;  // no data, or data streamed with another entry
                // Only the project's final entry forces its block out; the flush after the loop
                // covers the case where that entry is skipped.
                if (StreamEntry(e->FullPath, e->IsoSize, i == count - 1) == StepResult::Stop)
                    return EndCancelled();
            }
        }
    }
    // Queues whatever remains in the partial block; an empty one is not queued.
    if (QueuePartial(true) == StepResult::Stop) return EndCancelled();

    // Post-gap: the recording is never shorter than 300 sectors.
    if (PostGap) {
        std::lock_guard lk(DeviceLock);
        Filling = true;
        // 200000 bytes of data need 614400 − 200000 = 414400 zero bytes, and that amount is added
        // to BytesToDeliver.
        PostGapBytes = 614400 - PostGapBytes;
        BytesToDeliver += PostGapBytes;
        int64_t left = PostGapBytes;
        while (left > 0) {
            auto b = std::make_unique<CacheBlock>();
            b->Count = static_cast<int32_t>(std::min<int64_t>(BlockSize, left));
            // Post-gap blocks are all zeros at full BlockSize even when Count is smaller, so they
            // can return to the free list later.
            b->Data.assign(static_cast<size_t>(BlockSize), 0);
            left -= b->Count;
            Blocks.push_back(std::move(b));
        }
        Filling = false;
    }
    // Ready is set here as well, for data that never filled the queue.
    Ready = true;
    Signal();
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard lk(sigMutex_);
            seen = epoch_;
        }
        if (CancelRequested || Terminated()) return EndCancelled();
        // The thread stays until the writer has taken every byte, so Finished means that
        // everything was delivered.
        if (BytesToDeliver <= 0) break;
        WaitSignal(10, seen);
    }
    Finished = true;
    Signal();
}

}  // namespace vorlane
