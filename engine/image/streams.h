// 64-bit file streams.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace vorlane {

class TStreamEx {
  public:
    virtual ~TStreamEx() = default;
    virtual void SetSize(int64_t NewSize) { (void)NewSize; }
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    // Origin 0: from the beginning, 1: from the current position, 2: from the end.
    virtual int64_t Seek(int64_t Offset, uint16_t Origin) = 0;
    int64_t GetSize();
};

class THandleStreamEx : public TStreamEx {
  public:
    explicit THandleStreamEx(int handle) : FHandle(handle) {}
    void SetSize(int64_t NewSize) override;
    // Both return 0 when the system reports a failure. Read keeps reading
    // until Count bytes or the end of the file; Write until all is written.
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, uint16_t Origin) override;
    int Handle() const { return FHandle; }
    // errno of the last failed call, 0 when none failed.
    int LastErrno() const { return lastErrno_; }

  protected:
    int FHandle;
    int lastErrno_ = 0;
};

inline constexpr uint16_t fmCreate = 0xFFFF;
inline constexpr uint16_t fmOpenReadShared = 0x40;  // read only, others may read and write

class TFileStreamEx : public THandleStreamEx {
  public:
    // fmCreate creates or truncates the file; any other mode opens it read only.
    // Throws std::system_error when the file cannot be opened.
    TFileStreamEx(const std::string& FileName, uint16_t Mode);
    // Takes over a handle that is already open (closed with the stream).
    explicit TFileStreamEx(int handle) : THandleStreamEx(handle) {}
    TFileStreamEx(TFileStreamEx&& other) noexcept : THandleStreamEx(other.FHandle) {
        other.FHandle = -1;
    }
    ~TFileStreamEx() override;
    // Closes the handle and reports whether everything reached the file.
    bool Close();
};

}  // namespace vorlane
