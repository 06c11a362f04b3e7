#include "project_builder.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <set>

#include "platform/datetime.h"
#include "platform/search.h"
#include "platform/text.h"

namespace vorlane::cli {

namespace {

void AddFolderContents(TOmbraBurner& burner, const std::string& folder, TDEntry* dir) {
    std::vector<TSearchRec> entries;
    std::string error;
    if (!ListDirectory(folder, entries, &error)) {
        fmt::print(stderr, "Не удается прочитать папку \"{}\": {}\n", folder, error);
        return;
    }
    for (const TSearchRec& rec : entries) {
        std::string path = folder + "/" + rec.Name;
        if (rec.Attr & faDirectory) {
            TDEntry* sub = burner.AddDirectory(dir, rec.Name, faDirectory);
            if (sub) AddFolderContents(burner, path, sub);
        } else {
            burner.AddFile(dir, rec, path, 0);
        }
    }
}

}  // namespace

std::string FirstCharsTrimmed(const std::string& text, size_t n) {
    std::string cut = Utf8CutUtf16(text, n);
    size_t b = cut.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = cut.find_last_not_of(" \t");
    return cut.substr(b, e - b + 1);
}

std::string DefaultVolumeName() {
    time_t now = std::time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    char buf[64];
    std::strftime(buf, sizeof buf, "%d %b %Y", &lt);
    return buf;
}

bool AddPaths(TOmbraBurner& burner, const std::vector<std::string>& paths) {
    bool ok = true;
    auto previous = burner.OnAddFile;
    burner.OnAddFile = [&](TObject* sender, const std::string& fullPath, std::string& longName,
                           std::string& shortName, TDateTime& date, int32_t attr, int64_t size,
                           bool& skip) {
        if (previous) previous(sender, fullPath, longName, shortName, date, attr, size, skip);
        if (skip)
            fmt::print(stderr, "Имя файла длиннее 108 символов, файл пропущен: {}\n", fullPath);
    };
    // Names given on this command line: a second path of the same name and kind
    // is left out, as the window's tree does. Entries imported from the disc's
    // last session are no reason to skip: their folders merge with the new ones.
    std::set<std::string> folders, files;
    auto again = [](std::set<std::string>& seen, const std::string& name, const std::string& path) {
        if (seen.insert(name).second) return false;
        fmt::print(stderr, "Имя \"{}\" уже есть в проекте, пропущено: {}\n", name, path);
        return true;
    };
    for (std::string path : paths) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            fmt::print(stderr, "Файл или папка не найдены: {}\n", path);
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            size_t slash = path.rfind('/');
            std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            if (name.empty() || name == "." || name == "..") {
                // The root of a file system (or ".") puts its entries at the root.
                AddFolderContents(burner, path, burner.Root);
                continue;
            }
            if (again(folders, name, path)) continue;
            TDEntry* dir = burner.AddDirectory(burner.Root, name, faDirectory);
            if (dir) AddFolderContents(burner, path, dir);
        } else {
            TSearchRec rec;
            std::string error;
            if (!SearchRecForPath(path, rec, &error)) {
                fmt::print(stderr, "Не удается добавить \"{}\": {}\n", path, error);
                ok = false;
                continue;
            }
            if (again(files, rec.Name, path)) continue;
            burner.AddFile(burner.Root, rec, path, 0);
        }
    }
    burner.OnAddFile = previous;
    return ok;
}

void ApplyVolumeOptions(TOmbraBurner& burner, const VolumeOptions& o) {
    burner.BootImageEnabled = !o.bootImage.empty();
    if (burner.BootImageEnabled) burner.BootImageFile = o.bootImage;
    burner.IdVolume = FirstCharsTrimmed(o.volume.empty() ? DefaultVolumeName() : o.volume, 32);
    burner.DateCreation = Now();
    burner.IdApplication = "Vorlane";
    burner.IdPreparer = FirstCharsTrimmed(o.preparer, 128);
    burner.IdPublisher = FirstCharsTrimmed(o.publisher, 128);
    burner.IdVolumeSet = burner.IdVolume;
    burner.FileCopyright = FirstCharsTrimmed(o.copyright, 37);
    burner.JolietFileSystem = o.joliet;
}

}  // namespace vorlane::cli
