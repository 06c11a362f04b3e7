#include "recording/writer_thread.h"

#include <fmt/format.h>

#include <cstring>

#include "image/cache_thread.h"
#include "device/transport.h"
#include "image/streams.h"
#include "recording/burner.h"
#include "recording/messages.h"

namespace vorlane {

void TThWrite::Execute() {
    ActiveOperation& op = Active();
    TOmbraBurner* burner = op.Burner;
    TCacheThread* cache = op.CacheThread;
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
            file = std::make_unique<TFileStreamEx>(burner->ISOFileName, fmCreate);
        } catch (const std::system_error&) {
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
        {
            std::lock_guard lk(burner->DeviceLock);
            n = cache->GetBlock(Buffer.data());
        }
        if (ToFile || !cache->ImageFileName.empty()) {
            burner->SessionStart = 0;
        } else if (n > 0) {
            std::string e = Disc->FirstBlock(Buffer.data(), n);
            if (!e.empty()) {
                fail(e);
                n = 0;
            }
        }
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
                    int32_t w = file->Write(Buffer.data(), n);
                    if (w != n) {
                        int e = file->LastErrno() ? file->LastErrno() : ENOSPC;
                        fail(fmt::format(msg::kFileWriteError, burner->ISOFileName, std::strerror(e)));
                        break;
                    }
                } else {
                    std::string e = Disc->WriteBlock(Buffer.data(), n, offset);
                    if (!e.empty()) {
                        fail(e);
                        break;
                    }
                }
                offset += n / 2048;
            }
            // Next block.
            if (op.AbortRequested) {
                fail(msg::kAborted);
                break;
            }
            {
                std::lock_guard lk(burner->DeviceLock);
                n = cache->GetBlock(Buffer.data());
            }
            if (!cache->GetStatusText().empty()) {
                error = cache->GetStatusText();
                break;
            }
            if (n == -1) cache->WaitForBlock(1);
        }
    }

    // Close the target.
    if (ToFile && file) {
        if (!file->Close() && error.empty())
            fail(fmt::format(msg::kFileWriteError, burner->ISOFileName, std::strerror(file->LastErrno())));
    } else if (!ToFile && Disc) {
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
    burner->operationRunning_ = false;
}

}  // namespace vorlane
