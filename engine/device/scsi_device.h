// The device object of the selected CD/DVD drive: its address, what is known
// about it, the last error, the device list, and the one operation through
// which every SCSI command is sent (ExecuteCommand), with one wrapper per
// command and the drive enumeration and capabilities.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/answers.h"
#include "device/aspi_records.h"
#include "platform/thread.h"
#include "platform/types.h"

namespace vorlane {

using TOnDebugMsg = std::function<void(TObject* Sender, const std::string& Message, uint8_t mType)>;
using TDeviceChangedEvent = std::function<void(TObject* Sender)>;

// Address bytes of "no drive selected".
inline constexpr uint8_t kNoDevice = 254;
// Value ExecuteCommand returns when a command cannot be sent at all.
inline constexpr uint8_t kNotSent = 0xE2;

// Capability bits (Capabilities).
inline constexpr uint32_t capCdRRead = 0x00000001;
inline constexpr uint32_t capCdRwRead = 0x00000002;
inline constexpr uint32_t capMethod2 = 0x00000004;
inline constexpr uint32_t capDvdRomRead = 0x00000008;
inline constexpr uint32_t capDvdRRead = 0x00000010 | 0x00000020;
inline constexpr uint32_t capDvdRamRead = 0x00000040;
inline constexpr uint32_t capDvdPlusRwRead = 0x00000080 | 0x00000100;
inline constexpr uint32_t capCdRWrite = 0x00000200;
inline constexpr uint32_t capCdRwWrite = 0x00000400;
inline constexpr uint32_t capTestWrite = 0x00000800;
inline constexpr uint32_t capDvdRWrite = 0x00001000 | 0x00002000;
inline constexpr uint32_t capDvdRamWrite = 0x00004000;
inline constexpr uint32_t capDvdPlusRwWrite = 0x00008000 | 0x00010000;
inline constexpr uint32_t capUnderrunFree = 0x00040000;
inline constexpr uint32_t capDvdPlusRRead = 0x00100000;   // GET CONFIGURATION feature 002Bh
inline constexpr uint32_t capDvdPlusRWrite = 0x00200000;  // ... with its Write bit

// WriteModes bits.
inline constexpr uint8_t wmRaw = 0x01;
inline constexpr uint8_t wmSessionAtOnce = 0x02;
inline constexpr uint8_t wmTrackAtOnce = 0x04;

// Model quirks decided from the INQUIRY vendor and product texts.
struct ModelQuirks {
    bool UnderrunModel = false;
    bool LinkSizeQuirk = false;
    bool SlowReadyDrive = false;
    bool ImmediateClose = false;
    bool LongReadyWait = false;
};
// InquiryData: at least 32 bytes of standard INQUIRY data.
ModelQuirks DecideModelQuirks(const uint8_t* InquiryData);

// Module-level buffers and quirk flags shared by every device object.
inline constexpr size_t kTransferBufferSize = 65536;
uint8_t* TransferBuffer();   // 64 KB: MODE SENSE/SELECT, zero write source
uint8_t* DiscInformation();  // 56 bytes: last READ DISC INFORMATION reply
uint8_t* ReadySense();       // 40 bytes: REQUEST SENSE of the ready polling
bool SlowReadyDrive();       // quirk of the selected drive
bool ImmediateClose();       // quirk of the selected drive
void SetSlowReadyDrive(bool Value);
void SetImmediateClose(bool Value);

class TSCSIDevice : public TObject {
  public:
    explicit TSCSIDevice(TObject* AOwner = nullptr);
    ~TSCSIDevice() override;
    TSCSIDevice(const TSCSIDevice&) = delete;
    TSCSIDevice& operator=(const TSCSIDevice&) = delete;

    // --- Transport and command execution ---
    // Loads the transport and scans the drives; true when a transport is ready.
    bool InitializeAspi(bool PreferInternal, const std::string& LibraryPath);
    bool ASPIInitialized() const;
    // Sends one command and waits for it: 1, or 0xE2 when it cannot be sent.
    // Success is the block's status byte 01h.
    virtual uint8_t ExecuteCommand(aspi::CommandBlock& Block, int TimeoutMs);
    // Polls until the drive is ready and no long operation runs.
    bool WaitUntilReady(int TotalMs, int StepMs);
    // Debug channel: raises OnDebugMessage when assigned, nothing otherwise.
    void LogMessage(const std::string& Message, uint8_t mType);
    // Progress (0..100) of a running erase; 0 here, the burner supplies it.
    virtual int EraseProgress() { return 0; }
    // READ DISC INFORMATION (56 bytes) into DiscInformation(), its length word
    // turned to host order. The burner may refine it.
    virtual bool RefreshDiscInformation();

    void EnterDeviceLock() { DeviceLock.Enter(); }
    void LeaveDeviceLock() { DeviceLock.Leave(); }

    // --- Sense decoding ---
    std::string StatusMessage(uint8_t Status, uint8_t HaStat, uint8_t TargStat);
    void SenseMessage(aspi::CommandBlock& Block);
    void SenseCodeMessage(aspi::CommandBlock& Block);

    // --- Command wrappers (true when the status byte is 01h) ---
    bool TestUnitReady(int TimeoutMs);
    bool RezeroUnit();
    bool RequestSense(void* Buffer, uint8_t Length);
    bool FormatUnit(uint8_t Byte1, const void* Data, uint32_t Length);
    bool Inquiry();
    bool StartStopUnit(bool Eject);
    bool PreventAllowMediumRemoval(bool Allow);
    bool ReadFormatCapacities(uint32_t& Blocks, uint32_t& BlockLength);
    bool ReadCapacity(uint32_t& LastLba, uint32_t& BlockLength);
    bool Read10(uint32_t Lba, uint16_t Blocks, void* Buffer, uint32_t Length);
    // True when the status is 01h or 00h.
    bool Write10(uint32_t Lba, uint16_t Blocks, const void* Buffer, uint32_t Length, uint8_t Flags);
    bool SynchronizeCache(int TimeoutMs, bool Immed);
    // Length above 255 is refused before anything is sent (LastError says so).
    bool ReadTocPmaAtip(uint8_t Format, void* Buffer, uint32_t Length, uint8_t Track, bool Msf,
                        uint8_t Control);
    bool GetConfiguration(uint8_t Rt, uint16_t StartFeature, void* Buffer, uint32_t Length);
    bool ReadDiscInformation(void* Buffer, uint32_t Length);
    bool ReadTrackInformation(uint32_t Track);
    bool ReserveTrack(uint32_t Size);
    bool SendOpcInformation();
    bool ModeSelect10(const void* Data, uint32_t Length);
    bool ModeSense10(uint8_t PageCode, void* Buffer, uint32_t ClearLen, uint32_t Length,
                     bool DefaultValues);
    bool CloseTrackSession(bool CloseTrack, bool Immed, bool Special);
    bool CloseTrackSessionRaw(bool Immed, uint8_t Function, uint8_t B3, uint8_t B4, uint8_t B5);
    bool ReadBufferCapacity(uint32_t& BufferLength, uint32_t& BlankLength);
    bool SendCueSheet(const void* Data, uint32_t Length);
    bool SetStreaming(const void* Data, uint16_t Length);
    // Speeds in kB/s; 0 asks for the maximum.
    bool SetCdSpeed(uint16_t ReadKBs, uint16_t WriteKBs);
    bool SendDvdStructure(uint8_t Format, const void* Data, uint16_t Length);
    bool SendDvdTimestamp(TDateTime DateTime);

    // --- Enumeration, identification, capabilities ---
    void HostAdapterInquiry(uint8_t AdapterId);
    void ScanDevices();
    // Device node of the current address (e.g. "/dev/sr0"); empty when unknown.
    std::string GetDriveLetter();
    // Selects the drive of a device-list line and learns what it can do. With
    // SelectForReading set, only what a reading operation needs is asked:
    // the current values of the capabilities page, no write-mode probes, no
    // default values, no vendor page and no DVD write features.
    void SelectDevice(const std::string& Line);
    // Claims the selected drive against other processes (drive_claim.h); an
    // exclusive claim then learns the write modes that the selection left
    // unprobed because another process held the drive.
    bool TakeDriveClaim(class DriveClaim& Claim, bool Exclusive, std::string* Error);
    void IdentifyDevice();
    bool ReadCapabilities();
    // Bytes one command may transfer on the selected drive's adapter, as its
    // host adapter inquiry tells (ASPI's maximum transfer length), within
    // 64 KB .. 1 MB; 64 KB when the adapter tells nothing.
    uint32_t MaxTransferLength();
    bool HasVendorPage30();
    uint16_t GetMaxWriteSpeed();
    uint16_t GetMaxReadSpeed();
    uint16_t GetCurrentWriteSpeed();
    void SetWriteSpeed(uint16_t Value);
    uint16_t GetWriteSpeed() const { return FWriteSpeed; }
    void ProbeWriteModes();
    bool TestWriteMode(int Kind);

    // --- Fields --- (reply buffers are aligned: the transport reports misaligned ones)
    uint8_t HaId = kNoDevice, Target = kNoDevice, Lun = kNoDevice;
    int8_t AdapterCount = 0;
    alignas(8) uint8_t CapabilityPage[516] = {};
    alignas(8) uint8_t WriteParamsPage[54] = {};
    bool UnderrunProtection = false;
    bool TestWrite = false;
    std::string LastError;
    std::string DeviceName;
    uint8_t DeviceType = 0x7F;
    std::string DeviceIdent;
    alignas(8) uint8_t InquiryData[131] = {};
    bool DoDebug = false;
    uint32_t Capabilities = 0;
    std::vector<std::string> DeviceList;
    bool TargetBusy = false;
    TDeviceChangedEvent OnDeviceChange;
    aspi::HostAdapterInquiryRecord HostAdapterRequest{};
    aspi::AbortRecord AbortRequest{};
    alignas(8) uint8_t TrackInfo[40] = {};
    alignas(8) uint8_t AtipReply[26] = {};
    uint16_t DeviceMaxWriteSpeed = 0;
    uint16_t DeviceMaxReadSpeed = 0;
    uint32_t DeviceBufferSize = 0;
    uint32_t DeviceFreeBufferSize = 0;
    bool FinalizeDisc = false;
    bool Erasing = false;
    alignas(8) uint8_t LastSense[aspi::kSenseAreaSize] = {};
    TOnDebugMsg OnDebugMessage;
    uint8_t WriteModes = 0;
    bool SelectForReading = false;
    uint16_t ReadSpeed = 0;
    TCriticalSection DeviceLock;
    bool LongReadyWait = false;
    bool UnderrunModel = false;
    bool LinkSizeQuirk = false;
    bool FailureTraced = false;
    // Bytes the last successful command moved: the asked length less the
    // residual the adapter reported (the asked length when it reports none).
    uint32_t LastTransferred = 0;
    // The fields of the last READ DISC INFORMATION that RefreshDiscInformation
    // could read; all zero after one it could not.
    answers::DiscInfo DiscInfoAnswer;

  protected:
    // Disc type of the operation in progress (6: DVD-RAM, which skips the
    // disc-information polling of WaitUntilReady). The burner supplies it.
    virtual uint16_t ReadyWaitDiscType() const { return 0; }

    TObject* Owner = nullptr;
    uint16_t FWriteSpeed = 0;

  private:
    // Clears a block, fills it and runs it; the block's status byte.
    uint8_t Send(const uint8_t* Cdb, uint8_t CdbLen, uint8_t Flags, const void* Buffer,
                 uint32_t Length, int TimeoutMs, bool* Sent = nullptr);
    void TraceFailure(const aspi::CommandBlock& Block);
    // Whether Opcode is a question only recorders answer (READ TRACK
    // INFORMATION, READ FORMAT CAPACITIES) and the drive, taken for reading,
    // records nothing: such a drive is not asked.
    bool RecorderQuestion(uint8_t Opcode) const;
    bool UnreadableAnswer(const char* what);
    void Deselect();
    void AddPageCapabilities(const uint8_t* Page);
    void AddFeatureCapabilities();
    // Operation codes the selected drive refused as unknown (ILLEGAL REQUEST,
    // INVALID COMMAND OPERATION CODE): they fail at once with the same sense
    // until another address is used, since each refusal costs the kernel's
    // error handling.
    std::bitset<256> refused_;
    uint32_t refusedAddress_ = 0xFFFFFFFFu;
    bool residualReported_ = false;
    std::string refusedError_;
    alignas(8) uint8_t refusedSense_[aspi::kSenseAreaSize] = {};
    alignas(8) uint8_t CapBuffer_[256] = {};
    alignas(8) uint8_t CfgBuffer_[114] = {};
};

}  // namespace vorlane
