// Copying files of a recorded session to local files.
#include "image/extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "platform/datetime.h"
#include "platform/text.h"

namespace vorlane {

namespace {

constexpr int64_t kTransferBytes = 63488;  // 31 sectors: one command stays within 64 KiB

constexpr const char* kExtracting = "Извлечение файла {} в {}";
constexpr const char* kCannotCreate = "Не удается создать файл \"{}\": {}";
constexpr const char* kReadError = "Ошибка чтения диска (сектор {}) при извлечении файла \"{}\"";
constexpr const char* kWriteError = "Ошибка записи файла \"{}\": {}";
constexpr const char* kNoEntry = "Нет записи файла";
constexpr const char* kCannotCreateFolder = "Не удается создать папку \"{}\": {}";
constexpr const char* kNotOnDisc = "Файла нет на диске";
constexpr const char* kNotFound = "Файл или папка не найдены на диске";
constexpr const char* kNameTaken = "Имя \"{}\" уже занято в папке \"{}\"";

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            if (k == 0) errno = EIO;
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// The recorded date, at the 2-second steps of a DOS date and time, as local time.
bool FileTime(TDateTime date, timespec& out) {
    TDateTime rounded;
    if (!FileDateToDateTime(DateTimeToFileDate(date), rounded)) return false;
    DateParts p = DecodeDateTime(rounded);
    struct tm t {};
    t.tm_year = p.year - 1900;
    t.tm_mon = p.month - 1;
    t.tm_mday = p.day;
    t.tm_hour = p.hour;
    t.tm_min = p.minute;
    t.tm_sec = p.second;
    t.tm_isdst = -1;
    time_t secs = mktime(&t);
    if (secs == static_cast<time_t>(-1)) return false;
    out.tv_sec = secs;
    out.tv_nsec = 0;
    return true;
}

std::string JoinLocal(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string ChildPath(const std::string& parent, const std::string& name) {
    return parent == "/" ? "/" + name : parent + "/" + name;
}

struct TreeWalk {
    SectorReader& disc;
    TImageProject& project;
    const TExtractProgress& onFile;
    ExtractReport report;

    // Extracts the entries of dir into the existing local folder.
    void Contents(const TDEntry* dir, const std::string& folder, const std::string& discPath) {
        std::unordered_set<std::string> used;
        for (const TFEntry* e = dir->FirstEntry; e && !report.Stopped; e = e->Next) {
            const std::string path = ChildPath(discPath, e->LongName);
            const std::string local = SafeLocalName(e->LongName);
            if (!used.insert(local).second) {
                report.Failures.push_back({path, fmt::format(kNameTaken, local, discPath)});
                continue;
            }
            const std::string target = JoinLocal(folder, local);
            if (e->IsDirectory()) {
                if (!e->Dir) continue;
                if (::mkdir(target.c_str(), 0777) != 0) {
                    report.Failures.push_back(
                        {path, fmt::format(kCannotCreateFolder, target, std::strerror(errno))});
                    continue;
                }
                Contents(e->Dir, target, path);
                continue;
            }
            File(e, target, path);
        }
    }

    void File(const TFEntry* e, const std::string& target, const std::string& path) {
        if (onFile && !onFile(path)) {
            report.Stopped = true;
            return;
        }
        if (!e->OnDisc && !e->FullPath.empty()) {
            // A local file of the project, not one read from the disc.
            report.Failures.push_back({path, kNotOnDisc});
            return;
        }
        std::string reason;
        if (project.ExtractFile(disc, e, target, &reason))
            ++report.Extracted;
        else
            report.Failures.push_back({path, reason});
    }
};

}  // namespace

std::string SafeLocalName(const std::string& name) {
    if (name.empty() || name == ".") return "_";
    if (name == "..") return "__";
    std::string s = name;
    std::replace(s.begin(), s.end(), '/', '_');
    std::replace(s.begin(), s.end(), '\0', '_');
    return Utf8CutBytes(s, 255);
}

std::string DiscPath(const TDEntry* dir) {
    std::string path;
    for (const TDEntry* d = dir; d && d->Parent && d->Parent != d; d = d->Parent)
        path = "/" + d->LongName + path;
    return path.empty() ? "/" : path;
}

DiscPathMatch FindDiscPath(const TImageProject& Project, const std::string& Path) {
    DiscPathMatch m;
    const TDEntry* dir = Project.Root;
    if (!dir) return m;
    std::vector<std::string> parts;
    std::string part;
    for (char c : Path + "/") {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (parts.empty()) {
        m.Dir = dir;
        return m;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const TFEntry* e = Project.FindFile(dir, parts[i]);
        if (!e && parts[i].find('.') == std::string::npos)
            e = Project.FindFile(dir, parts[i] + ".");
        if (!e) return {};
        const bool last = i + 1 == parts.size();
        if (e->IsDirectory()) {
            if (!e->Dir) return {};
            if (last) return {e->Dir, e};
            dir = e->Dir;
        } else {
            if (!last) return {};
            return {nullptr, e};
        }
    }
    return {};
}

int32_t TImageProject::ExtractFile(SectorReader& Disc, const TFEntry* Entry,
                                   const std::string& Destination, std::string* Reason) {
    auto fail = [&](const std::string& text) {
        ProjectLog(text, 0);
        if (Reason) *Reason = text;
        return 0;
    };
    if (!Entry) return fail(kNoEntry);
    ProjectLog(">>> " + fmt::format(kExtracting, Entry->LongName, Destination), 1);

    int fd = ::open(Destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(fmt::format(kCannotCreate, Destination, std::strerror(errno)));
    auto abandon = [&](const std::string& text) {
        ::close(fd);
        ::unlink(Destination.c_str());
        return fail(text);
    };

    std::vector<uint8_t> buffer(65536, 0);
    uint64_t lba = Entry->IsoLocation;
    int64_t left = std::max<int64_t>(Entry->IsoSize, 0);
    while (left > 0) {
        const int64_t n = std::min(left, kTransferBytes);
        const uint32_t s = static_cast<uint32_t>(BytesToSectors(n));
        if (lba + s - 1 > UINT32_MAX ||
            !Disc.ReadSectors(static_cast<uint32_t>(lba), s, buffer.data()))
            return abandon(fmt::format(kReadError, lba, Entry->LongName));
        if (!WriteAll(fd, buffer.data(), static_cast<size_t>(n)))
            return abandon(fmt::format(kWriteError, Destination, std::strerror(errno)));
        lba += s;
        left -= n;
    }
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    if (FileTime(Entry->DateTime, times[1])) ::futimens(fd, times);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(Destination.c_str());
        return fail(fmt::format(kWriteError, Destination, std::strerror(err)));
    }
    return 1;
}

ExtractReport ExtractTree(SectorReader& Disc, TImageProject& Project, const TDEntry* Dir,
                          const std::string& DestFolder, const TExtractProgress& OnFile) {
    TreeWalk walk{Disc, Project, OnFile, {}};
    if (!Dir) return walk.report;
    const std::string discPath = DiscPath(Dir);
    if (::mkdir(DestFolder.c_str(), 0777) != 0) {
        walk.report.Failures.push_back(
            {discPath, fmt::format(kCannotCreateFolder, DestFolder, std::strerror(errno))});
        return walk.report;
    }
    walk.Contents(Dir, DestFolder, discPath);
    return walk.report;
}

ExtractReport ExtractPath(SectorReader& Disc, TImageProject& Project, const std::string& Path,
                          const std::string& DestFolder, const TExtractProgress& OnFile) {
    TreeWalk walk{Disc, Project, OnFile, {}};
    const DiscPathMatch m = FindDiscPath(Project, Path);
    if (!m.Found()) {
        walk.report.Failures.push_back({Path, kNotFound});
        return walk.report;
    }
    if (!m.Entry) {
        walk.Contents(m.Dir, DestFolder, "/");
        return walk.report;
    }
    const std::string target = JoinLocal(DestFolder, SafeLocalName(m.Entry->LongName));
    if (m.Dir) return ExtractTree(Disc, Project, m.Dir, target, OnFile);
    std::string discPath = Path;
    std::replace(discPath.begin(), discPath.end(), '\\', '/');
    if (discPath.empty() || discPath[0] != '/') discPath.insert(0, "/");
    walk.File(m.Entry, target, discPath);
    return walk.report;
}

}  // namespace vorlane
