#include "platform/search.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/datetime.h"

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

bool FillRecord(const std::string& path, const std::string& name, TSearchRec& rec,
                std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        if (error) *error = "not a regular file or folder";
        return false;
    }
    rec = TSearchRec{};
    rec.Name = name;
    rec.Attr = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
    if (!name.empty() && name[0] == '.') rec.Attr |= faHidden;
    if (!(st.st_mode & S_IWUSR)) rec.Attr |= faReadOnly;
    rec.Time = static_cast<int32_t>(DateTimeToFileDate(UnixToLocalDateTime(st.st_mtime)));
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    rec.FindData.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    rec.FindData.nFileSizeLow = static_cast<uint32_t>(size);
    rec.Size = static_cast<int32_t>(rec.FindData.nFileSizeLow);
    return true;
}

// Gives every record whose long name is no valid 8.3 name a NAME~N.EXT
// alternate name unique in the folder.
void AssignShortNames(std::vector<TSearchRec>& recs) {
    std::set<std::string> used;
    for (const auto& r : recs)
        if (IsValid83Name(r.Name)) used.insert(Map83(r.Name));
    for (auto& r : recs) {
        if (IsValid83Name(r.Name)) continue;
        std::string base, ext;
        ShortNameParts(r.Name, base, ext);
        for (int n = 1;; ++n) {
            std::string tail = "~" + std::to_string(n);
            std::string cand =
                base.substr(0, std::min<size_t>(base.size(), 8 - tail.size())) + tail;
            if (!ext.empty()) cand += "." + ext;
            if (used.insert(cand).second) {
                r.SetAlternateName(cand);
                break;
            }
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

bool ListDirectory(const std::string& dir, std::vector<TSearchRec>& out, std::string* error) {
    out.clear();
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        TSearchRec rec;
        if (FillRecord(prefix + name, name, rec, nullptr)) out.push_back(std::move(rec));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(),
              [](const TSearchRec& a, const TSearchRec& b) { return a.Name < b.Name; });
    AssignShortNames(out);
    return true;
}

bool SearchRecForPath(const std::string& path, TSearchRec& out, std::string* error) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    if (!FillRecord(p, name, out, error)) return false;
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
