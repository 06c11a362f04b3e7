/*
 * The writer thread takes blocks from the active operation's cache thread and writes them either
 * into the image file or onto the disc through the DiscTarget steps. It stops when the cache
 * returns 0, when the cache reports a status text, when a write fails, or when an abort is
 * requested. A block that carries a source reference is copied from its source file rather than
 * from the buffer. Disc steps run in order: Prepare, FirstBlock, then WriteBlock for each block,
 * and FlushAndClose only when every block went out. Afterwards the cache status is handed to the
 * burner's write-done notification.
 */
#include "recording/writer_thread.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "device/transport.h"
#include "image/cache_thread.h"
#include "image/streams.h"
#include "recording/burner.h"
#include "recording/messages.h"

namespace vorlane {

namespace {

std::string WriteAll(TFileStreamEx& file, const uint8_t* p, int32_t n, const std::string& name) {
    // A short write with no errno is reported as ENOSPC, a full disk.
    if (file.Write(p, n) == n) return "";
    int e = file.LastErrno() ? file.LastErrno() : ENOSPC;
    return fmt::format(msg::kFileWriteError, name, std::strerror(e));
}

// Copies a block by reference into the image file: the file bytes inside the
// kernel where it can, then the zeros up to the block's end.
std::string CopyReference(TFileStreamEx& file, const BlockReference& ref, int32_t count,
                          const std::string& name) {
    const int in = ref.Source->Fd, out = file.Handle();
    loff_t offset = ref.Offset;
    int64_t left = ref.Bytes;
    bool kernelCopy = true;
    std::vector<uint8_t> buf;
    // copy_file_range advances offset itself. The errors listed mean the kernel cannot copy
    // between these descriptors, so the loop switches to pread without consuming any bytes.
    while (left > 0) {
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(in, &offset, out, nullptr, static_cast<size_t>(left), 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                          errno == EOPNOTSUPP || errno == EBADF || errno == EPERM)) {
                kernelCopy = false;
                continue;
            }
        } else {
            if (buf.empty()) buf.resize(1 << 20);
            // pread leaves the file position alone, so offset is advanced by hand, in reads of at
            // most 1 MiB.
            n = ::pread(in, buf.data(), static_cast<size_t>(std::min<int64_t>(left, 1 << 20)),
                        offset);
            if (n > 0) {
                std::string e = WriteAll(file, buf.data(), static_cast<int32_t>(n), name);
                if (!e.empty()) return e;
                offset += n;
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            // A failed copy may be the source or the target; name both.
            return fmt::format(msg::kFileWriteError, name, std::strerror(e)) + " (" +
                   ref.Source->Path + ")";
        }
        // Zero bytes before ref.Bytes are done means the source ends earlier than the reference
        // says.
        if (n == 0) return fmt::format(msg::kFileChanged, ref.Source->Path);  // the source shrank
        left -= n;
    }
    static const uint8_t zeros[2048] = {};
    // The rest of the block is zero padding: a count of 2048 with 500 source bytes writes 1548
    // zeros.
    return WriteAll(file, zeros, count - ref.Bytes, name);
}

}  // namespace

void TThWrite::Execute() {
    ActiveOperation& op = Active();
    TOmbraBurner* burner = op.Burner;
    TCacheThread* cache = op.CacheThread;
    // Both are reset so a new run does not inherit an abort or a byte count from an earlier one.
    op.AbortRequested = false;
    burner->BytesWritten = 0;

    std::unique_ptr<TFileStreamEx> file;
    std::string error;
    auto fail = [&](const std::string& text) {
        cache->SetStatusText(text);
        error = cache->GetStatusText();
    };

    if (ToFile) {
        try {
            // std::exchange leaves -1 in the burner, so the stream alone owns the handle from
            // here.
            if (burner->ImageFileHandle >= 0)
                file = std::make_unique<TFileStreamEx>(std::exchange(burner->ImageFileHandle, -1));
            else
                file = std::make_unique<TFileStreamEx>(burner->ISOFileName, fmCreate);
        } catch (const std::system_error&) {
            // fail stores the text in the cache and reads it back, so error always matches what
            // the cache reports.
            fail(fmt::format(msg::kCannotCreateFile, burner->ISOFileName));
        }
    } else if (!Disc) {
        fail(msg::kNoDiscTarget);
    } else {
        std::string e = Disc->Prepare();
        if (!e.empty()) fail(e);
    }

    bool dataComplete = false;
    if (error.empty()) {
        int64_t offset = 0;
        int32_t n;
        BlockReference ref;
        {
            std::lock_guard lk(burner->DeviceLock);
            n = cache->GetBlock(Buffer, ref);
        }
        // Writing to a file, or from an image file, puts the session start at sector 0.
        if (ToFile || !cache->ImageFileName.empty()) burner->SessionStart = 0;
        // The first block passes through FirstBlock before the loop. On failure n becomes 0, so
        // the loop ends at once with an error and dataComplete stays false.
        if (!ToFile && n > 0) {
            std::string e = Disc->FirstBlock(Buffer.data(), n);
            if (!e.empty()) {
                fail(e);
                n = 0;
            }
        }
        // BytesWritten is capped at the image size: 1000 sectors cap it at 2,048,000 bytes.
        const int64_t limit = burner->GetImageSectors() * 2048;
        for (;;) {
            if (n == 0) {
                dataComplete = error.empty() && cache->GetStatusText().empty();
                break;
            }
            if (n > 0) {
                if (!ToFile) Disc->AdjustBlockSize(n);
                burner->SetCurrentFile(cache->GetSourceName());
                int64_t written = burner->BytesWritten + n;
                burner->BytesWritten = std::min(written, limit);
                if (ToFile) {
                    std::string e = ref.Source
                                        ? CopyReference(*file, ref, n, burner->ISOFileName)
                                        : WriteAll(*file, Buffer.data(), n, burner->ISOFileName);
                    if (!e.empty()) {
                        fail(e);
                        break;
                    }
                } else {
                    std::string e = Disc->WriteBlock(Buffer.data(), n, offset);
                    if (!e.empty()) {
                        fail(e);
                        break;
                    }
                }
                // The disc offset counts 2048-byte sectors, so a 65536-byte block advances it by
                // 32.
                offset += n / 2048;
            }
            // Next block.
            if (op.AbortRequested) {
                fail(msg::kAborted);
                break;
            }
            {
                std::lock_guard lk(burner->DeviceLock);
                n = cache->GetBlock(Buffer, ref);
            }
            // Any status text set by the cache ends the loop as an error, even when a block was
            // returned.
            if (!cache->GetStatusText().empty()) {
                error = cache->GetStatusText();
                break;
            }
            // -1 means no block is ready yet. The thread waits, and the next pass skips the write
            // section because n is negative.
            if (n == -1) cache->WaitForBlock(1);
        }
    }

    // Close the target.
    if (ToFile && file) {
        // A failed close is reported only when no earlier error is already recorded.
        if (!file->Close() && error.empty())
            fail(fmt::format(msg::kFileWriteError, burner->ISOFileName,
                             std::strerror(file->LastErrno())));
    } else if (!ToFile && Disc) {
        // Only complete data is finalized with FlushAndClose. After an error or an abort the disc
        // is only flushed.
        if (dataComplete && error.empty()) {
            std::string e = Disc->FlushAndClose();
            if (!e.empty()) fail(e);
        } else {
            Disc->Flush();
        }
    }

    // Finish.
    std::string text;
    {
        std::lock_guard lk(burner->DeviceLock);
        burner->SetCurrentFile(cache->GetSourceName());
        text = cache->GetStatusText();
    }
    if (burner->OnWriteDone) {
        burner->WriteDoneText = text;
        Synchronize([burner] { burner->NotifyWriteDone(); });
    }
    SetCloseAfterCommand(true);
    burner->SetCurrentFile("");
    // The running flag is cleared last, after the notification and after the current file is
    // reset.
    burner->operationRunning_ = false;
}

}  // namespace vorlane
