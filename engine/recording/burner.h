// The burner component: the device object of the selected drive, the owner of
// the project, the holder of every recording option and the source of the
// recording events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "device/scsi_device.h"
#include "image/project.h"

namespace vorlane {

class TCacheThread;
class TThWrite;

using TWriteDoneEvent = std::function<void(TObject* Sender, const std::string& Error)>;

class TOmbraBurner : public TSCSIDevice, public TImageProject {
public:
    explicit TOmbraBurner(TObject* AOwner = nullptr);
    ~TOmbraBurner() override;

    void SetCacheSize(int32_t Value);
    int32_t GetCacheSize() const { return CacheSize; }
    void SetVersion(const std::string&) {}
    std::string GetVersion() const { return "1.21"; }
    int64_t GetImageSectors() const;
    void AbortOperation();

    // Writes the project into an image file. The threaded variant returns -1
    // and reports the outcome through OnWriteDone; the synchronous one
    // returns 1 (0 after a failure, also reported through OnWriteDone).
    int32_t WriteImageFile(const std::string& FileName, bool Synchronous);
    bool StartWriter(bool ToFile);
    void NotifyWriteDone();

    // Waits (running main-thread calls meanwhile) until the running write
    // operation has reported its end. True when it ended within timeoutMs.
    bool WaitForOperation(int timeoutMs);
    bool OperationRunning() const { return operationRunning_; }

    // Published properties.
    bool FinalizeTrack = true;
    bool PerformOPC = false;
    std::string ISOFileName;
    bool WritePostGap = true;
    TWriteDoneEvent OnWriteDone;
    TNotifyEvent OnFinalizingTrack;

    // Progress and state read by the application.
    std::atomic<int64_t> BytesWritten{0};
    std::string GetCurrentFile() const;
    void SetCurrentFile(const std::string& name);
    std::string WriteDoneText;

protected:
    void ProjectLog(const std::string& Message, uint8_t mType) override;

private:
    friend class TThWrite;
    int32_t CacheSize = 4194304;
    mutable std::mutex textMutex_;
    std::string CurrentFile;
    std::atomic<bool> operationRunning_{false};
    int32_t WriteImageFileSynchronous(const std::string& FileName);
    void WriteFilesToImage(class TFileStreamEx& image);
};

// What exists once per process: the workers of the operation in progress.
struct ActiveOperation {
    TOmbraBurner* Burner = nullptr;
    TCacheThread* CacheThread = nullptr;  // owned by CacheOwner; kept after its thread ends
    std::unique_ptr<TCacheThread> CacheOwner;
    TThWrite* Writer = nullptr;
    std::atomic<bool> AbortRequested{false};
    uint16_t CurrentDiscType = 0;
};
ActiveOperation& Active();

uint16_t SwapBytes16(uint16_t Value);

}  // namespace vorlane
