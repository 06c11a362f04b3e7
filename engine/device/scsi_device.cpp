/*
 * Keeps the module-level reply buffers and drive quirk flags, and runs the device object's command
 * path. ExecuteCommand stamps the selected address into a block and sends it through the loaded
 * transport. It then waits for the status byte to leave SS_PENDING, decodes sense on failure,
 * traces a failure while FailureTraced is clear, and withdraws a request that ran out of time. The
 * sense copied into LastSense on failure is what WaitUntilReady polls: ASC 04h keeps each of its
 * phases going, and the quirk flags set at drive selection add a slow first phase.
 */
#include "device/scsi_device.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "device/answers.h"
#include "device/byte_order.h"
#include "device/completion.h"
#include "device/operation_names.h"
#include "device/transport.h"

namespace vorlane {

namespace {

// Shared by every device object without a lock; only the two quirk flags are atomic.
alignas(16) uint8_t gTransferBuffer[kTransferBufferSize];
alignas(8) uint8_t gDiscInformation[56];
alignas(8) uint8_t gReadySense[40];
std::atomic<bool> gSlowReadyDrive{false};
std::atomic<bool> gImmediateClose{false};

// Operation codes whose failures are expected often enough not to be traced.
bool TraceExcluded(uint8_t op) {
    // A failure of any of these 17 codes gets no trace line.
    static constexpr uint8_t kExcluded[] = {0x00, 0x01, 0x04, 0x12, 0x1B, 0x1E, 0x23, 0x35, 0x43,
                                            0x46, 0x51, 0x52, 0x55, 0x5A, 0x5C, 0xB6, 0xBB};
    return std::find(std::begin(kExcluded), std::end(kExcluded), op) != std::end(kExcluded);
}

// The status byte is written by the transport, possibly from its own thread.
uint8_t LoadStatus(aspi::CommandBlock& b) {
    return std::atomic_ref<uint8_t>(b.Header.Status).load(std::memory_order_acquire);
}

}  // namespace

uint8_t* TransferBuffer() {
    return gTransferBuffer;
}
uint8_t* DiscInformation() {
    return gDiscInformation;
}
uint8_t* ReadySense() {
    return gReadySense;
}
bool SlowReadyDrive() {
    return gSlowReadyDrive;
}
bool ImmediateClose() {
    return gImmediateClose;
}
void SetSlowReadyDrive(bool Value) {
    gSlowReadyDrive = Value;
}
void SetImmediateClose(bool Value) {
    gImmediateClose = Value;
}

TSCSIDevice::TSCSIDevice(TObject* AOwner) : Owner(AOwner) {
    if (AspiLoaded()) {
        // The adapter inquiry must come first because it sets AdapterCount, which bounds
        // ScanDevices.
        HostAdapterInquiry(0);
        ScanDevices();
    }
}

TSCSIDevice::~TSCSIDevice() = default;

bool TSCSIDevice::InitializeAspi(bool PreferInternal, const std::string& LibraryPath) {
    bool ok = false;
    // An exception while loading counts as failure, and the transport notes are logged either way.
    try {
        ok = LoadAspiLayer(PreferInternal, LibraryPath);
    } catch (...) {
        ok = false;
    }
    for (auto& note : TakeTransportNotes()) LogMessage(note, 0);
    if (ok) {
        HostAdapterInquiry(0);
        ScanDevices();
    }
    return ok;
}

bool TSCSIDevice::ASPIInitialized() const {
    return AspiLoaded();
}

void TSCSIDevice::LogMessage(const std::string& Message, uint8_t mType) {
    if (OnDebugMessage) OnDebugMessage(this, Message, mType);
}

uint8_t TSCSIDevice::ExecuteCommand(aspi::CommandBlock& Block, int TimeoutMs) {
    LastError.clear();
    TargetBusy = false;
    std::memset(LastSense, 0, sizeof(LastSense));
    // LastError, TargetBusy and LastSense are cleared even for a command that cannot be sent.
    if (!ASPIInitialized() || HaId == kNoDevice) return kNotSent;

    int event = -1;
    if (Block.Header.Flags & aspi::SRB_EVENT_NOTIFY) event = ThreadCompletionEvent();
    Block.PostProc = event >= 0 ? static_cast<uint64_t>(event) : 0;

    Block.Header.Command = aspi::SC_EXEC_SCSI_CMD;
    Block.Header.HaId = HaId;
    Block.Target = Target;
    Block.Lun = Lun;
    Block.SenseLen = 24;
    // The LUN goes into the top three bits of CDB byte 1 and the low five bits are kept, so LUN 1
    // with 02h gives 22h.
    Block.CDB[1] = static_cast<uint8_t>(((Lun & 7) << 5) | (Block.CDB[1] & 0x1F));

    // E.g. a 5000 ms timeout waits 10000 ms.
    const int limit = std::max(TimeoutMs, 10000);
    SendAspiCommand(&Block);

    // Only a block that asks for notification is waited on. Otherwise the status the send left
    // stands as it is.
    if ((Block.Header.Flags & aspi::SRB_EVENT_NOTIFY) && LoadStatus(Block) == aspi::SS_PENDING) {
        using Clock = std::chrono::steady_clock;
        auto deadline = Clock::now() + std::chrono::milliseconds(limit);
        while (LoadStatus(Block) == aspi::SS_PENDING) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0) break;
            if (event >= 0)
                WaitCompletion(event, static_cast<int>(left));  // a stale signal just loops
            else
                SleepMs(static_cast<int>(std::min<long long>(left, 2)));
        }
    }

    uint8_t status = LoadStatus(Block);
    // A block still pending after the wait does not count as failed, so its sense is not decoded.
    bool failed = status != aspi::SS_PENDING && status != aspi::SS_COMP;
    if (failed) SenseMessage(Block);

    if (!FailureTraced) {
        FailureTraced = true;
        bool notReadyLongWrite = Block.SenseArea[12] == 0x04 && Block.SenseArea[13] == 0x08;
        if (failed && !TraceExcluded(Block.CDB[0]) && !notReadyLongWrite) TraceFailure(Block);
    }

    // Afterwards the block reads as failed with host adapter status 09h, the code StatusText words
    // as COMMAND TIMEOUT. LastError stays empty.
    if (status == aspi::SS_PENDING) {
        // Out of time: withdraw the request before the block leaves our hands.
        aspi::AbortRecord abort{};
        abort.Header.Command = aspi::SC_ABORT_SRB;
        abort.Header.HaId = HaId;
        abort.Request = reinterpret_cast<uintptr_t>(&Block);
        AbortRequest = abort;
        SendAspiCommand(&abort);
        Block.Header.Status = aspi::SS_ERR;
        Block.HaStat = 0x09;
    }

    if (Block.BufPointer % 4 != 0)
        LogMessage("aaaa" + std::to_string(static_cast<int64_t>(Block.BufPointer)), 0);
    return 1;
}

void TSCSIDevice::TraceFailure(const aspi::CommandBlock& Block) {
    const uint8_t status = Block.Header.Status;
    std::string a =
        fmt::format("{}:{:X}:{} <{:02X}> [{:05X}]", HaId, Target, Lun, status, Block.BufLen);
    std::string b = fmt::format("({:02X}) {{{:02X}|{:02X}}} - ", Block.CDB[0], Block.Header.Flags,
                                Block.CDBLen) +
                    a + " ";
    for (int i = 1; i < 16; ++i) b += fmt::format("{:02X} ", Block.CDB[i]);
    std::string c = OperationNames()[Block.CDB[0]] + " " + b + " |";
    const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(Block.BufPointer));
    if (Block.BufLen > 0 && data) {
        // At most 257 data bytes are dumped, indexes 0..256.
        uint32_t last = std::min<uint32_t>(256, Block.BufLen - 1);
        for (uint32_t j = 0; j <= last; ++j) c += fmt::format("{:02X} ", data[j]);
    }
    const uint8_t* s = Block.SenseArea;
    LogMessage(fmt::format("<<< {}= {:02X} {:02X} {:02X} {:02X} ASC:{:02X},ASQ:{:02X} {}", c,
                           Block.HaStat, Block.TargStat, s[0], s[2], s[12], s[13], LastError),
               0);
}

bool TSCSIDevice::RefreshDiscInformation() {
    // Zeroed first, so a failed read leaves zeros rather than the previous disc's data.
    std::memset(gDiscInformation, 0, sizeof(gDiscInformation));
    DiscInfoAnswer = {};
    if (!ReadDiscInformation(gDiscInformation, sizeof(gDiscInformation))) return false;
    const auto parsed = answers::ParseDiscInformation(gDiscInformation, LastTransferred);
    if (!parsed) {
        std::memset(gDiscInformation, 0, sizeof(gDiscInformation));
        return UnreadableAnswer("READ DISC INFORMATION");
    }
    DiscInfoAnswer = *parsed;
    // Done only after parsing, which reads the reply in the drive's byte order.
    BigToHost16(gDiscInformation);
    return true;
}

bool TSCSIDevice::WaitUntilReady(int TotalMs, int StepMs) {
    int remaining = TotalMs;
    uint8_t* rs = gReadySense;
    std::memset(rs, 0, 40);
    // Each command clears LastSense and only a failure refills it, so asc() is 04h only while the
    // last command failed with that code.
    auto asc = [this] { return LastSense[12]; };

    // E.g. TotalMs 3000 allows at most two 1.5 s rounds of TEST UNIT READY. Running out here ends
    // only this phase, and the next phase's first debit then returns false.
    if (LongReadyWait || SlowReadyDrive()) {
        do {
            SleepMs(1500);
            remaining -= 1500;
            if (remaining < 0) break;
            TestUnitReady(5000);
        } while (asc() == 0x04);
    }

    // Setting rs[12] to 04h skips the quick exit below, so REQUEST SENSE polling decides.
    if (ReadyWaitDiscType() == 6) {
        rs[12] = 0x04;
    } else {
        do {
            SleepMs(StepMs);
            RefreshDiscInformation();
            remaining -= StepMs;
            if (remaining < 0) return false;
        } while (asc() == 0x04);
    }

    if (TestUnitReady(5000) && rs[12] == 0) return true;
    do {
        SleepMs(StepMs);
        remaining -= StepMs;
        if (remaining < 0) return false;
        TestUnitReady(5000);
    } while (asc() == 0x04);

    do {
        std::memset(rs, 0, 40);
        RequestSense(rs, 40);
        remaining -= StepMs;
        if (remaining < 0) return false;
        // A first byte of F0h counts as not ready. The budget is debited every round, but only
        // rounds with 04h sleep.
        if (rs[0] == 0xF0) rs[12] = 0x04;
        if (rs[12] == 0x04) SleepMs(StepMs);
    } while (rs[12] != 0);
    return true;
}

}  // namespace vorlane
