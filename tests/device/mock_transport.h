// A transport that records every request it is given and answers command-2
// requests through a handler the test sets. Installed as the active
// transport with InstallAspiEntryPoints.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "device/aspi_records.h"
#include "device/scsi_device.h"
#include "device/transport.h"

namespace vorlane::test {

struct SentCommand {
    aspi::CommandBlock block;      // as the transport received it
    std::vector<uint8_t> dataOut;  // the data buffer at send time (data-out commands)
};

struct MockTransport {
    std::vector<SentCommand> sent;
    std::vector<aspi::AbortRecord> aborts;
    // Answers a command-2 request: fill data and sense, return the status.
    // Default: every command succeeds.
    std::function<uint8_t(aspi::CommandBlock& block, uint8_t* data)> handler;
    uint8_t adapters = 1;
    uint8_t haInquiryStatus = aspi::SS_COMP;
    bool signalEvents = true;
    // The adapter reports residuals, and a command moves at most this many bytes.
    bool residuals = false;
    uint32_t moved = UINT32_MAX;

    static MockTransport& Get() {
        static MockTransport m;
        return m;
    }

    static uint32_t SupportInfo() { return (uint32_t(aspi::SS_COMP) << 8) | Get().adapters; }

    static uint32_t Send(void* request) {
        MockTransport& m = Get();
        auto* h = static_cast<aspi::RequestHeader*>(request);
        switch (h->Command) {
            case aspi::SC_HA_INQUIRY: {
                auto* r = static_cast<aspi::HostAdapterInquiryRecord*>(request);
                r->HaCount = m.adapters;
                std::memcpy(r->ManagerId, "MOCK ASPI", 9);
                std::memcpy(r->Identifier, "  MOCK HA  ", 11);
                r->Unique[2] = m.residuals ? aspi::HA_RESIDUAL_SUPPORTED : 0;
                h->Status = m.haInquiryStatus;
                return h->Status;
            }
            case aspi::SC_EXEC_SCSI_CMD: {
                auto* b = static_cast<aspi::CommandBlock*>(request);
                auto* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(b->BufPointer));
                SentCommand s{*b, {}};
                if ((b->Header.Flags & aspi::SRB_DIR_OUT) && data)
                    s.dataOut.assign(data, data + b->BufLen);
                m.sent.push_back(s);
                uint8_t status = m.handler ? m.handler(*b, data) : aspi::SS_COMP;
                if (h->Flags & aspi::SRB_ENABLE_RESIDUAL_COUNT)
                    b->BufLen -= std::min(m.moved, b->BufLen);
                h->Status = status;
                if (status != aspi::SS_PENDING && m.signalEvents &&
                    (h->Flags & aspi::SRB_EVENT_NOTIFY) && b->PostProc) {
                    uint64_t one = 1;
                    [[maybe_unused]] auto n = ::write(static_cast<int>(b->PostProc), &one, 8);
                }
                return status;
            }
            case aspi::SC_ABORT_SRB:
                m.aborts.push_back(*static_cast<aspi::AbortRecord*>(request));
                h->Status = aspi::SS_COMP;
                return h->Status;
            default:
                h->Status = aspi::SS_INVALID_CMD;
                return h->Status;
        }
    }

    static void Install() {
        Reset();
        InstallAspiEntryPoints("MOCKASPI", &SupportInfo, &Send);
    }
    static void Reset() {
        MockTransport& m = Get();
        m.sent.clear();
        m.aborts.clear();
        m.handler = nullptr;
        m.adapters = 1;
        m.haInquiryStatus = aspi::SS_COMP;
        m.signalEvents = true;
        m.residuals = false;
        m.moved = UINT32_MAX;
    }
    static void Uninstall() {
        Reset();
        InstallAspiEntryPoints("", nullptr, nullptr);
    }
};

// Fixed-format sense data with the given key, ASC and ASCQ.
inline void PutSense(aspi::CommandBlock& b, uint8_t key, uint8_t asc, uint8_t ascq) {
    std::memset(b.SenseArea, 0, sizeof(b.SenseArea));
    b.SenseArea[0] = 0x70;
    b.SenseArea[2] = key;
    b.SenseArea[7] = 0x0A;
    b.SenseArea[12] = asc;
    b.SenseArea[13] = ascq;
    b.TargStat = 0x02;
}

// Keeps the transport's handler and records out of the scan a device object
// makes when it is created while a transport is loaded.
struct QuietScan {
    QuietScan() : saved(std::move(MockTransport::Get().handler)) {
        MockTransport::Get().handler = nullptr;
    }
    void Done() {
        MockTransport::Get().handler = std::move(saved);
        MockTransport::Get().sent.clear();
    }
    std::function<uint8_t(aspi::CommandBlock&, uint8_t*)> saved;
};

// A device object whose time limits are recorded and whose drive is selected
// at 0:0:0; what its creation sent is forgotten.
class RecordingDevice : private QuietScan, public TSCSIDevice {
  public:
    RecordingDevice() {
        Done();
        SelectAddress(0, 0, 0);
        FailureTraced = false;  // as if the scan had not used the one-shot trace
    }
    void SelectAddress(uint8_t ha, uint8_t target, uint8_t lun) {
        HaId = ha;
        Target = target;
        Lun = lun;
    }
    uint8_t ExecuteCommand(aspi::CommandBlock& Block, int TimeoutMs) override {
        timeouts.push_back(TimeoutMs);
        return TSCSIDevice::ExecuteCommand(Block, TimeoutMs);
    }
    std::vector<int> timeouts;
    std::vector<std::pair<std::string, int>> log;
    void CaptureLog() {
        OnDebugMessage = [this](TObject*, const std::string& m, uint8_t t) {
            log.emplace_back(m, t);
        };
    }
};

}  // namespace vorlane::test
