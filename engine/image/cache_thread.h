// Read-ahead of the image data: the header stream, the boot image and every
// project file, cut into blocks, into a bounded queue that the writer drains.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image/memory_stream.h"
#include "platform/thread.h"

namespace vorlane {

class TImageProject;

// An open source file shared by the blocks that refer to it.
struct SourceFile {
    int Fd = -1;
    std::string Path;
    ~SourceFile();
};

struct CacheBlock {
    std::vector<uint8_t> Data;
    int32_t Count = 0;
    // A block by reference (image-file writes of big files): Count bytes are
    // RefBytes bytes of Source from RefOffset followed by zeros, not in Data.
    std::shared_ptr<SourceFile> Source;
    int64_t RefOffset = 0;
    int32_t RefBytes = 0;
};

// What GetBlock hands out for a block by reference.
struct BlockReference {
    std::shared_ptr<SourceFile> Source;  // null: the data is in the buffer
    int64_t Offset = 0;
    int32_t Bytes = 0;  // file bytes; the rest of the block's count is zeros
};

class TCacheThread : public TThread {
  public:
    // Starts the thread at once. Project is read for its file table (may be
    // null when ImageFileName is given).
    TCacheThread(int32_t CacheSize, TCriticalSection& DeviceLock, int32_t BlockSize,
                 bool WritePostGap, const std::string& BootImageFile, int32_t BootImageSectors,
                 int64_t TotalBytes, TMemoryStream* HeaderStream, const std::string& ImageFileName,
                 const TImageProject* Project, bool ByReference = false);
    ~TCacheThread() override;

    // Moves the oldest block into Buffer (at least BlockSize bytes). Returns its
    // byte count, 0 at the end of the data (or after an error or abort), -1 when
    // no block is ready yet.
    int32_t GetBlock(uint8_t* Buffer);
    // The same; a block by reference leaves Buffer alone and fills Ref (only
    // when the thread was created ByReference).
    int32_t GetBlock(uint8_t* Buffer, BlockReference& Ref);
    // The same into a buffer of the caller's that may be swapped with the
    // block's own (of the same size) instead of being copied into.
    int32_t GetBlock(std::vector<uint8_t>& Buffer, BlockReference& Ref);
    // Waits up to ms for a block to arrive or the data to end.
    void WaitForBlock(int ms);
    // Waits up to ms for the cache to be ready (or the thread to stop).
    void WaitForReady(int ms);
    void Cancel();

    std::string GetStatusText() const;
    // Sets the error text (the first error wins over the abort text) and cancels.
    void SetStatusText(const std::string& text);
    std::string GetSourceName() const;

    std::atomic<bool> Ready{false};
    std::atomic<bool> Finished{false};
    std::atomic<bool> CancelRequested{false};
    std::atomic<bool> Filling{false};
    std::atomic<bool> Taking{false};
    std::atomic<int64_t> CachedBytes{0};
    std::atomic<int64_t> BytesToDeliver{0};
    std::atomic<int64_t> PostGapBytes{0};
    std::atomic<uint8_t> PriorityLevel{2};

    const int32_t CacheSize;
    const int32_t BlockSize;
    const int32_t MaxBlocks;
    const bool PostGap;
    const int32_t BootImageSectors;
    const std::string ImageFileName;
    const std::string BootImageFile;
    // Big files go by reference to a writer that copies them itself.
    const bool ByReference;
    static constexpr int64_t kReferenceMinBytes = 1 << 20;
    static constexpr int32_t kReferenceChunk = 32 << 20;

  protected:
    void Execute() override;

  private:
    enum class StepResult { Ok, Stop };
    StepResult StreamEntry(const std::string& path, int64_t bytes, bool lastSlot);
    StepResult StreamByReference(std::shared_ptr<SourceFile> src, int64_t bytes);
    StepResult QueueBlock(std::unique_ptr<CacheBlock> block);
    StepResult QueuePartial(bool force);
    StepResult WaitForRoom();
    void AdjustPriority(size_t queued);
    void SetLevel(uint8_t level);
    void EndCancelled();
    void Signal();
    void SignalQueued(size_t queued);
    bool WaitSignal(int ms, uint64_t seen);
    std::unique_ptr<CacheBlock> NewBlock();
    int32_t TakeBlock(uint8_t* Buffer, std::vector<uint8_t>* Swap, BlockReference& Ref);
    // Opens a source file for reading (-1 with errno set when it cannot).
    int OpenSource(const std::string& path);
    size_t QueuedBlocks();

    TCriticalSection& DeviceLock;
    TMemoryStream* HeaderStream;
    const TImageProject* Project;
    std::deque<std::unique_ptr<CacheBlock>> Blocks;
    std::vector<std::unique_ptr<CacheBlock>> freeBlocks_;
    std::unique_ptr<CacheBlock> PartialBlock;

    mutable std::mutex textMutex_;
    std::string StatusText;
    std::string SourceName;

    // The folder of the last source opened, kept open for the next one.
    std::string folderPath_;
    int folderFd_ = -1;

    std::mutex sigMutex_;
    std::condition_variable sigCv_;
    uint64_t epoch_ = 0;
};

}  // namespace vorlane
