/*
 * Wraps POSIX descriptors as 64-bit streams: the handle stream loops read and write until the
 * count is met, and the file stream opens, owns and closes its descriptor. Failures store errno in
 * lastErrno_ instead of throwing, except in SetSize and the opening constructor.
 */
#include "image/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vorlane {

int64_t TStreamEx::GetSize() {
    // Saves the position, seeks to the end for the size, then restores the position.
    int64_t pos = Seek(0, 1);
    int64_t end = Seek(0, 2);
    Seek(pos, 0);
    return end;
}

void THandleStreamEx::SetSize(int64_t NewSize) {
    // The position is moved to NewSize first, so later writes continue from the new end.
    Seek(NewSize, 0);
    if (::ftruncate(FHandle, NewSize) != 0)
        throw std::system_error(errno, std::generic_category(), "SetSize");
}

int32_t THandleStreamEx::Read(void* Buffer, int32_t Count) {
    auto* p = static_cast<char*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        // A short read is continued from the next byte, and EINTR restarts the same call.
        ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(Count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            lastErrno_ = errno;
            return 0;
        }
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t THandleStreamEx::Write(const void* Buffer, int32_t Count) {
    auto* p = static_cast<const char*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(Count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            lastErrno_ = errno;
            return done;
        }
        // A write of zero bytes is treated as a full device, so the loop cannot spin.
        if (n == 0) {
            lastErrno_ = ENOSPC;
            return done;
        }
        done += static_cast<int32_t>(n);
    }
    return done;
}

int64_t THandleStreamEx::Seek(int64_t Offset, uint16_t Origin) {
    int whence = Origin == 0 ? SEEK_SET : Origin == 1 ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FHandle, Offset, whence);
    if (r < 0) lastErrno_ = errno;
    return r;
}

TFileStreamEx::TFileStreamEx(const std::string& FileName, uint16_t Mode) : THandleStreamEx(-1) {
    if (Mode == fmCreate)
        FHandle = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    else
        FHandle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (FHandle < 0) throw std::system_error(errno, std::generic_category(), FileName);
}

TFileStreamEx::~TFileStreamEx() {
    Close();
}

bool TFileStreamEx::Close() {
    if (FHandle < 0) return true;
    int r = ::close(FHandle);
    FHandle = -1;
    if (r != 0) lastErrno_ = errno;
    return r == 0;
}

}  // namespace vorlane
