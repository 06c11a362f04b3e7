// The iSCSI ASPI plug-in: the two entry points over libiscsi. Each configured
// logical unit is a drive at adapter 0, one target number per unit, lun 0.
// Command-2 requests are handed to the plug-in's service thread, which owns
// every iSCSI session; the caller sees status 00h until the command ends and
// is told through the eventfd in PostProc.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/aspi_plugin_support.h"
#include "iscsi/config.h"
#include "iscsi/request.h"
#include "iscsi/unit.h"

namespace {

using namespace vorlane::aspi;
using vorlane::iscsi::Clock;
using vorlane::iscsi::Request;
using vorlane::iscsi::Unit;

// The adapter scan visits targets 0 to 7.
constexpr size_t kMaxUnits = 8;

// Owns one Unit for each configured URL, an eventfd that wakes the service thread, and the thread
// itself. mu_ guards units_ and stop_, which both the entry points and the thread touch.
class Plugin {
    friend uint32_t vorlane::aspi::DispatchRequest<Plugin>(void*, Plugin&);

  public:
    // The plug-in is built on the first call of any entry point and destroyed at program exit. C++
    // makes that first construction happen once even across threads.
    static Plugin& Instance() {
        static Plugin plugin;
        return plugin;
    }

    uint32_t Send(void* request);
    size_t UnitCount() const { return units_.size(); }
    std::string UnitName(uint8_t ha, uint8_t target, uint8_t lun) const {
        // Only adapter 0 and lun 0 exist; the target number indexes units_.
        if (ha != 0 || lun != 0 || target >= units_.size()) return {};
        return units_[target]->Name();
    }

    // The order matters: stop_ is set under the lock, poll is woken and the thread joined, and
    // only then are the units and the eventfd released, so the thread never polls a closed
    // descriptor.
    ~Plugin() {
        {
            std::lock_guard<std::mutex> g(mu_);
            stop_ = true;
        }
        Wake();
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> g(mu_);
        units_.clear();
        if (wake_ >= 0) ::close(wake_);
    }

  private:
    Plugin();
    void Wake() {
        if (wake_ >= 0) eventfd_write(wake_, 1);
    }
    void Loop();
    uint32_t HostAdapterInquiry(HostAdapterInquiryRecord* r);
    uint32_t DeviceType(DeviceTypeRecord* r);
    uint32_t Execute(CommandBlock* b);
    uint32_t Abort(AbortRecord* r);

    std::mutex mu_;
    std::vector<std::unique_ptr<Unit>> units_;
    int wake_ = -1;
    bool stop_ = false;
    std::thread thread_;
};

Plugin::Plugin() {
    vorlane::iscsi::Settings s = vorlane::iscsi::LoadSettings();
    for (auto& note : s.notes) std::fprintf(stderr, "vorlane-iscsi: %s\n", note.c_str());
    // The adapter scan sees at most eight targets, so any further URLs are dropped.
    if (s.targets.size() > kMaxUnits) {
        std::fprintf(stderr, "vorlane-iscsi: задано %zu адресов iSCSI; используются первые %zu\n",
                     s.targets.size(), kMaxUnits);
        s.targets.resize(kMaxUnits);
    }
    if (s.targets.empty())
        std::fprintf(stderr,
                     "vorlane-iscsi: не задано ни одного адреса iSCSI (переменная "
                     "VORLANE_ISCSI_TARGETS или ключ target в %s)\n",
                     vorlane::iscsi::SettingsPath().c_str());
    // Every unit gets the whole settings, so the CHAP credentials are shared. Afterwards the
    // password in this copy is overwritten with zero bytes.
    for (auto& url : s.targets) units_.push_back(std::make_unique<Unit>(url, s));
    s.chap.password.assign(s.chap.password.size(), '\0');
    // If eventfd fails, wake_ stays -1 and Wake does nothing.
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without units no thread runs, and the destructor's join is skipped.
    if (!units_.empty()) thread_ = std::thread([this] { Loop(); });
}

void Plugin::Loop() {
    std::vector<pollfd> fds;
    std::vector<Unit*> owners;
    for (;;) {
        fds.clear();
        owners.clear();
        {
            std::lock_guard<std::mutex> g(mu_);
            if (stop_) return;
            auto now = Clock::now();
            // Each unit's timers advance under the lock before its descriptor and wanted events
            // are collected.
            for (auto& u : units_) u->Tick(now);
            // Slot 0 is always the wake eventfd with no owner, so the unit slots start at index 1.
            fds.push_back({wake_, POLLIN, 0});
            owners.push_back(nullptr);
            for (auto& u : units_) {
                int fd = u->Fd();
                short events = u->Events();
                if (fd < 0 || events == 0) continue;
                fds.push_back({fd, events, 0});
                owners.push_back(u.get());
            }
        }
        // Short sleeps: libiscsi keeps its time limits and reconnect pauses
        // only when it is called.
        ::poll(fds.data(), fds.size(), 100);
        std::lock_guard<std::mutex> g(mu_);
        if (fds[0].revents) {
            eventfd_t v;
            // Reading the eventfd resets its counter so it stops reporting readable.
            eventfd_read(wake_, &v);
        }
        // Every unit is serviced each round, with 0 events when it had no descriptor polled.
        for (auto& u : units_) {
            short revents = 0;
            for (size_t i = 1; i < fds.size(); ++i)
                if (owners[i] == u.get()) revents = fds[i].revents;
            u->Service(revents);
        }
    }
}

uint32_t Plugin::HostAdapterInquiry(HostAdapterInquiryRecord* r) {
    // HaCount is 1 only when there are units; any other adapter id is invalid.
    r->HaCount = units_.empty() ? 0 : 1;
    if (r->Header.HaId != 0 || units_.empty()) {
        SetStatus(&r->Header.Status, SS_INVALID_HA);
        return SS_INVALID_HA;
    }
    r->HaScsiId = 7;
    CopyText(r->ManagerId, sizeof r->ManagerId, "ASPI for WIN32");
    CopyText(r->Identifier, sizeof r->Identifier, "VORLANE ISCSI");
    std::memset(r->Unique, 0, sizeof r->Unique);
    // Unique byte 2 flags residual support and byte 3 holds the unit count. Bytes 4 to 7 carry the
    // 1 MiB maximum transfer in host byte order.
    r->Unique[2] = HA_RESIDUAL_SUPPORTED;
    r->Unique[3] = static_cast<uint8_t>(units_.size());
    uint32_t maxTransfer = 0x00100000;
    std::memcpy(r->Unique + 4, &maxTransfer, 4);
    SetStatus(&r->Header.Status, SS_COMP);
    return SS_COMP;
}

uint32_t Plugin::DeviceType(DeviceTypeRecord* r) {
    std::lock_guard<std::mutex> g(mu_);
    // A unit counts only while MaybeDrive holds.
    bool known = r->Header.HaId == 0 && r->Lun == 0 && r->Target < units_.size() &&
                 units_[r->Target]->MaybeDrive();
    if (r->Header.HaId != 0) {
        SetStatus(&r->Header.Status, SS_INVALID_HA);
        return SS_INVALID_HA;
    }
    // 05h is the SCSI peripheral type of a CD/DVD device, and 1Fh means no device type.
    r->DeviceType = known ? 0x05 : 0x1F;
    uint8_t status = known ? SS_COMP : SS_NO_DEVICE;
    SetStatus(&r->Header.Status, status);
    return status;
}

uint32_t Plugin::Execute(CommandBlock* b) {
    if (b->Header.HaId != 0) {
        SetStatus(&b->Header.Status, SS_INVALID_HA);
        return SS_INVALID_HA;
    }
    // The lock guards the unit lookup and the enqueue. It is released before Wake, and the caller
    // gets SS_PENDING while the service thread carries out the command.
    std::unique_lock<std::mutex> g(mu_);
    if (b->Lun != 0 || b->Target >= units_.size() || !units_[b->Target]->MaybeDrive()) {
        SetStatus(&b->Header.Status, SS_NO_DEVICE);
        return SS_NO_DEVICE;
    }
    Request* r = vorlane::iscsi::MakeRequest(b);
    // A request that cannot be made returns SS_INVALID_SRB without touching the block's status.
    if (!r) return SS_INVALID_SRB;
    units_[b->Target]->Enqueue(r);
    g.unlock();
    Wake();
    return SS_PENDING;
}

uint32_t Plugin::Abort(AbortRecord* r) {
    // The abort record carries the address of the command block to withdraw.
    auto* target = reinterpret_cast<CommandBlock*>(static_cast<uintptr_t>(r->Request));
    uint8_t status = SS_ABORT_FAIL;
    if (target) {
        std::lock_guard<std::mutex> g(mu_);
        for (auto& u : units_)
            if (u->Withdraw(target)) {
                status = SS_COMP;
                break;
            }
    }
    Wake();  // an abort request may be waiting to go out
    SetStatus(&r->Header.Status, status);
    return status;
}

uint32_t Plugin::Send(void* request) {
    return DispatchRequest(request, *this);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo() {
    size_t n = Plugin::Instance().UnitCount();
    // The second byte is the status and the low byte the adapter count, which is 1 when there are
    // units.
    return n ? (static_cast<uint32_t>(SS_COMP) << 8) | 1u
             : static_cast<uint32_t>(SS_NO_ADAPTERS) << 8;
}

extern "C" __attribute__((visibility("default"))) uint32_t SendASPI32Command(void* request) {
    return Plugin::Instance().Send(request);
}

// The name a device list shows for the drive at this address: the unit's
// URL without credentials. Returns its length (without the terminating zero,
// which is always written when Size > 0); 0 when there is no such drive.
extern "C" __attribute__((visibility("default"))) uint32_t VorlaneAspiDeviceName(
    uint8_t HaId, uint8_t Target, uint8_t Lun, char* Buffer, uint32_t Size) {
    std::string name = Plugin::Instance().UnitName(HaId, Target, Lun);
    if (name.empty() || !Buffer || Size == 0) return 0;
    // The name is cut to fit: with Size 5 and a 20-character name, 4 characters and a zero are
    // written, and 4 is returned.
    size_t n = std::min<size_t>(name.size(), Size - 1);
    std::memcpy(Buffer, name.data(), n);
    Buffer[n] = 0;
    return static_cast<uint32_t>(n);
}
