// The burner component: the device object of the selected drive, the owner of
// the project, the holder of every recording option and the source of the
// recording events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device/answers.h"
#include "device/scsi_device.h"
#include "image/project.h"
#include "image/sector_reader.h"

namespace vorlane {

class TCacheThread;
class TThWrite;

using TWriteDoneEvent = std::function<void(TObject* Sender, const std::string& Error)>;
using TEraseDoneEvent = std::function<void(TObject* Sender, bool WithError)>;

// Summary of the disc in the drive.
struct TDisc {
    uint8_t Ready = 0;
    uint32_t Capacity = 0;
    uint32_t RecordedSize = 0;
    uint32_t BlockLength = 0;
    uint8_t FirstSession = 0;
    uint8_t LastSession = 0;
    uint8_t LastSessionState = 0;  // 0 empty, 1 incomplete, 2 reserved/damaged, 3 complete
    uint8_t DiscStatus = 0;        // 0 empty, 1 appendable, 2 complete, 3 other
    uint16_t Profile = 0;
    std::string ProfileName;
    uint8_t Erasable = 0;
};

// Disc types derived from the drive's current profile.
enum DiscTypes : uint16_t {
    dtUnknown = 0,
    dtCdRom = 1,
    dtCdR = 2,
    dtCdRw = 3,
    dtDvdRom = 4,
    dtDvdR = 5,
    dtDvdRam = 6,
    dtDvdRw = 7,
    dtDvdRwRestricted = 8,
    dtDvdRwSequential = 9,
    dtDvdPlusRw = 10,
    dtDvdPlusR = 11,
    dtDdCdRom = 12,
    dtDdCdR = 13,
    dtDdCdRw = 14,
};
extern const char* const DiscTypeNames[15];
inline bool IsCdType(uint16_t t) {
    return t < 4;
}
inline bool IsOverwritableType(uint16_t t) {
    return t == 6 || t == 8 || t == 9 || t == 10;
}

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

    // Disc recording, image recording, erasing.
    bool BurnProject();
    bool BurnImageFile(const std::string& FileName);
    bool EraseDisc(uint8_t BlankType);
    void NotifyEraseDone();
    int EraseProgress() override;

    // Disc state.
    uint8_t GetDiscType();
    void GetDiscInfo(TDisc& Disc);
    int GetDiscStatus();
    // Recorded sessions; -1 when the disc's state cannot be read.
    int GetSessionCount();
    // The sessions a new one continues: GetSessionCount, but none on
    // overwritable media without a volume; -1 when that cannot be told.
    int GetSessionsToContinue();
    bool IsDiscErasable();
    uint32_t GetNextWritableAddress();
    uint32_t GetFreeSectors();
    uint32_t GetDiscCapacity();
    uint32_t ReadVolumeSpaceSize();
    bool SetWriteParameters(bool TestWrite, bool UnderrunProtection, uint16_t DiscType);

    // Reading recorded sessions through the drive.
    using TImageProject::ExtractFile;
    using TImageProject::ImportSession;
    bool ImportSession(uint8_t SessionNumber, TDEntry* Into);
    int32_t ExtractFile(const TFEntry* Entry, const std::string& Destination,
                        std::string* Reason = nullptr);
    // The drive as a sector reader, for the extraction walks.
    SectorReader& ExtractReader();

    // Session start on the disc.
    bool GetSessionStartAddress();
    uint32_t FindVolumeSize();
    // Why the last layout for the disc found no address to start at; the
    // recording does not start then.
    std::string SessionStartProblem;

    // Track information fields of the last READ TRACK INFORMATION (host order).
    uint32_t TrackStartAddress() const;
    uint32_t TrackNextWritable() const;
    uint32_t TrackFreeBlocks() const;
    uint32_t TrackSize() const;
    uint32_t TrackLastRecorded() const;

    // Waits (running main-thread calls meanwhile) until the running write
    // operation has reported its end. True when it ended within timeoutMs.
    bool WaitForOperation(int timeoutMs);
    bool OperationRunning() const { return operationRunning_; }

    // Published properties.
    bool FinalizeTrack = true;
    bool PerformOPC = false;
    std::string ISOFileName;
    // A new, empty file the caller created and opened for writing: the next
    // image file written goes there (ISOFileName still names it in messages)
    // instead of into a file created anew, which would open it a second time
    // and truncate it. The writer takes it over and closes it; -1: none.
    int ImageFileHandle = -1;
    bool WritePostGap = true;
    TWriteDoneEvent OnWriteDone;
    TNotifyEvent OnFinalizingTrack;
    TEraseDoneEvent OnEraseDone;
    uint8_t BlankType = 0;
    TDisc Disc;
    uint8_t SectorBuffer[2048] = {};

    // Progress and state read by the application.
    std::atomic<int64_t> BytesWritten{0};
    std::string GetCurrentFile() const;
    void SetCurrentFile(const std::string& name);
    std::string WriteDoneText;

  protected:
    void ProjectLog(const std::string& Message, uint8_t mType) override;
    void LayoutDriveStep() override;
    uint16_t ReadyWaitDiscType() const override;

  private:
    friend class TThWrite;
    int32_t CacheSize = 4194304;
    mutable std::mutex textMutex_;
    std::unique_ptr<SectorReader> driveReader_;
    std::string CurrentFile;
    std::atomic<bool> operationRunning_{false};
    std::atomic<bool> eraseRunning_{false};  // the erase thread has not reported yet
    // True (and OnWriteDone told why) when the disc keeps an open track of an
    // interrupted recording: nothing may be written until it is repaired.
    bool OpenTrackRefused();
    int32_t WriteImageFileSynchronous(const std::string& FileName);
    // Creates the cache thread of a write and waits until it is ready; false
    // (after reporting through OnWriteDone) when it failed first.
    bool StartCache(int32_t blockSize, const std::string& imageFileName, bool byReference = false);
    // True (and OnWriteDone told why) when a test write was asked for that the
    // drive or the medium of the given disc type cannot simulate.
    bool TestWriteRefused(uint8_t type);
    // A boot image the boot catalogue cannot take (CheckBootImageFile) ends
    // the operation before it starts, with the reason through OnWriteDone.
    bool BootImageRefused();
    void SendCurrentWriteParameters(uint8_t discType);
    // Runs a query again while the drive answers routine sense (UNIT
    // ATTENTION, becoming ready); its result.
    bool Steady(const std::function<bool()>& query);
    bool SteadyDiscInformation();
    bool SteadyTrackInformation(uint32_t track);
    std::optional<answers::Atip> ReadAtip();
    friend class DiscWriter;
    friend class TEraseThread;
    void WriteFilesToImage(class TFileStreamEx& image);
};

// What exists once per process: the workers of the operation in progress.
struct ActiveOperation {
    TOmbraBurner* Burner = nullptr;
    TCacheThread* CacheThread = nullptr;  // owned by CacheOwner; kept after its thread ends
    std::unique_ptr<TCacheThread> CacheOwner;
    TThWrite* Writer = nullptr;
    class TEraseThread* EraseThread = nullptr;
    std::atomic<bool> AbortRequested{false};
    uint16_t CurrentDiscType = 0;
};
ActiveOperation& Active();

uint16_t SwapBytes16(uint16_t Value);

}  // namespace vorlane
