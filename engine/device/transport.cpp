/*
 * Picks and runs this process's single ASPI transport: either the internal SG_IO layer's emulated
 * entry points or the two exports of a dlopen'ed library, both held as atomic function pointers in
 * one state. LoadAspiLayer makes the choice. With PreferInternal it takes the internal layer when
 * probing finds drives; otherwise it searches for a library and falls back to the internal layer
 * only when no library opened at all. GetAspiSupportInfo and SendAspiCommand read the atomics
 * without locking, while load, reload, unload and install hold the recursive lock. Library and
 * probe messages collect in notes until TakeTransportNotes hands them out.
 */
#include "device/transport.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "device/sg_layer.h"

namespace vorlane {

namespace {

// The installed plug-ins relative to the program's folder; the build sets it
// from its install directories.
#ifdef VORLANE_PLUGIN_FOLDER_FROM_BIN
constexpr const char* kInstalledPluginFolder = VORLANE_PLUGIN_FOLDER_FROM_BIN;
#else
constexpr const char* kInstalledPluginFolder = "../lib/vorlane/";
#endif

// The transport state: one per process.
struct TransportState {
    // Recursive because ReloadAspiLayer and InstallAspiEntryPoints call UnloadAspiLibrary or
    // LoadAspiLayer while already holding it.
    std::recursive_mutex lock;
    std::atomic<bool> loaded{false};
    std::string layerName;
    void* library = nullptr;
    // Atomic so the two entry-point wrappers can read them without taking the lock.
    std::atomic<aspi::GetSupportInfoFn> supportInfo{nullptr};
    std::atomic<aspi::SendCommandFn> sendCommand{nullptr};
    using DeviceNameFn = uint32_t (*)(uint8_t, uint8_t, uint8_t, char*, uint32_t);
    DeviceNameFn deviceName = nullptr;
    DeviceNameFn driveKey = nullptr;
    std::string libraryPath;
    bool preferInternal = false;
    bool internalActive = false;
    std::vector<std::string> notes;
    // At the end of the process the internal layer closes its own nodes; a
    // library stays mapped until the process is gone, as its threads may
    // still run.
};

// A function-local static, built on first use.
TransportState& State() {
    static TransportState state;
    return state;
}

void InstallInternal(TransportState& S) {
    S.supportInfo = sg::EmulatedSupportInfo;
    S.sendCommand = sg::EmulatedSendCommand;
    S.layerName = kInternalLayerName;
    S.internalActive = true;
    S.loaded = true;
}

std::string BaseName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Loads the first library that opens. False when one opened but lacks an
// entry point: then nothing else is tried.
bool LoadLibrary(TransportState& S, const std::string& LibraryPath) {
    // Candidates in order: the explicit path, then beside the program, then the plug-in folder
    // relative to it, then the bare name. For example, a program in /usr/bin/ gives
    // /usr/bin/libwnaspi32.so, then /usr/bin/../lib/vorlane/libwnaspi32.so.
    std::vector<std::string> candidates;
    if (!LibraryPath.empty()) candidates.push_back(LibraryPath);
    std::string folder = ProgramFolder();
    if (!folder.empty()) {
        candidates.push_back(folder + kAspiLibraryFileName);
        // Installed: bin/ and the plug-in folder under lib/ share a prefix.
        candidates.push_back(folder + kInstalledPluginFolder + kAspiLibraryFileName);
    }
    // A bare name: the system library path only, never the working directory.
    candidates.push_back(kAspiLibraryFileName);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string& path = candidates[i];
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // Only a failure of the explicitly given path becomes a note; the other candidates
            // fail silently.
            if (i == 0 && !LibraryPath.empty()) {
                const char* why = ::dlerror();
                S.notes.push_back("Не удалось загрузить библиотеку ASPI " + path +
                                  (why ? std::string(": ") + why : std::string()));
            }
            continue;
        }
        auto info =
            reinterpret_cast<aspi::GetSupportInfoFn>(::dlsym(handle, "GetASPI32SupportInfo"));
        auto send = reinterpret_cast<aspi::SendCommandFn>(::dlsym(handle, "SendASPI32Command"));
        if (!info || !send) {
            ::dlclose(handle);
            S.notes.push_back(std::string("Assertion failure: библиотека ") + path +
                              " не содержит функции " +
                              (!info ? "GetASPI32SupportInfo" : "SendASPI32Command"));
            // Returning false stops the search and keeps LoadAspiLayer from falling back to the
            // internal layer.
            return false;
        }
        S.library = handle;
        // Optional exports: null when absent, which LibraryDeviceName and DriveKey check.
        S.deviceName = reinterpret_cast<TransportState::DeviceNameFn>(
            ::dlsym(handle, "VorlaneAspiDeviceName"));
        S.driveKey =
            reinterpret_cast<TransportState::DeviceNameFn>(::dlsym(handle, "VorlaneAspiDriveKey"));
        char resolved[PATH_MAX];
        // The resolved path feeds DriveKey's fallback key; if realpath fails, the candidate is
        // kept as written, so a bare name stays bare.
        S.libraryPath = ::realpath(path.c_str(), resolved) ? resolved : path;
        S.layerName = BaseName(path);
        S.supportInfo = info;
        S.sendCommand = send;
        S.internalActive = false;
        S.loaded = true;
        return true;
    }
    // True with S.loaded still false: no candidate opened, so the caller may use the internal
    // layer.
    return true;
}

}  // namespace

bool LoadAspiLayer(bool PreferInternal, const std::string& LibraryPath) {
    TransportState& S = State();
    std::lock_guard g(S.lock);
    // Once a transport is loaded, a call only records the new preference and switches nothing.
    if (S.loaded) {
        S.preferInternal = PreferInternal;
        return true;
    }
    if (PreferInternal && sg::ProbeDrives() > 0) InstallInternal(S);
    bool usable = true;
    if (!S.loaded) {
        usable = LoadLibrary(S, LibraryPath);
        // ProbeDrives answers 0 once the table has been probed, so after an unsuccessful preferred
        // probe this gives 0 as well.
        if (usable && !S.loaded && sg::ProbeDrives() > 0) InstallInternal(S);
    }
    for (auto& n : sg::TakeNotes()) S.notes.push_back(n);
    // The active layer's support info is called once on loading; its result is discarded.
    if (S.loaded) S.supportInfo.load()();
    S.preferInternal = PreferInternal;
    return S.loaded;
}

bool ReloadAspiLayer() {
    TransportState& S = State();
    std::lock_guard g(S.lock);
    // Internal layer: mark it unloaded and close its drives. Library: dlclose it. Installed entry
    // points: only clear loaded so that LoadAspiLayer runs again.
    if (S.layerName == kInternalLayerName) {
        S.loaded = false;
        S.internalActive = false;
        sg::CloseDrives();
    } else if (S.library) {
        UnloadAspiLibrary();
    } else {
        S.loaded = false;
    }
    // The library path is empty, so an explicit path from the first load is not tried again.
    LoadAspiLayer(S.preferInternal, "");
    return true;
}

bool UnloadAspiLibrary() {
    TransportState& S = State();
    std::lock_guard g(S.lock);
    if (!S.library) return true;
    S.loaded = false;
    // The entry points are nulled before dlclose, so later wrapper calls give the no-adapter or
    // error answer.
    S.supportInfo = nullptr;
    S.sendCommand = nullptr;
    S.deviceName = nullptr;
    S.driveKey = nullptr;
    S.libraryPath.clear();
    S.layerName.clear();
    bool ok = ::dlclose(S.library) == 0;
    S.library = nullptr;
    return ok;
}

bool AspiLoaded() {
    return State().loaded;
}

std::string AspiLayerName() {
    TransportState& S = State();
    std::lock_guard g(S.lock);
    return S.layerName;
}

bool PreferInternalLayer() {
    TransportState& S = State();
    std::lock_guard g(S.lock);
    return S.preferInternal;
}

uint32_t GetAspiSupportInfo() {
    auto fn = State().supportInfo.load();
    // Without an entry point, SS_NO_ADAPTERS goes in bits 8–15 and the adapter count in the low
    // byte is 0.
    return fn ? fn() : uint32_t(aspi::SS_NO_ADAPTERS) << 8;
}

uint32_t SendAspiCommand(void* Request) {
    auto fn = State().sendCommand.load();
    return fn ? fn(Request) : aspi::SS_ERR;
}

void SetCloseAfterCommand(bool Value) {
    sg::SetCloseAfterCommand(Value);
}
bool CloseAfterCommand() {
    return sg::CloseAfterCommand();
}

// Saves the setting and forces nodes to stay open. In nested holds the inner one saves false and
// restores false without closing; only the outermost closes the nodes.
DriveNodeHold::DriveNodeHold() : closeAfter_(sg::CloseAfterCommand()) {
    sg::SetCloseAfterCommand(false);
}

DriveNodeHold::~DriveNodeHold() {
    sg::SetCloseAfterCommand(closeAfter_);
    if (closeAfter_) sg::CloseOpenNodes();
}

std::string DriveLetterForAddress(uint8_t HaId, uint8_t Target, uint8_t Lun) {
    return sg::DriveNodeForAddress(HaId, Target, Lun);
}

std::string LibraryDeviceName(uint8_t HaId, uint8_t Target, uint8_t Lun) {
    TransportState& S = State();
    std::lock_guard g(S.lock);
    if (!S.loaded || !S.library || !S.deviceName) return {};
    char name[512] = {};
    uint32_t n = S.deviceName(HaId, Target, Lun, name, sizeof name);
    // The length is capped at 511, so a library returning 600 yields 511 characters and never
    // reads past the buffer.
    return std::string(name, std::min<size_t>(n, sizeof name - 1));
}

std::string DriveKey(uint8_t HaId, uint8_t Target, uint8_t Lun) {
    TransportState& S = State();
    std::lock_guard g(S.lock);
    if (!S.loaded) return {};
    const std::string address =
        std::to_string(HaId) + ":" + std::to_string(Target) + ":" + std::to_string(Lun);
    if (S.internalActive) {
        const std::string node = sg::DriveNodeForAddress(HaId, Target, Lun);
        // Keyed by device number so that different paths to one device agree: a node with number
        // 11:0 gives "node:11:0". If stat fails, the path itself is used.
        struct stat st {};
        if (!node.empty() && ::stat(node.c_str(), &st) == 0)
            return "node:" + std::to_string(major(st.st_rdev)) + ":" +
                   std::to_string(minor(st.st_rdev));
        return "node:" + node;
    }
    // Neither internal nor library means entry points were installed in this process, so the key
    // is scoped to it, e.g. "process:1234:0:1:0".
    if (!S.library) return "process:" + std::to_string(::getpid()) + ":" + address;
    char name[512] = {};
    // The drive key is tried before the device name; a zero length from either moves on to the
    // next.
    for (auto fn : {S.driveKey, S.deviceName}) {
        if (!fn) continue;
        const uint32_t n = fn(HaId, Target, Lun, name, sizeof name);
        if (n > 0) return "library:" + std::string(name, std::min<size_t>(n, sizeof name - 1));
    }
    return "library:" + S.libraryPath + "#" + address;
}

std::vector<std::string> TakeTransportNotes() {
    TransportState& S = State();
    std::lock_guard g(S.lock);
    return std::exchange(S.notes, {});
}

void InstallAspiEntryPoints(const std::string& LayerName, aspi::GetSupportInfoFn SupportInfo,
                            aspi::SendCommandFn Send) {
    TransportState& S = State();
    std::lock_guard g(S.lock);
    // Replacing the transport unloads any library and closes internal drives; loaded is true only
    // when both pointers are non-null, so a single null unloads.
    if (S.library) UnloadAspiLibrary();
    if (S.internalActive) sg::CloseDrives();
    S.internalActive = false;
    S.supportInfo = SupportInfo;
    S.sendCommand = Send;
    S.layerName = (SupportInfo && Send) ? LayerName : std::string();
    S.loaded = SupportInfo && Send;
}

std::string ProgramFolder() {
    char buf[4096];
    // readlink does not terminate the buffer, so n gives the length; /usr/bin/vorlane yields
    // "/usr/bin/".
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace vorlane
