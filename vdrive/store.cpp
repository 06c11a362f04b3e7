/*
 * Keeps a drive's persistent state in one directory: a state file replaced by writing a temporary
 * file and renaming it, an append-only journal of 16-byte write records that extends it, and one
 * sparse sector image per generation. Load reads the state file and parses it again only when its
 * text differs from what this process last read or wrote, then applies any journal records past
 * journalOffset_. Journal appends one record after a plain write. Save rewrites the state file
 * and, when journal records exist, moves to a new epoch so the journal starts again empty.
 * lastText_, expectedText_ and journalOffset_ link these calls, so a Save right after Load or
 * Journal with an unchanged state writes nothing. Lock and Unlock use a nestable flock on the file
 * that Open creates, so Open comes first.
 */
#include "vdrive/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vdrive/medium.h"
#include "vdrive/state_file.h"

namespace vorlane::vdrive {
namespace {

// Bytes per sector; LBA n starts at byte n * 2048 of the sector file.
constexpr uint32_t kSector = 2048;

// Appends the errno text of the call that just failed, so it has to be called before anything else
// can change errno.
std::string ErrnoText(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

// Tries every prefix that ends before a '/' and then the whole path, e.g. "a/b/c" gives "a",
// "a/b", "a/b/c". EEXIST is accepted at each step, so only the final stat shows that the path is a
// directory and not an existing file.
bool MakeDirs(const std::string& path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
        if (i < path.size()) cur += path[i];
    }
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Loops until all n bytes are out, because write may return a short count; EINTR retries, and any
// other error gives false.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

}  // namespace

// Empty variables count as unset, and with no HOME the path is relative to the current directory.
std::string DefaultStateDir() {
    if (const char* d = std::getenv("VORLANE_VDRIVE_DIR"); d && *d) return d;
    std::string base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
        base = x;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.local/share";
    }
    return base + "/vorlane/virtual-recorder";
}

// Drive 0 is the state directory itself; any other index is a subdirectory, e.g. index 1 gives
// stateDir + "/drive1".
std::string DriveDir(const std::string& stateDir, int index) {
    return index == 0 ? stateDir : stateDir + "/drive" + std::to_string(index);
}

// Drive 0 always counts as declared; any other drive counts only when its directory is present, so
// creating that directory declares it.
bool DriveDeclared(const std::string& stateDir, int index) {
    if (index == 0) return true;
    struct stat sb;
    return ::stat(DriveDir(stateDir, index).c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

DriveState InitialState() {
    DriveState st;
    st.writePage = DefaultWritePage();
    InsertBlank(st, MediumKind::CdR);
    return st;
}

// No file is touched until Open.
DriveStore::DriveStore(std::string dir) : dir_(std::move(dir)) {}

DriveStore::~DriveStore() {
    if (sectorFd_ >= 0) ::close(sectorFd_);
    if (journalFd_ >= 0) ::close(journalFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

// Must run before Lock: without a lock descriptor, Lock and Unlock only count nesting.
bool DriveStore::Open(std::string* error) {
    if (!MakeDirs(dir_)) {
        if (error) *error = ErrnoText("не удаётся создать каталог", dir_);
        return false;
    }
    std::string path = dir_ + "/lock";
    // The contents of the lock file are never used; it exists only as the flock target shared by
    // every process that opens this directory.
    lockFd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd_ < 0) {
        if (error) *error = ErrnoText("не удаётся открыть", path);
        return false;
    }
    return true;
}

// lockDepth_ counts nested calls in this process, so only the outermost Lock takes the exclusive
// flock. The wait is retried when a signal interrupts it.
void DriveStore::Lock() {
    if (lockDepth_++ > 0 || lockFd_ < 0) return;
    while (::flock(lockFd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Releases only when the depth falls back to zero, so calls must be balanced; StoreLock pairs
// them.
void DriveStore::Unlock() {
    if (--lockDepth_ > 0 || lockFd_ < 0) return;
    ::flock(lockFd_, LOCK_UN);
}

bool DriveStore::Load(DriveState& st, std::string* error) {
    std::string path = dir_ + "/state";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT means a fresh drive; any other open error is reported.
        if (errno != ENOENT) {
            if (error) *error = ErrnoText("не удаётся открыть", path);
            return false;
        }
        // A fresh drive: sector files of an earlier state must not show through.
        DriveState none;
        // Removes sector files of every generation but 0, and journals other than the one named by
        // none's epoch, before the initial state is saved.
        none.generation = 0;
        DropStaleSectorFiles(none);
        st = InitialState();
        // Clearing the cached texts makes the following Save write the state file and marks the
        // journal as unread.
        lastText_.clear();
        expectedText_.clear();
        journalOffset_ = 0;
        ::unlink(JournalPath(st.journalEpoch).c_str());
        if (!Save(st, error)) return false;
        // Opens the journal of the state just saved, so Journal can append to it.
        ReplayJournal(st);
        return true;
    }
    std::string text;
    char buf[4096];
    // Reads the whole file and retries on EINTR; a read error ends the loop like end of file, and
    // the parse then judges the text.
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // When the file is unchanged since this process last read or wrote it, st is kept as passed
    // and only newer journal records are applied. The caller must therefore pass the state it got
    // from the previous Load or Save.
    if (text != lastText_) {
        auto parsed = ParseState(text);
        if (!parsed) {
            if (error)
                *error = "повреждён файл состояния \"" + path +
                         "\" (удалите его, чтобы начать с чистого CD-R)";
            return false;
        }
        st = *parsed;
        lastText_ = std::move(text);
        // The file changed, perhaps written by another process, so its journal is replayed from
        // the start.
        journalOffset_ = 0;
    }
    // expectedText_ then describes the file plus the journal as applied so far, which is what Save
    // compares against.
    if (ReplayJournal(st)) expectedText_ = SerializeState(st);
    return true;
}

namespace {

// Marker in the first word of each journal record; it also goes into the check word.
constexpr uint32_t kJournalMagic = 0x564A524E;
// Four uint32_t words per record, in host byte order: marker, LBA, count, and LBA ^ count ^
// marker.
constexpr size_t kRecord = 16;

}  // namespace

std::string DriveStore::JournalPath(uint64_t epoch) const {
    return dir_ + "/journal-" + std::to_string(epoch) + ".log";
}

// Applies the journal records not applied yet; true when the state changed. A torn
// record at the end (a writer killed in the middle of it) is cut off.
bool DriveStore::ReplayJournal(DriveState& st) {
    // A new epoch, from a fold by this process or another, reopens the journal from offset 0;
    // O_CREAT turns a missing journal into an empty one.
    if (journalFd_ < 0 || journalEpoch_ != st.journalEpoch) {
        if (journalFd_ >= 0) ::close(journalFd_);
        journalFd_ = ::open(JournalPath(st.journalEpoch).c_str(),
                            O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        journalEpoch_ = st.journalEpoch;
        journalOffset_ = 0;
        if (journalFd_ < 0) return false;
    }
    struct stat sb;
    // No new bytes to read, or fstat failed: the result is true only while no record has been
    // applied at all.
    if (::fstat(journalFd_, &sb) != 0 || sb.st_size <= journalOffset_) {
        return journalOffset_ == 0;
    }
    std::vector<uint8_t> data(static_cast<size_t>(sb.st_size - journalOffset_));
    ssize_t got = ::pread(journalFd_, data.data(), data.size(), journalOffset_);
    if (got < 0) return false;
    size_t used = 0;
    // Stops at the first record whose marker or check word is wrong; e.g. LBA 100 with count 16
    // needs check word 116 ^ marker, since 100 ^ 16 = 116.
    for (; used + kRecord <= static_cast<size_t>(got); used += kRecord) {
        uint32_t r[4];
        std::memcpy(r, data.data() + used, kRecord);
        if (r[0] != kJournalMagic || r[3] != (r[1] ^ r[2] ^ kJournalMagic)) break;
        ReplayWrite(st, r[1], r[2]);
    }
    journalOffset_ += static_cast<off_t>(used);
    // Cuts the file back to the last good record so later appends follow it; e.g. 40 new bytes
    // holding two good records advance the offset by 32 and drop the 8-byte tail.
    if (used < static_cast<size_t>(got)) ::ftruncate(journalFd_, journalOffset_);
    return true;
}

// Precondition: ReplayJournal has opened the journal of st's epoch, as Load and Save do, and st
// already includes this write.
bool DriveStore::Journal(const DriveState& st, uint32_t lba, uint32_t count, std::string* error) {
    if (journalFd_ < 0 || journalEpoch_ != st.journalEpoch) {
        if (error) *error = "журнал записи не открыт";
        return false;
    }
    uint32_t r[4] = {kJournalMagic, lba, count, lba ^ count ^ kJournalMagic};
    if (::write(journalFd_, r, kRecord) != static_cast<ssize_t>(kRecord)) {
        if (error) *error = ErrnoText("не удаётся записать", JournalPath(st.journalEpoch));
        return false;
    }
    journalOffset_ += kRecord;
    // File plus journal now describe st, so a Save of the same state writes nothing.
    expectedText_ = SerializeState(st);
    return true;
}

bool DriveStore::Save(DriveState& st, std::string* error) {
    std::string text = SerializeState(st);
    // Same as the file plus its journal: nothing to write.
    if (text == expectedText_) return true;
    uint64_t oldEpoch = journalEpoch_;
    // Journal records exist, so the new file must name a new epoch. It already contains those
    // writes, and replaying the old journal onto it would apply them twice.
    bool fold = journalOffset_ > 0;
    if (fold) {
        ++st.journalEpoch;
        text = SerializeState(st);
    }
    std::string path = dir_ + "/state";
    std::string tmp = path + ".tmp";
    // Written to a temporary file and renamed, so readers see either the old file or the whole new
    // one.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = ErrnoText("не удаётся создать", tmp);
        // On failure the epoch is put back, so st still matches the file on disk.
        if (fold) --st.journalEpoch;
        return false;
    }
    bool ok = WriteAll(fd, text.data(), text.size());
    // The result of close is checked too, because a deferred write error may show up only there.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        if (error) *error = ErrnoText("не удаётся записать", path);
        ::unlink(tmp.c_str());
        if (fold) --st.journalEpoch;
        return false;
    }
    lastText_ = text;
    expectedText_ = std::move(text);
    // Journals are removed only after the rename: a crash before it leaves the old state with its
    // old journal intact.
    if (fold) {
        // The new state file holds every journaled write; its journal starts empty.
        if (journalFd_ >= 0) ::close(journalFd_);
        journalFd_ = -1;
        ::unlink(JournalPath(oldEpoch).c_str());
        ::unlink(JournalPath(st.journalEpoch).c_str());
        // Opens a fresh, empty journal for the new epoch; the unlink above removes any file
        // already carrying that name.
        ReplayJournal(st);
    }
    return true;
}

std::string DriveStore::SectorPath(uint64_t generation) const {
    return dir_ + "/sectors-" + std::to_string(generation) + ".img";
}

// Caches one descriptor per generation; a new generation closes the old descriptor and opens, or
// creates, that medium's file.
int DriveStore::SectorFd(const DriveState& st) {
    if (sectorFd_ >= 0 && sectorGeneration_ == st.generation) return sectorFd_;
    if (sectorFd_ >= 0) ::close(sectorFd_);
    sectorFd_ = ::open(SectorPath(st.generation).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    sectorGeneration_ = st.generation;
    return sectorFd_;
}

bool DriveStore::WriteSectors(const DriveState& st, uint32_t lba, const uint8_t* data,
                              uint32_t count) {
    int fd = SectorFd(st);
    if (fd < 0) return false;
    size_t n = static_cast<size_t>(count) * kSector;
    // The offset is a 64-bit off_t, e.g. LBA 10 starts at byte 20480. Data that is all zeros is
    // punched out instead of written; KEEP_SIZE leaves the file length alone, and if punching
    // fails the zeros are written normally.
    off_t off = static_cast<off_t>(lba) * kSector;
    // Zeros (erase passes, padding) stay holes: they read back as zeros anyway.
    if (AllZero(data, n) && ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off,
                                        static_cast<off_t>(n)) == 0)
        return true;
    // pwrite may write fewer bytes than asked; the loop carries on from where it stopped.
    while (n) {
        ssize_t w = ::pwrite(fd, data, n, off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        off += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool DriveStore::ReadSectors(const DriveState& st, uint32_t lba, uint8_t* data, uint32_t count) {
    int fd = SectorFd(st);
    size_t n = static_cast<size_t>(count) * kSector;
    // Zeroed first, so a missing file, a failed read or a range past the end leaves zeros in the
    // part not read.
    std::memset(data, 0, n);
    if (fd < 0) return false;
    off_t off = static_cast<off_t>(lba) * kSector;
    while (n) {
        ssize_t r = ::pread(fd, data, n, off);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;  // beyond the end: zeros
        data += r;
        off += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Reads src from its current position and writes from byte 0 of the sector file, in chunks of up
// to 1 MiB; returns false if src ends or fails before `bytes` bytes arrive.
bool DriveStore::ImportImage(const DriveState& st, int src, uint64_t bytes) {
    int fd = SectorFd(st);
    if (fd < 0) return false;
    std::vector<char> buf(1 << 20);
    uint64_t done = 0;
    while (done < bytes) {
        ssize_t r = ::read(src, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        size_t n = static_cast<size_t>(r);
        const char* p = buf.data();
        off_t off = static_cast<off_t>(done);
        while (n) {
            ssize_t w = ::pwrite(fd, p, n, off);
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += w;
            off += w;
            n -= static_cast<size_t>(w);
        }
        done += static_cast<uint64_t>(r);
    }
    return true;
}

void DriveStore::DropStaleSectorFiles(const DriveState& st) {
    DIR* d = ::opendir(dir_.c_str());
    if (!d) return;
    // The sector file of st's generation and the journal of its epoch are kept. Other names are
    // collected first and removed after closedir, so the directory does not change during the
    // scan.
    std::string keep = "sectors-" + std::to_string(st.generation) + ".img";
    std::string keepJournal = "journal-" + std::to_string(st.journalEpoch) + ".log";
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // The ".img" suffix is checked only for sector files; any "journal-" name other than the
        // kept one is removed.
        if (name.rfind("sectors-", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".img") == 0 && name != keep)
            stale.push_back(name);
        if (name.rfind("journal-", 0) == 0 && name != keepJournal) stale.push_back(name);
    }
    ::closedir(d);
    for (const auto& name : stale) ::unlink((dir_ + "/" + name).c_str());
    // A cached descriptor of another generation belongs to a file just removed, so it is closed.
    if (sectorFd_ >= 0 && sectorGeneration_ != st.generation) {
        ::close(sectorFd_);
        sectorFd_ = -1;
    }
}

}  // namespace vorlane::vdrive
