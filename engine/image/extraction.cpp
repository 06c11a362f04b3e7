// Copying files of a recorded session to local files.
#include "image/extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "image/iso_fields.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace vorlane {

namespace {

constexpr const char* kExtracting = "Извлечение файла {} в {}";
constexpr const char* kCannotCreate = "Не удается создать файл \"{}\": {}";
constexpr const char* kReadError = "Ошибка чтения диска (сектор {}) при извлечении файла \"{}\"";
constexpr const char* kWriteError = "Ошибка записи файла \"{}\": {}";
constexpr const char* kNoEntry = "Нет записи файла";
constexpr const char* kCannotCreateFolder = "Не удается создать папку \"{}\": {}";
constexpr const char* kNotOnDisc = "Файла нет на диске";
constexpr const char* kIncomplete =
    "Файл \"{}\" записан на диск не полностью: запись сессии была прервана";
constexpr const char* kNotFound = "Файл или папка не найдены на диске";
constexpr const char* kNameTaken = "Имя \"{}\" уже занято в папке \"{}\"";
constexpr const char* kExists = "Файл \"{}\" уже существует";
constexpr const char* kFolderExists = "Папка \"{}\" уже существует";
constexpr const char* kCannotPlace = "Не удается сохранить файл \"{}\": {}";
constexpr const char* kLinkOutside =
    "Символическая ссылка ведет за пределы папки назначения (\"{}\"), пропущена";
constexpr const char* kCannotLink = "Не удается создать ссылку \"{}\": {}";

// Permission bits restored from Rock Ridge: never set-user-ID or set-group-ID.
mode_t RestoredMode(const TRockInfo& rock) {
    // Keeps the permission bits and the sticky bit (01000); the mask drops 04000 and 02000.
    return static_cast<mode_t>(rock.Mode & 01777);
}

// Whether a link at folder (a path relative to the destination root, ""
// for the root itself) to target stays inside the root. ".." may only lead
// the target: after a name it could climb out of a folder reached through
// another link ("b/.." with b -> "."), which no text check can follow.
bool StaysInside(const std::string& folder, const std::string& target) {
    // Empty and absolute targets are refused. depth counts the folders between the root and the
    // link: "" gives 0 and "a/b" gives 2.
    if (target.empty() || target[0] == '/') return false;
    int depth = 0;
    for (char c : folder)
        if (c == '/') ++depth;
    if (!folder.empty()) ++depth;
    bool named = false;
    size_t pos = 0;
    // pos <= size lets a trailing empty part be seen. Empty parts and "." parts neither climb nor
    // count as a name.
    while (pos <= target.size()) {
        size_t slash = target.find('/', pos);
        if (slash == std::string::npos) slash = target.size();
        const std::string part = target.substr(pos, slash - pos);
        // At folder "a/b", "../../x" climbs to depth 0 and passes, while "../../../x" goes below
        // the root and fails. "c/../x" also fails, because ".." follows a name.
        if (part == "..") {
            if (named || --depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            named = true;
        }
        pos = slash + 1;
    }
    return true;
}

void SetTimes(const std::string& path, const TRockInfo& rock, int flags) {
    // Only whole seconds from Rock Ridge are restored, and any failure is ignored. flags can be
    // AT_SYMLINK_NOFOLLOW, so a link itself gets the times rather than its target.
    const timespec times[2] = {{static_cast<time_t>(rock.ATime), 0},
                               {static_cast<time_t>(rock.MTime), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, flags);
}

// Creates a new, empty file beside target under a name of its own; -1 when
// none can be created (errno tells why).
int CreateTemporary(const std::string& target, std::string& name) {
    // The shared counter keeps names distinct across calls in one process, and the pid separates
    // processes.
    static std::atomic<unsigned> counter{0};
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned n = ++counter;
        // The name starts with a dot and sits in the target's own folder, so the later rename does
        // not cross file systems.
        name = fmt::format("{}.vorlane-{}-{}-{:x}.part", folder, ::getpid(), n,
                           static_cast<unsigned>(::time(nullptr)) * 2654435761u + n);
        // O_EXCL with O_NOFOLLOW never opens an existing file or link. On a name clash another
        // name is tried, up to 100 times, and any other error returns at once.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Gives the finished temporary file its name. Without replace an existing
// target is kept (EEXIST), also on file systems without hard links.
bool PlaceFile(const std::string& temporary, const std::string& target, bool replace) {
    if (replace) return ::rename(temporary.c_str(), target.c_str()) == 0;
    // RENAME_NOREPLACE refuses an existing target. EINVAL or ENOSYS means the file system or
    // kernel lacks that flag, so a hard link is tried next, which also fails when the target
    // exists.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(temporary.c_str(), target.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return true;
    }
    // Where hard links are not supported, an lstat check before a plain rename keeps an existing
    // target.
    if (errno != EPERM && errno != EOPNOTSUPP) return false;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(temporary.c_str(), target.c_str()) == 0;
}

// A folder for the extraction: created, or with replace an existing folder
// (never one reached through a symbolic link).
bool MakeFolder(const std::string& path, bool replace) {
    // An existing name is accepted only with replace, and only when lstat shows a real directory;
    // a symbolic link to a directory gives EEXIST.
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (errno != EEXIST || !replace) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = EEXIST;
    return false;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        // A write of zero bytes is reported as EIO, so the caller's strerror has a reason to show.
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
    // The round trip through the DOS file date drops odd seconds, and a date it cannot represent
    // fails, which leaves the file's time unset.
    if (!FileDateToDateTime(DateTimeToFileDate(date), rounded)) return false;
    const time_t secs = static_cast<time_t>(iso::LocalUnixTime(rounded));
    // -1 from the local-time conversion means the conversion failed.
    if (secs == static_cast<time_t>(-1)) return false;
    out.tv_sec = secs;
    out.tv_nsec = 0;
    return true;
}

std::string JoinLocal(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // "out/" and "out" both join with "a" to give "out/a", and an empty folder gives the bare
    // name.
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string ChildPath(const std::string& parent, const std::string& name) {
    // Builds disc paths for the report: "/" with "a" gives "/a", and "/x" with "a" gives "/x/a".
    return parent == "/" ? "/" + name : parent + "/" + name;
}

// Carries the options and the running report through a recursive walk. report.Stopped, set when
// onFile returns false, ends every loop up the recursion.
struct TreeWalk {
    SectorReader& disc;
    TImageProject& project;
    const TExtractProgress& onFile;
    bool overwrite;
    ExtractReport report;
    std::string root;  // the destination folder links must stay inside

    // Extracts the entries of dir into the existing local folder.
    void Contents(const TDEntry* dir, const std::string& folder, const std::string& discPath) {
        // used holds the local names already taken in this folder. Two disc names that map to the
        // same local name, such as "a/b" and "a_b", keep only the first, and the second is
        // reported.
        std::unordered_set<std::string> used;
        for (const TFEntry* e = dir->FirstEntry; e && !report.Stopped; e = e->Next) {
            const std::string path = ChildPath(discPath, ShownName(*e));
            const std::string local = SafeLocalName(ShownName(*e));
            if (!used.insert(local).second) {
                report.Failures.push_back(
                    {path, fmt::format(kNameTaken, PrintableText(local), PrintableText(discPath))});
                continue;
            }
            const std::string target = JoinLocal(folder, local);
            if (e->IsDirectory()) {
                // A folder entry without its directory data is skipped without a report.
                if (!e->Dir) continue;
                if (!MakeFolder(target, overwrite)) {
                    const std::string shown = PrintableText(target);
                    report.Failures.push_back({path, errno == EEXIST
                                                         ? fmt::format(kFolderExists, shown)
                                                         : fmt::format(kCannotCreateFolder, shown,
                                                                       std::strerror(errno))});
                    continue;
                }
                Contents(e->Dir, target, path);
                // Mode and times are set after the contents, because writing into the folder would
                // change its times, and a read-only mode could block the writes.
                if (e->Rock.Present) {
                    ::chmod(target.c_str(), RestoredMode(e->Rock));
                    SetTimes(target, e->Rock, 0);
                }
                continue;
            }
            File(e, target, path);
        }
    }

    void File(const TFEntry* e, const std::string& target, const std::string& path) {
        // onFile runs before each file or link, and a false return stops the walk.
        if (onFile && !onFile(path)) {
            report.Stopped = true;
            return;
        }
        if (e->Rock.Present && e->Rock.IsLink()) {
            Link(e, target, path);
            return;
        }
        // Entries with a local path that are not on the disc were added to the project and have no
        // disc data to read.
        if (!e->OnDisc && !e->FullPath.empty()) {
            // A local file of the project, not one read from the disc.
            report.Failures.push_back({path, kNotOnDisc});
            return;
        }
        std::string reason;
        if (project.ExtractFile(disc, e, target, &reason, overwrite))
            ++report.Extracted;
        else
            report.Failures.push_back({path, reason});
    }

    // A symbolic link, when it leads to a place inside the destination.
    void Link(const TFEntry* e, const std::string& target, const std::string& path) {
        const std::string& to = e->Rock.LinkTarget;
        const size_t slash = target.rfind('/');
        std::string folder = slash == std::string::npos ? "" : target.substr(0, slash);
        // Makes target's folder relative to root for StaysInside. With root "/dst/" and target
        // "/dst/a/l", folder becomes "a"; a link directly in root gives "".
        const std::string base =
            root.size() > 1 && root.back() == '/' ? root.substr(0, root.size() - 1) : root;
        folder = folder.size() > base.size() ? folder.substr(base.size() + 1) : "";
        if (!StaysInside(folder, to)) {
            report.Failures.push_back({path, fmt::format(kLinkOutside, PrintableText(to))});
            return;
        }
        if (::symlink(to.c_str(), target.c_str()) != 0) {
            bool placed = false;
            // With overwrite, the link is made under a temporary name and renamed over the
            // existing entry. The temporary is removed when either step fails.
            if (errno == EEXIST && overwrite) {
                const std::string temporary = fmt::format("{}.vorlane-link-{}", target, ::getpid());
                ::unlink(temporary.c_str());
                placed = ::symlink(to.c_str(), temporary.c_str()) == 0 &&
                         ::rename(temporary.c_str(), target.c_str()) == 0;
                if (!placed) ::unlink(temporary.c_str());
            }
            if (!placed) {
                // errno is saved before PrintableText and fmt can change it.
                const int err = errno;
                const std::string shown = PrintableText(target);
                report.Failures.push_back(
                    {path, err == EEXIST ? fmt::format(kExists, shown)
                                         : fmt::format(kCannotLink, shown, std::strerror(err))});
                return;
            }
        }
        // Sets the times of the link itself, not of what it points to.
        SetTimes(target, e->Rock, AT_SYMLINK_NOFOLLOW);
        ++report.Extracted;
    }
};

}  // namespace

std::string SafeLocalName(const std::string& name) {
    // Names that would mean the folder itself or its parent become underscores. Slashes and
    // control characters become '_', and the result is cut to 255 bytes by Utf8CutBytes.
    if (name.empty() || name == ".") return "_";
    if (name == "..") return "__";
    std::string s = name;
    for (char& c : s)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    return Utf8CutBytes(s, 255);
}

std::string ShownName(const TFEntry& entry) {
    // A Rock Ridge name wins. Otherwise a single trailing dot is dropped from a file's long name,
    // so "README." gives "README", while "a.." and folder names are kept as they are.
    if (entry.Rock.Present && !entry.Rock.Name.empty()) return entry.Rock.Name;
    const std::string& name = entry.LongName;
    const size_t n = name.size();
    if (!entry.IsDirectory() && n > 1 && name[n - 1] == '.' && name[n - 2] != '.')
        return name.substr(0, n - 1);
    return name;
}

std::string DiscPath(const TDEntry* dir) {
    std::string path;
    // Climbs through parents until it reaches the root, which has no parent or is its own parent;
    // the root itself gives "/".
    for (const TDEntry* d = dir; d && d->Parent && d->Parent != d; d = d->Parent)
        path = "/" + d->LongName + path;  // folders carry no added dot
    return path.empty() ? "/" : path;
}

DiscPathMatch FindDiscPath(const TImageProject& Project, const std::string& Path) {
    DiscPathMatch m;
    const TDEntry* dir = Project.Root;
    if (!dir) return m;
    std::vector<std::string> parts;
    std::string part;
    // Both slash kinds split the path, and empty parts from doubled or leading slashes are
    // dropped; no parts at all means the root.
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
        // A file recorded with a trailing dot is found even when the dot was left off.
        if (!e && parts[i].back() != '.') e = Project.FindFile(dir, parts[i] + ".");
        if (!e) return {};
        const bool last = i + 1 == parts.size();
        if (e->IsDirectory()) {
            if (!e->Dir) return {};
            // A found folder returns both Dir and Entry, a file returns only Entry, and the root
            // returns only Dir; any miss returns an empty match.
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
                                   const std::string& Destination, std::string* Reason,
                                   bool Overwrite) {
    // Every failure is logged, and its text goes to Reason when one is passed; the function
    // returns 0 on failure and 1 on success.
    auto fail = [&](const std::string& text) {
        ProjectLog(text, 0);
        if (Reason) *Reason = text;
        return 0;
    };
    if (!Entry) return fail(kNoEntry);
    // A file whose session was interrupted is refused before anything is created.
    if (Entry->Incomplete) return fail(fmt::format(kIncomplete, PrintableText(Entry->LongName)));
    const std::string shownTarget = PrintableText(Destination);
    ProjectLog(">>> " + fmt::format(kExtracting, PrintableText(Entry->LongName), shownTarget), 1);

    struct stat st {};
    // Without overwrite, any existing name, even a dangling link, is kept; PlaceFile checks again
    // when it places the file.
    if (!Overwrite && ::lstat(Destination.c_str(), &st) == 0)
        return fail(fmt::format(kExists, shownTarget));
    std::string temporary;
    // The data goes into a temporary file beside the destination, so a failed copy leaves nothing
    // under the target name.
    int fd = CreateTemporary(Destination, temporary);
    if (fd < 0) return fail(fmt::format(kCannotCreate, shownTarget, std::strerror(errno)));
    auto abandon = [&](const std::string& text) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return fail(text);
    };

    // Reads go in runs of RunSectors, clamped to 1 to 512 sectors (2 KiB to 1 MiB).
    const int64_t runBytes = int64_t{std::clamp<uint32_t>(Disc.RunSectors(), 1, 512)} * 2048;
    std::vector<uint8_t> buffer(static_cast<size_t>(runBytes), 0);
    uint64_t lba = Entry->IsoLocation;
    int64_t left = std::max<int64_t>(Entry->IsoSize, 0);
    while (left > 0) {
        const int64_t n = std::min(left, runBytes);
        // The last run reads whole sectors but writes only the bytes left: 3000 bytes read 2
        // sectors and write 3000.
        const uint32_t s = static_cast<uint32_t>(BytesToSectors(n));
        // A run that would pass sector 2^32 − 1 is reported as a read error instead of wrapping
        // around.
        if (lba + s - 1 > UINT32_MAX ||
            !Disc.ReadSectors(static_cast<uint32_t>(lba), s, buffer.data()))
            return abandon(fmt::format(kReadError, lba, PrintableText(Entry->LongName)));
        if (!WriteAll(fd, buffer.data(), static_cast<size_t>(n)))
            return abandon(fmt::format(kWriteError, shownTarget, std::strerror(errno)));
        lba += s;
        left -= n;
    }
    timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time alone when only the recorded date is set.
    times[0].tv_nsec = UTIME_OMIT;
    if (Entry->Rock.Present) {
        ::fchmod(fd, RestoredMode(Entry->Rock));
        times[0] = {static_cast<time_t>(Entry->Rock.ATime), 0};
        times[1] = {static_cast<time_t>(Entry->Rock.MTime), 0};
        ::futimens(fd, times);
    } else if (FileTime(Entry->DateTime, times[1])) {
        ::futimens(fd, times);
    }
    // close is checked because a delayed write error may show up only there. fd is set to -1
    // first, so abandon does not close it a second time.
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return abandon(fmt::format(kWriteError, shownTarget, std::strerror(errno)));
    // Without Overwrite, an existing target that appeared during the copy gives the exists
    // message, and the temporary file is removed.
    if (!PlaceFile(temporary, Destination, Overwrite)) {
        const int err = errno;
        return abandon(err == EEXIST ? fmt::format(kExists, shownTarget)
                                     : fmt::format(kCannotPlace, shownTarget, std::strerror(err)));
    }
    return 1;
}

ExtractReport ExtractTree(SectorReader& Disc, TImageProject& Project, const TDEntry* Dir,
                          const std::string& DestFolder, const TExtractProgress& OnFile,
                          bool Overwrite) {
    // root is DestFolder, so links are checked against the top of this extraction.
    TreeWalk walk{Disc, Project, OnFile, Overwrite, {}, DestFolder};
    if (!Dir) return walk.report;
    const std::string discPath = DiscPath(Dir);
    if (!MakeFolder(DestFolder, Overwrite)) {
        const std::string shown = PrintableText(DestFolder);
        walk.report.Failures.push_back(
            {discPath, errno == EEXIST
                           ? fmt::format(kFolderExists, shown)
                           : fmt::format(kCannotCreateFolder, shown, std::strerror(errno))});
        return walk.report;
    }
    walk.Contents(Dir, DestFolder, discPath);
    return walk.report;
}

ExtractReport ExtractPath(SectorReader& Disc, TImageProject& Project, const std::string& Path,
                          const std::string& DestFolder, const TExtractProgress& OnFile,
                          bool Overwrite) {
    TreeWalk walk{Disc, Project, OnFile, Overwrite, {}, DestFolder};
    const DiscPathMatch m = FindDiscPath(Project, Path);
    if (!m.Found()) {
        walk.report.Failures.push_back({Path, kNotFound});
        return walk.report;
    }
    if (!m.Entry) {
        // A path naming the root extracts its contents straight into DestFolder, without creating
        // a folder of its own.
        walk.Contents(m.Dir, DestFolder, "/");
        return walk.report;
    }
    const std::string target = JoinLocal(DestFolder, SafeLocalName(ShownName(*m.Entry)));
    // A folder becomes a new folder named after it inside DestFolder.
    if (m.Dir) return ExtractTree(Disc, Project, m.Dir, target, OnFile, Overwrite);
    std::string discPath = Path;
    std::replace(discPath.begin(), discPath.end(), '\\', '/');
    // The path is normalised to forward slashes with a leading slash, for the report only.
    if (discPath.empty() || discPath[0] != '/') discPath.insert(0, "/");
    walk.File(m.Entry, target, discPath);
    return walk.report;
}

}  // namespace vorlane
