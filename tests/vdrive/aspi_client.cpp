/*
 * Loads the virtual recorder plug-in once per process and sends it SCSI commands through its two
 * exported entry points, waiting on an eventfd for each completion. Small helpers build the
 * command blocks for writes, reads, disc and track information, the write parameters page and
 * closes, all on target 0. Before any of that, static initialisation creates a temporary state
 * directory and points the plug-in at it through the environment. Reset and Modify change the
 * drive state in that same directory through a second VirtualDrive instance. Every temporary
 * directory is recorded and removed at process exit.
 */
#include "aspi_client.h"

#include <dlfcn.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "vdrive/drive.h"
#include "vdrive/medium.h"
#include "vdrive/store.h"

namespace vdrive_test {
namespace {

using namespace vorlane::aspi;

// A function-local static, so the list exists even when MakeTempDir runs during another
// namespace-scope initialiser such as kInitialised.
std::vector<std::string>& TempDirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

void RemoveTempDirs() {
    for (const auto& d : TempDirs()) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
}

// Before main and before any thread: the plug-in reads these once.
const std::string& InitPluginDir() {
    // The lambda runs once; the speed scale variable is removed so a value inherited from the
    // caller's environment never reaches the plug-in.
    static const std::string dir = [] {
        std::string d = MakeTempDir();
        ::setenv("VORLANE_VDRIVE_DIR", d.c_str(), 1);
        ::unsetenv("VORLANE_VDRIVE_SPEED_SCALE");
        return d;
    }();
    return dir;
}
// Forces the directory and environment setup during static initialisation; the client constructor
// names it so it counts as used.
const bool kInitialised = (InitPluginDir(), true);

}  // namespace

std::string Outcome::SenseText() const {
    char buf[32];
    // Key 5, ASC 21h and ASCQ 02h give "05/21/02".
    std::snprintf(buf, sizeof buf, "%02X/%02X/%02X", Key(), Asc(), Ascq());
    return buf;
}

std::string MakeTempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template string becomes the created
    // path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vdrive-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    // The exit handler is registered only with the first directory, so it runs once.
    if (TempDirs().empty()) std::atexit(RemoveTempDirs);
    TempDirs().push_back(tmpl);
    return tmpl;
}

const std::string& PluginDir() {
    return InitPluginDir();
}

AspiClient& AspiClient::Instance() {
    static AspiClient client;
    return client;
}

AspiClient::AspiClient() {
    (void)kInitialised;
    // RTLD_NOW resolves every symbol at load, so a broken plug-in fails here rather than during a
    // command.
    lib_ = ::dlopen(VDRIVE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib_) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
    info_ = reinterpret_cast<GetSupportInfoFn>(::dlsym(lib_, "GetASPI32SupportInfo"));
    send_ = reinterpret_cast<SendCommandFn>(::dlsym(lib_, "SendASPI32Command"));
    if (!info_ || !send_) throw std::runtime_error("plug-in exports missing");
}

Outcome AspiClient::Run(const std::vector<uint8_t>& cdb, void* buf, uint32_t len, Dir dir,
                        uint8_t target, int timeoutMs) const {
    CommandBlock b;
    std::memset(&b, 0, sizeof b);
    b.Header.Command = SC_EXEC_SCSI_CMD;
    // Event notification is always requested: completion is signalled through the eventfd passed
    // in PostProc. Dir::None sets no direction bit.
    b.Header.Flags = static_cast<uint8_t>(SRB_EVENT_NOTIFY | (dir == Dir::In    ? SRB_DIR_IN
                                                              : dir == Dir::Out ? SRB_DIR_OUT
                                                                                : 0));
    b.Target = target;
    b.BufLen = len;
    b.BufPointer = reinterpret_cast<uintptr_t>(buf);
    b.SenseLen = 32;
    b.CDBLen = static_cast<uint8_t>(cdb.size());
    std::memcpy(b.CDB, cdb.data(), cdb.size());
    int fd = ::eventfd(0, EFD_CLOEXEC);
    b.PostProc = static_cast<uint64_t>(fd);
    Outcome o;
    uint32_t rc = send_(&b);
    // Any other return code means the request finished without waiting, and its status is read at
    // once.
    if (rc == SS_PENDING) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) == 1) {
            eventfd_t v = 0;
            eventfd_read(fd, &v);
            // Counts as signalled only when the counter held exactly one posting.
            o.signalled = v == 1;
        } else {
            // On timeout the request is aborted by its address before b, a local, goes out of
            // scope.
            AbortRecord a{};
            a.Header.Command = SC_ABORT_SRB;
            a.Request = reinterpret_cast<uintptr_t>(&b);
            send_(&a);
        }
    }
    ::close(fd);
    // Acquire load, since the status byte may be set from the plug-in's side.
    o.status = __atomic_load_n(&b.Header.Status, __ATOMIC_ACQUIRE);
    o.targStat = b.TargStat;
    std::memcpy(o.sense.data(), b.SenseArea, o.sense.size());
    return o;
}

void Modify(void (*fn)(vorlane::vdrive::DriveState&)) {
    // A separate instance on the same directory, as an outside tool would open it; open and update
    // failures throw.
    vorlane::vdrive::VirtualDrive ctl(PluginDir());
    std::string error;
    if (!ctl.Open(&error)) throw std::runtime_error(error);
    if (!ctl.Update([&](vorlane::vdrive::DriveState& st, vorlane::vdrive::DriveStore&) { fn(st); },
                    &error))
        throw std::runtime_error(error);
}

void Reset(vorlane::vdrive::MediumKind kind, double scale) {
    vorlane::vdrive::VirtualDrive ctl(PluginDir());
    std::string error;
    if (!ctl.Open(&error)) throw std::runtime_error(error);
    ctl.Update(
        [&](vorlane::vdrive::DriveState& st, vorlane::vdrive::DriveStore&) {
            // A blank medium, the default write page, zero speeds, the given scale, no faults and
            // no removal lock.
            vorlane::vdrive::InsertBlank(st, kind);
            st.writePage = vorlane::vdrive::DefaultWritePage();
            st.readSpeed = st.writeSpeed = 0;
            st.speedScale = scale;
            st.faults = {};
            st.removalPrevented = false;
        },
        &error);
}

Outcome Write(uint32_t lba, uint32_t count, uint8_t fill) {
    std::vector<uint8_t> data(static_cast<size_t>(count) * 2048, fill);
    // WRITE(10): LBA big-endian in bytes 2–5 (11702 gives 00 00 2D B6), only the low 16 bits of
    // count in bytes 7–8.
    std::vector<uint8_t> cdb{0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    cdb[2] = static_cast<uint8_t>(lba >> 24);
    cdb[3] = static_cast<uint8_t>(lba >> 16);
    cdb[4] = static_cast<uint8_t>(lba >> 8);
    cdb[5] = static_cast<uint8_t>(lba);
    cdb[7] = static_cast<uint8_t>(count >> 8);
    cdb[8] = static_cast<uint8_t>(count);
    return AspiClient::Instance().Run(cdb, data.data(), static_cast<uint32_t>(data.size()),
                                      Dir::Out);
}

Outcome Read(uint32_t lba, uint32_t count, std::vector<uint8_t>& out) {
    // The 0xEE fill tells bytes the drive never wrote from returned data.
    out.assign(static_cast<size_t>(count) * 2048, 0xEE);
    std::vector<uint8_t> cdb{0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    cdb[2] = static_cast<uint8_t>(lba >> 24);
    cdb[3] = static_cast<uint8_t>(lba >> 16);
    cdb[4] = static_cast<uint8_t>(lba >> 8);
    cdb[5] = static_cast<uint8_t>(lba);
    cdb[7] = static_cast<uint8_t>(count >> 8);
    cdb[8] = static_cast<uint8_t>(count);
    return AspiClient::Instance().Run(cdb, out.data(), static_cast<uint32_t>(out.size()), Dir::In);
}

std::vector<uint8_t> DiscInfo(Outcome* outcome) {
    std::vector<uint8_t> d(56, 0);
    Outcome o =
        AspiClient::Instance().Run({0x51, 0, 0, 0, 0, 0, 0, 0, 56, 0}, d.data(), 56, Dir::In);
    if (outcome) *outcome = o;
    return d;
}

std::vector<uint8_t> TrackInfo(uint32_t track, Outcome* outcome) {
    std::vector<uint8_t> d(40, 0);
    // READ TRACK INFORMATION; byte 1 = 1 addresses by track number, 0x28 asks for 40 bytes.
    Outcome o = AspiClient::Instance().Run({0x52, 0x01, 0, 0, static_cast<uint8_t>(track >> 8),
                                            static_cast<uint8_t>(track), 0, 0, 0x28, 0},
                                           d.data(), 40, Dir::In);
    if (outcome) *outcome = o;
    return d;
}

Outcome SetWritePage(uint8_t byte2, uint8_t byte3, uint8_t blockType) {
    std::vector<uint8_t> list(60, 0);
    // MODE SELECT(10) with PF: an 8-byte header, then page 05h with length 50; bytes 14–15 carry
    // an audio pause length of 150.
    uint8_t* p = list.data() + 8;
    p[0] = 0x05;
    p[1] = 50;
    p[2] = byte2;
    p[3] = byte3;
    p[4] = blockType;
    p[15] = 150;
    return AspiClient::Instance().Run({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, list.data(), 60,
                                      Dir::Out);
}

Outcome Close(uint8_t function, uint16_t number, bool immed) {
    // CLOSE TRACK/SESSION: Immed in byte 1, the close function in byte 2, the number in bytes 4–5,
    // no data.
    return AspiClient::Instance().Run({0x5B, static_cast<uint8_t>(immed ? 1 : 0), function, 0,
                                       static_cast<uint8_t>(number >> 8),
                                       static_cast<uint8_t>(number), 0, 0, 0, 0});
}

uint32_t Be32At(const std::vector<uint8_t>& v, size_t at) {
    // Big-endian; the caller keeps at+3 inside v.
    return (uint32_t{v[at]} << 24) | (uint32_t{v[at + 1]} << 16) | (uint32_t{v[at + 2]} << 8) |
           v[at + 3];
}

}  // namespace vdrive_test
