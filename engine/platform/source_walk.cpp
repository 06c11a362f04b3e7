/*
 * Keeps the bookkeeping that stops a folder walk from looping through symbolic links. BeginSource
 * records the real ancestors of a source and pushes the source onto the walk path. Enter checks
 * each listed subfolder's device and inode against that path, the ancestors and the folders
 * already added, and Leave pops the path again. The added set outlives each source until Reset, so
 * a later source cannot re-add through a link a folder an earlier one added. The two text
 * functions turn refusals and skipped entries into log lines.
 */
#include "platform/source_walk.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace vorlane {

namespace {

// Uses stat, so a link is resolved to its target. The keys are written even when the path is no
// folder; false then means either that stat failed or that the object is not a directory.
bool KeyOf(const std::string& path, uint64_t& device, uint64_t& inode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    return S_ISDIR(st.st_mode);
}

}  // namespace

bool SourceWalker::BeginSource(const std::string& path) {
    ancestors_.clear();
    path_.clear();
    Key self{};
    // The source is keyed from stat rather than from a listing record, so a source given as a link
    // is keyed by its target.
    if (!KeyOf(path, self.device, self.inode)) return false;
    // The folders that enclose the source on disk: a link inside it that leads
    // to one of them would pull the source in again (or the whole file system).
    char* real = ::realpath(path.c_str(), nullptr);
    if (real) {
        std::string r = real;
        std::free(real);
        // Climbs the resolved path one component at a time: "/a/b" gives "/a", then "/". The loop
        // stops once r is "/", which was pushed last; the source itself is not among the
        // ancestors.
        while (r.size() > 1) {
            size_t slash = r.rfind('/');
            r = slash == 0 ? "/" : r.substr(0, slash);
            Key k{};
            if (KeyOf(r, k.device, k.inode)) ancestors_.push_back(k);
        }
    }
    path_.push_back(self);
    added_.insert(self);
    return true;
}

bool SourceWalker::OnPath(const Key& k) const {
    return std::find(path_.begin(), path_.end(), k) != path_.end() ||
           std::find(ancestors_.begin(), ancestors_.end(), k) != ancestors_.end();
}

SourceWalker::TFollow SourceWalker::Enter(const TSearchRec& folder) {
    const Key k{folder.Device, folder.Inode};
    // Inode 0 means the identity is unknown: the folder is followed and not recorded, but it is
    // still pushed so that Leave stays balanced.
    if (folder.Inode != 0) {
        if (OnPath(k)) return TFollow::OnOwnPath;
        // A plain subfolder already in added_ is still followed; only a folder reached through a
        // link is refused as a duplicate.
        if (folder.ViaLink && added_.count(k)) return TFollow::AlreadyAdded;
        added_.insert(k);
    }
    path_.push_back(k);
    return TFollow::Follow;
}

void SourceWalker::Leave() {
    // Guarded so that an extra Leave on an empty path does nothing.
    if (!path_.empty()) path_.pop_back();
}

void SourceWalker::Reset() {
    ancestors_.clear();
    path_.clear();
    added_.clear();
}

std::string NotFollowedText(SourceWalker::TFollow why, const std::string& path) {
    switch (why) {
        case SourceWalker::TFollow::OnOwnPath:
            return fmt::format("Ссылка ведет в папку на собственном пути, не пройдена: {}", path);
        case SourceWalker::TFollow::AlreadyAdded:
            return fmt::format("Папка по ссылке уже есть в проекте, ссылка не пройдена: {}", path);
        case SourceWalker::TFollow::Follow:
            break;
    }
    return {};
}

// Kinds not named here, File and Folder included, get the generic line.
std::string SkippedEntryText(const TSearchRec& entry, const std::string& path) {
    switch (entry.Kind) {
        case TEntryKind::DanglingLink:
            return fmt::format("Ссылка никуда не ведет, пропущена: {}", path);
        case TEntryKind::Fifo:
            return fmt::format("Канал (FIFO) не записывается на диск, пропущен: {}", path);
        case TEntryKind::Socket:
            return fmt::format("Сокет не записывается на диск, пропущен: {}", path);
        case TEntryKind::Device:
            return fmt::format("Файл устройства не записывается на диск, пропущен: {}", path);
        default:
            return fmt::format("Не файл и не папка, пропущено: {}", path);
    }
}

}  // namespace vorlane
