#include "device/drive_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "device/sg_layer.h"
#include "device/transport.h"

namespace vorlane {

namespace {

// The claims this process holds, by drive key: one lock file descriptor each,
// shared by every claim of the process on that drive.
struct HeldDrive {
    int lockFd = -1;
    int nodeFd = -1;
    bool exclusive = false;
    int count = 0;
};

struct Registry {
    std::mutex lock;
    std::map<std::string, HeldDrive> held;
};

// Never destroyed: a claim kept until the process ends may be released by a
// static destructor that runs after this one would have.
Registry& Claims() {
    static Registry* registry = new Registry;
    return *registry;
}

// A folder of this user that no one else may write into, made when missing.
bool OwnFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 022) == 0;
}

bool Flock(int fd, int operation) {
    int r;
    while ((r = ::flock(fd, operation | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return r == 0;
}

void Close(HeldDrive& d) {
    if (d.nodeFd >= 0) sg::CloseNode(d.nodeFd);
    if (d.lockFd >= 0) ::close(d.lockFd);
    d.nodeFd = d.lockFd = -1;
}

bool Refuse(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

// A drive node of the system is also opened exclusively, which other programs
// that claim it (and a mount) respect. False when another holds it.
bool ClaimNode(HeldDrive& d, uint8_t HaId, uint8_t Target, uint8_t Lun) {
    if (d.nodeFd >= 0 || AspiLayerName() != kInternalLayerName) return true;
    const std::string node = DriveLetterForAddress(HaId, Target, Lun);
    int why = 0;
    if (!node.empty()) d.nodeFd = sg::OpenNodeExclusive(node, &why);
    return d.nodeFd >= 0 || why != EBUSY;
}

}  // namespace

std::string DriveLockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
            const std::string folder = std::string(runtime) + "/vorlane-drives";
            if (OwnFolder(folder)) return folder;
        }
    }
    const std::string folder = "/tmp/vorlane-drives-" + std::to_string(::geteuid());
    return OwnFolder(folder) ? folder : std::string();
}

std::string DriveLockFile(const std::string& key) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    char name[40];
    std::snprintf(name, sizeof name, "drive-%016llx.lock", static_cast<unsigned long long>(h));
    const std::string folder = DriveLockFolder();
    return folder.empty() ? std::string() : folder + "/" + name;
}

bool DriveClaimedElsewhere(uint8_t HaId, uint8_t Target, uint8_t Lun) {
    const std::string key = DriveKey(HaId, Target, Lun);
    if (key.empty()) return false;
    {
        Registry& R = Claims();
        std::lock_guard g(R.lock);
        if (R.held.count(key)) return false;
    }
    const std::string file = DriveLockFile(key);
    if (file.empty()) return false;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;  // never claimed since the system started
    const bool held = !Flock(fd, LOCK_SH);
    ::close(fd);
    return held;
}

DriveClaim::~DriveClaim() {
    Release();
}

bool DriveClaim::Take(uint8_t HaId, uint8_t Target, uint8_t Lun, ClaimMode mode,
                      std::string* error) {
    Release();
    const std::string key = DriveKey(HaId, Target, Lun);
    if (key.empty()) return true;  // no transport: nothing to claim
    const bool exclusive = mode == ClaimMode::Exclusive;
    Registry& R = Claims();
    std::lock_guard g(R.lock);
    auto found = R.held.find(key);
    if (found != R.held.end()) {
        HeldDrive& d = found->second;
        if (exclusive && !d.exclusive) {
            // A refused conversion may have dropped the shared lock: it is taken again.
            if (d.lockFd >= 0 && !Flock(d.lockFd, LOCK_EX)) {
                Flock(d.lockFd, LOCK_SH);
                return Refuse(error, kDriveInUse);
            }
            if (!ClaimNode(d, HaId, Target, Lun)) {
                if (d.lockFd >= 0) Flock(d.lockFd, LOCK_SH);
                return Refuse(error, kDriveNodeBusy);
            }
            d.exclusive = true;
        }
        ++d.count;
        key_ = key;
        return true;
    }
    HeldDrive d;
    const std::string file = DriveLockFile(key);
    if (!file.empty()) {
        d.lockFd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (d.lockFd >= 0 && !Flock(d.lockFd, exclusive ? LOCK_EX : LOCK_SH)) {
            Close(d);
            return Refuse(error, kDriveInUse);
        }
    }
    if (exclusive && !ClaimNode(d, HaId, Target, Lun)) {
        Close(d);
        return Refuse(error, kDriveNodeBusy);
    }
    d.exclusive = exclusive;
    d.count = 1;
    R.held.emplace(key, d);
    key_ = key;
    return true;
}

void DriveClaim::Release() {
    if (key_.empty()) return;
    Registry& R = Claims();
    std::lock_guard g(R.lock);
    auto found = R.held.find(key_);
    if (found != R.held.end() && --found->second.count <= 0) {
        Close(found->second);
        R.held.erase(found);
    }
    key_.clear();
}

}  // namespace vorlane
