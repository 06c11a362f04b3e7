#include "platform/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/datetime.h"
#include "platform/text.h"

namespace vorlane {

std::string TSearchRec::AlternateName() const {
    return std::string(FindData.cAlternateFileName, strnlen(FindData.cAlternateFileName, 14));
}

void TSearchRec::SetAlternateName(const std::string& name) {
    std::memset(FindData.cAlternateFileName, 0, sizeof FindData.cAlternateFileName);
    std::memcpy(FindData.cAlternateFileName, name.data(), std::min<size_t>(name.size(), 13));
}

namespace {

bool Valid83Char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("$%'-_@~`!(){}^#&", c) != nullptr && c != 0;
}

// One 8.3 character per source character: a multi-byte UTF-8 sequence is one "_".
std::string Map83(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if ((c & 0xC0) == 0x80) continue;  // continuation byte
            out += '_';
        } else if (Valid83Char(c)) {
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        } else {
            out += '_';
        }
    }
    return out;
}

// Base and extension candidates of a generated short name.
void ShortNameParts(const std::string& longName, std::string& base, std::string& ext) {
    std::string n;
    for (char c : longName)
        if (c != ' ') n += c;
    size_t first = n.find_first_not_of('.');
    n = first == std::string::npos ? std::string() : n.substr(first);
    size_t dot = n.rfind('.');
    std::string b = dot == std::string::npos ? n : n.substr(0, dot);
    std::string e = dot == std::string::npos ? std::string() : n.substr(dot + 1);
    b.erase(std::remove(b.begin(), b.end(), '.'), b.end());
    base = Map83(b);
    ext = Map83(e).substr(0, 3);
    if (base.empty()) base = "_";
}

TEntryKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return TEntryKind::File;
    if (S_ISDIR(mode)) return TEntryKind::Folder;
    if (S_ISFIFO(mode)) return TEntryKind::Fifo;
    if (S_ISSOCK(mode)) return TEntryKind::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return TEntryKind::Device;
    return TEntryKind::Other;
}

TSearchRec::TPosix PosixOf(const struct stat& st) {
    auto ns = [](const timespec& t) {
        return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    return {static_cast<uint32_t>(st.st_mode),
            static_cast<uint32_t>(st.st_uid),
            static_cast<uint32_t>(st.st_gid),
            ns(st.st_mtim),
            ns(st.st_atim),
            ns(st.st_ctim)};
}

// Fills rec for the entry at path, relative to the folder handle at (the
// folder being listed: no walk of the whole path for every entry). False when
// the entry cannot be examined at all; a dangling link or an entry of another
// kind than file or folder gives true with its Kind (and error set).
bool FillRecord(int at, const std::string& path, const std::string& name, TSearchRec& rec,
                std::string* error) {
    rec = TSearchRec{};
    rec.Name = name;
    struct stat st {};
    if (::fstatat(at, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        rec.ViaLink = true;
        rec.LinkPosix = PosixOf(st);
        char target[4096];
        const ssize_t n = ::readlinkat(at, path.c_str(), target, sizeof target);
        if (n > 0) rec.LinkTarget.assign(target, static_cast<size_t>(n));
        if (::fstatat(at, path.c_str(), &st, 0) != 0) {
            rec.Kind = TEntryKind::DanglingLink;
            if (error) *error = std::strerror(errno);
            return true;
        }
    }
    rec.Kind = KindOf(st.st_mode);
    rec.Posix = PosixOf(st);
    rec.Device = static_cast<uint64_t>(st.st_dev);
    rec.Inode = static_cast<uint64_t>(st.st_ino);
    rec.Links = static_cast<uint64_t>(st.st_nlink);
    rec.MTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (rec.Kind != TEntryKind::File && rec.Kind != TEntryKind::Folder) {
        if (error) *error = "not a regular file or folder";
        return true;
    }
    const bool folder = rec.Kind == TEntryKind::Folder;
    rec.Attr = folder ? faDirectory : faArchive;
    if (!name.empty() && name[0] == '.') rec.Attr |= faHidden;
    if (!(st.st_mode & S_IWUSR)) rec.Attr |= faReadOnly;
    rec.Time = static_cast<int32_t>(DateTimeToFileDate(UnixToLocalDateTime(st.st_mtime)));
    uint64_t size = folder ? 0 : static_cast<uint64_t>(st.st_size);
    rec.FindData.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    rec.FindData.nFileSizeLow = static_cast<uint32_t>(size);
    rec.Size = static_cast<int32_t>(rec.FindData.nFileSizeLow);
    return true;
}

bool Listable(const TSearchRec& rec) {
    return rec.Kind == TEntryKind::File || rec.Kind == TEntryKind::Folder;
}

// Gives every record whose long name is no valid 8.3 name a NAME~N.EXT
// alternate name unique in the folder: the first N from 1 whose name is free.
// The name for N depends only on the base cut to 8 minus the tail's width, the
// extension and the number of digits, so one counter per such family remembers
// where the free names begin; every taken name is passed at most once.
void AssignShortNames(std::vector<TSearchRec>& recs) {
    std::unordered_set<std::string> used;
    used.reserve(recs.size() * 2);
    // A valid 8.3 name is its own short name, upper-cased (its dot kept).
    for (const auto& r : recs)
        if (IsValid83Name(r.Name)) used.insert(UpperAZ(r.Name));
    std::unordered_map<std::string, uint64_t> next;  // family -> first N not known to be taken
    for (auto& r : recs) {
        if (IsValid83Name(r.Name)) continue;
        std::string base, ext;
        ShortNameParts(r.Name, base, ext);
        uint64_t first = 1, last = 9;
        for (size_t digits = 1; digits <= 7; ++digits, first *= 10, last = last * 10 + 9) {
            std::string stem = base.substr(0, std::min<size_t>(base.size(), 7 - digits));
            std::string family = std::to_string(digits) + "|" + stem + "|" + ext;
            uint64_t& n = next.try_emplace(family, first).first->second;
            bool assigned = false;
            for (; n <= last; ++n) {
                std::string cand = stem + "~" + std::to_string(n);
                if (!ext.empty()) cand += "." + ext;
                if (used.insert(cand).second) {
                    r.SetAlternateName(cand);
                    ++n;
                    assigned = true;
                    break;
                }
            }
            if (assigned) break;
        }
    }
}

}  // namespace

bool IsValid83Name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    size_t dot = name.find('.');
    if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) return false;
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (char c : base + ext)
        if (!Valid83Char(static_cast<unsigned char>(c))) return false;
    return true;
}

bool ListDirectory(const std::string& dir, std::vector<TSearchRec>& out, std::string* error,
                   std::vector<TSearchRec>* skipped) {
    out.clear();
    if (skipped) skipped->clear();
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    const int at = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        TSearchRec rec;
        if (!FillRecord(at, name, name, rec, nullptr)) continue;  // gone since the listing
        if (Listable(rec))
            out.push_back(std::move(rec));
        else if (skipped)
            skipped->push_back(std::move(rec));
    }
    ::closedir(d);
    auto byName = [](const TSearchRec& a, const TSearchRec& b) { return a.Name < b.Name; };
    std::sort(out.begin(), out.end(), byName);
    if (skipped) std::sort(skipped->begin(), skipped->end(), byName);
    AssignShortNames(out);
    return true;
}

bool SearchRecForPath(const std::string& path, TSearchRec& out, std::string* error) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    if (!FillRecord(AT_FDCWD, p, name, out, error) || !Listable(out)) return false;
    if (IsValid83Name(name)) return true;
    // The alternate name depends on the neighbours in the folder.
    std::vector<TSearchRec> all;
    if (ListDirectory(parent, all)) {
        for (const auto& r : all)
            if (r.Name == name) {
                out.SetAlternateName(r.AlternateName());
                return true;
            }
    }
    std::vector<TSearchRec> one{out};
    AssignShortNames(one);
    out = one[0];
    return true;
}

}  // namespace vorlane
