// The ASPI plug-in: the two entry points over the virtual recorder. Requests of
// command 2 are queued and run on the plug-in's own worker thread; the caller
// sees status 00h until the request completes and is told through the eventfd
// in PostProc.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/aspi_plugin_support.h"
#include "vdrive/drive.h"
#include "vdrive/store.h"

namespace {

using namespace vorlane::aspi;
using vorlane::vdrive::CommandResult;
using vorlane::vdrive::VirtualDrive;

constexpr int kMaxDrives = 2;

class Plugin {
    friend uint32_t vorlane::aspi::DispatchRequest<Plugin>(void*, Plugin&);

  public:
    static Plugin& Instance() {
        static Plugin plugin;
        return plugin;
    }

    uint32_t Send(void* request);
    // The name the device list shows for the drive at this address; empty
    // when there is none.
    std::string DriveName(uint8_t ha, uint8_t target, uint8_t lun) {
        if (!Drive(ha, target, lun)) return {};
        return target == 0 ? "виртуальный привод"
                           : "виртуальный привод " + std::to_string(target + 1);
    }
    // The drive's folder, which every process using the same folder shares.
    std::string DriveKey(uint8_t ha, uint8_t target, uint8_t lun) const;

    ~Plugin() {
        {
            std::lock_guard<std::mutex> g(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

  private:
    Plugin() : dir_(vorlane::vdrive::DefaultStateDir()) {}

    VirtualDrive* Drive(uint8_t ha, uint8_t target, uint8_t lun);
    uint32_t HostAdapterInquiry(HostAdapterInquiryRecord* r);
    uint32_t DeviceType(DeviceTypeRecord* r);
    uint32_t Execute(CommandBlock* b);
    uint32_t Abort(AbortRecord* r);
    void Work();
    void Complete(CommandBlock* b, const CommandResult& r);

    std::string dir_;
    std::mutex drivesMu_;
    std::unique_ptr<VirtualDrive> drives_[kMaxDrives];

    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable done_;
    std::deque<CommandBlock*> queue_;
    std::vector<CommandBlock*> hung_;
    CommandBlock* current_ = nullptr;
    bool stop_ = false;
    std::thread worker_;
};

VirtualDrive* Plugin::Drive(uint8_t ha, uint8_t target, uint8_t lun) {
    if (ha != 0 || lun != 0 || target >= kMaxDrives) return nullptr;
    std::lock_guard<std::mutex> g(drivesMu_);
    if (!drives_[target]) {
        if (vorlane::vdrive::DriveDeclared(dir_, target)) {
            auto d =
                std::make_unique<VirtualDrive>(vorlane::vdrive::DriveDir(dir_, target), target);
            std::string error;
            if (d->Open(&error)) drives_[target] = std::move(d);
        }
    }
    return drives_[target].get();
}

uint32_t Plugin::HostAdapterInquiry(HostAdapterInquiryRecord* r) {
    r->HaCount = 1;
    if (r->Header.HaId != 0) {
        SetStatus(&r->Header.Status, SS_INVALID_HA);
        return SS_INVALID_HA;
    }
    r->HaScsiId = 7;
    CopyText(r->ManagerId, sizeof r->ManagerId, "ASPI for WIN32");
    CopyText(r->Identifier, sizeof r->Identifier, "VORLANE VDRIVE");
    std::memset(r->Unique, 0, sizeof r->Unique);
    r->Unique[2] = HA_RESIDUAL_SUPPORTED;
    r->Unique[3] = kMaxDrives;          // targets
    uint32_t maxTransfer = 0x00100000;  // bytes per request
    std::memcpy(r->Unique + 4, &maxTransfer, 4);
    SetStatus(&r->Header.Status, SS_COMP);
    return SS_COMP;
}

uint32_t Plugin::DeviceType(DeviceTypeRecord* r) {
    if (r->Header.HaId != 0) {
        SetStatus(&r->Header.Status, SS_INVALID_HA);
        return SS_INVALID_HA;
    }
    if (!Drive(r->Header.HaId, r->Target, r->Lun)) {
        r->DeviceType = 0x1F;
        SetStatus(&r->Header.Status, SS_NO_DEVICE);
        return SS_NO_DEVICE;
    }
    r->DeviceType = 0x05;
    SetStatus(&r->Header.Status, SS_COMP);
    return SS_COMP;
}

uint32_t Plugin::Execute(CommandBlock* b) {
    if (b->Header.HaId != 0) {
        SetStatus(&b->Header.Status, SS_INVALID_HA);
        return SS_INVALID_HA;
    }
    if (b->CDBLen == 0 || b->CDBLen > sizeof b->CDB || (b->BufLen && !b->BufPointer)) {
        SetStatus(&b->Header.Status, SS_INVALID_SRB);
        return SS_INVALID_SRB;
    }
    if (!Drive(b->Header.HaId, b->Target, b->Lun)) {
        SetStatus(&b->Header.Status, SS_NO_DEVICE);
        return SS_NO_DEVICE;
    }
    SetStatus(&b->Header.Status, SS_PENDING);
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
        queue_.push_back(b);
    }
    cv_.notify_all();
    return SS_PENDING;
}

void Plugin::Complete(CommandBlock* b, const CommandResult& r) {
    uint8_t flags = b->Header.Flags;
    uint64_t post = b->PostProc;
    b->HaStat = 0;
    b->TargStat = r.status;
    if (flags & SRB_ENABLE_RESIDUAL_COUNT) b->BufLen -= std::min(r.transferred, b->BufLen);
    uint8_t status = SS_COMP;
    if (r.status != vorlane::vdrive::kStatusGood) {
        status = SS_ERR;
        if (r.status == vorlane::vdrive::kStatusCheckCondition) {
            uint8_t sense[vorlane::vdrive::kFixedSenseLength];
            vorlane::vdrive::EncodeFixedSense(r.sense, sense);
            size_t n = std::min<size_t>({b->SenseLen, sizeof sense, kSenseAreaSize});
            std::memset(b->SenseArea, 0, kSenseAreaSize);
            std::memcpy(b->SenseArea, sense, n);
        }
    }
    SetStatus(&b->Header.Status, status);  // the caller may release the block from here on
    if ((flags & SRB_EVENT_NOTIFY) && post && post <= INT32_MAX &&
        IsEventFd(static_cast<int>(post)))
        eventfd_write(static_cast<int>(post), 1);
}

void Plugin::Work() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        CommandBlock* b = queue_.front();
        queue_.pop_front();
        current_ = b;
        lk.unlock();
        VirtualDrive* drive = Drive(b->Header.HaId, b->Target, b->Lun);
        auto* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(b->BufPointer));
        CommandResult r = drive->Execute(b->CDB, b->CDBLen, data, b->BufLen);
        lk.lock();
        if (r.hang) {
            hung_.push_back(b);  // completes only by an abort
        } else {
            Complete(b, r);
        }
        current_ = nullptr;
        done_.notify_all();
    }
}

uint32_t Plugin::Abort(AbortRecord* r) {
    auto* target = reinterpret_cast<CommandBlock*>(static_cast<uintptr_t>(r->Request));
    std::unique_lock<std::mutex> lk(mu_);
    auto withdraw = [&](auto& list) {
        auto it = std::find(list.begin(), list.end(), target);
        if (it == list.end()) return false;
        list.erase(it);
        SetStatus(&target->Header.Status, SS_ABORTED);
        return true;
    };
    uint8_t status = SS_ABORT_FAIL;
    if (target && (withdraw(queue_) || withdraw(hung_))) {
        status = SS_COMP;
    } else if (target && current_ == target) {
        // Already running: it completes on its own; wait so the caller may reuse the block.
        done_.wait(lk, [&] { return current_ != target; });
        if (std::find(hung_.begin(), hung_.end(), target) != hung_.end()) {
            withdraw(hung_);
            status = SS_COMP;
        }
    }
    SetStatus(&r->Header.Status, status);
    return status;
}

uint32_t Plugin::Send(void* request) {
    return DispatchRequest(request, *this);
}

std::string Plugin::DriveKey(uint8_t ha, uint8_t target, uint8_t lun) const {
    if (ha != 0 || lun != 0 || target >= kMaxDrives) return {};
    const std::string dir = vorlane::vdrive::DriveDir(dir_, target);
    char resolved[PATH_MAX];
    return "vdrive:" + std::string(::realpath(dir.c_str(), resolved) ? resolved : dir.c_str());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo() {
    return (static_cast<uint32_t>(SS_COMP) << 8) | 1u;  // one host adapter
}

extern "C" __attribute__((visibility("default"))) uint32_t SendASPI32Command(void* request) {
    return Plugin::Instance().Send(request);
}

namespace {
// Copies text into Buffer, cut to Size - 1 bytes and always ended by a zero;
// returns the bytes copied (0 for no text or no room).
uint32_t CopyText(const std::string& text, char* Buffer, uint32_t Size) {
    if (text.empty() || !Buffer || Size == 0) return 0;
    const size_t n = std::min<size_t>(text.size(), Size - 1);
    std::memcpy(Buffer, text.data(), n);
    Buffer[n] = 0;
    return static_cast<uint32_t>(n);
}
}  // namespace

// The name a device list shows for the drive at this address. Returns its
// length (without the terminating zero, which is always written when Size >
// 0); 0 when there is no such drive.
extern "C" __attribute__((visibility("default"))) uint32_t VorlaneAspiDeviceName(
    uint8_t HaId, uint8_t Target, uint8_t Lun, char* Buffer, uint32_t Size) {
    return CopyText(Plugin::Instance().DriveName(HaId, Target, Lun), Buffer, Size);
}

// The key that tells this drive apart from the drives of other folders, for
// claims across processes.
extern "C" __attribute__((visibility("default"))) uint32_t VorlaneAspiDriveKey(
    uint8_t HaId, uint8_t Target, uint8_t Lun, char* Buffer, uint32_t Size) {
    return CopyText(Plugin::Instance().DriveKey(HaId, Target, Lun), Buffer, Size);
}
