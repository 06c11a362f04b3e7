#include "project_builder.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <set>
#include <unordered_set>

#include "image/extraction.h"
#include "image/link_stand_ins.h"
#include "platform/datetime.h"
#include "platform/search.h"
#include "platform/source_walk.h"
#include "platform/text.h"

namespace vorlane::cli {

namespace {

// One run of AddPaths: the walking rules, the entries this run created (a
// later source of the same name clashes with them; imported entries of the
// disc's last session are merged or replaced instead) and whether anything
// was left out.
class PathAdder {
  public:
    PathAdder(TOmbraBurner& burner, bool followLinks)
        : burner_(burner),
          rock_(burner.RockRidge),
          recordLinks_(burner.RockRidge && !followLinks) {}

    void AddSourceFolder(const std::string& path, TDEntry* dir) {
        walker_.BeginSource(path);
        AddFolderContents(path, dir);
    }
    bool AddFile(TDEntry* dir, TSearchRec rec, const std::string& path) {
        std::string exact;
        if (!Admit(dir, rec, path, exact)) return false;
        tooLong_ = false;
        if (burner_.AddFile(dir, rec, path, 0) == 0) {
            if (!tooLong_) LeftOutPath("Файл не добавлен в проект: {}", path);
            incomplete_ = true;
            return false;
        }
        TFEntry* e = burner_.FindClash(dir, rec);
        if (e && !exact.empty()) e->Rock.Name = exact;
        ours_.insert(e);
        standIns_.FileAdded(rec);
        return true;
    }
    TDEntry* AddFolder(TDEntry* parent, TSearchRec rec, const std::string& path) {
        std::string exact;
        if (!Admit(parent, rec, path, exact)) return nullptr;
        TDEntry* dir = burner_.AddDirectory(parent, rec.Name, faDirectory);
        if (!dir) {
            LeftOutPath("Папка не добавлена в проект: {}", path);
            return nullptr;
        }
        if (dir->Self) {
            dir->Self->Rock = RockInfoOf(rec, false);
            if (!exact.empty()) dir->Self->Rock.Name = exact;
        }
        ours_.insert(burner_.FindClash(parent, rec));
        standIns_.FolderAdded(rec, dir);
        return dir;
    }
    // Joliet stand-ins for the links recorded, once every source is in.
    void AddStandIns() {
        const int32_t outside = standIns_.AddStandIns(burner_);
        if (outside > 0)
            fmt::print(stderr,
                       "Символических ссылок на объекты вне проекта (нет в дереве Joliet): {}\n",
                       outside);
    }
    // Names a source left out.
    template <typename... Args>
    void LeftOut(fmt::format_string<Args...> text, Args&&... args) {
        fmt::print(stderr, text, std::forward<Args>(args)...);
        fmt::print(stderr, "\n");
        incomplete_ = true;
    }
    void NameTooLong(const std::string& path) {
        tooLong_ = true;
        fmt::print(stderr, "Имя файла длиннее 108 символов, файл пропущен: {}\n",
                   PrintablePath(path));
    }
    bool Incomplete() const { return incomplete_; }

  private:
    void LeftOutPath(const char* text, const std::string& path) {
        LeftOut(fmt::runtime(text), PrintablePath(path));
    }
    // Whether rec can join dir. With Rock Ridge a name that differs from one
    // already added in letter case only, or is too long for Joliet, is given
    // distinct ISO 9660 and Joliet names (exact receives the name it had) and
    // keeps its own in the Rock Ridge tree.
    bool Admit(TDEntry* dir, TSearchRec& rec, const std::string& path, std::string& exact) {
        exact.clear();
        const bool folder = (rec.Attr & faDirectory) != 0;
        const bool tooLong = Utf16Length(rec.Name) > (folder ? 110u : 107u);
        const TFEntry* other = burner_.FindClash(dir, rec);
        const bool clash = other && ours_.count(other);
        // Imported entries too: a name in other letters is another file.
        if ((rock_ && tooLong) || (other && OtherName(*other, rec.Name))) {
            exact = burner_.MakeDistinct(dir, rec);
            return true;
        }
        if (!clash) return true;
        fmt::print(stderr, "Имя совпадает с \"{}\" без учета регистра букв, пропущено: {}\n",
                   PrintablePath(other->LongName), PrintablePath(path));
        incomplete_ = true;
        return false;
    }
    // Whether name, which meets the entry other in the project, is another
    // name all the same: with Rock Ridge any other name, without it one that
    // meets only once characters Joliet cannot hold are replaced.
    bool OtherName(const TFEntry& other, const std::string& name) const {
        const std::string shown = ShownName(other);
        return rock_ ? shown != name : UpperAZ(shown) != UpperAZ(name);
    }
    // A symbolic link as a link (Rock Ridge), its target remembered for Joliet.
    void AddLink(TDEntry* dir, TSearchRec rec, const std::string& path) {
        std::string exact;
        if (!Admit(dir, rec, path, exact)) return;
        TFEntry* link = burner_.AddLink(dir, rec);
        if (!link) {
            LeftOutPath("Ссылка не добавлена в проект: {}", path);
            return;
        }
        if (!exact.empty()) link->Rock.Name = exact;
        ours_.insert(link);
        standIns_.LinkAdded(dir, link, rec, path);
    }
    void AddFolderContents(const std::string& folder, TDEntry* dir) {
        std::vector<TSearchRec> entries, skipped;
        std::string error;
        if (!ListDirectory(folder, entries, &error, &skipped)) {
            LeftOut("Не удается прочитать папку \"{}\": {}", PrintablePath(folder), error);
            return;
        }
        const std::string prefix = folder.back() == '/' ? folder : folder + "/";
        for (const TSearchRec& rec : skipped) {
            if (recordLinks_ && rec.Kind == TEntryKind::DanglingLink) {
                AddLink(dir, rec, prefix + rec.Name);
                continue;
            }
            std::string line = SkippedEntryText(rec, PrintablePath(prefix + rec.Name));
            // A dangling link has nothing to record: a log line, not a loss.
            if (rec.Kind == TEntryKind::DanglingLink)
                fmt::print(stderr, "{}\n", line);
            else
                LeftOut("{}", line);
        }
        for (const TSearchRec& rec : entries) {
            std::string path = prefix + rec.Name;
            if (recordLinks_ && rec.ViaLink) {
                AddLink(dir, rec, path);
                continue;
            }
            if (!(rec.Attr & faDirectory)) {
                AddFile(dir, rec, path);
                continue;
            }
            const TFEntry* other = burner_.FindClash(dir, rec);
            if (other && ours_.count(other) && !OtherName(*other, rec.Name)) {
                TSearchRec copy = rec;
                std::string exact;
                Admit(dir, copy, path, exact);  // names the clash
                continue;
            }
            auto follow = walker_.Enter(rec);
            if (follow != SourceWalker::TFollow::Follow) {
                fmt::print(stderr, "{}\n", NotFollowedText(follow, PrintablePath(path)));
                continue;
            }
            if (TDEntry* sub = AddFolder(dir, rec, path)) AddFolderContents(path, sub);
            walker_.Leave();
        }
    }

    TOmbraBurner& burner_;
    const bool rock_;
    const bool recordLinks_;
    SourceWalker walker_;
    std::unordered_set<const TFEntry*> ours_;
    TLinkStandIns standIns_;
    bool incomplete_ = false;
    bool tooLong_ = false;
};

}  // namespace

std::string PrintablePath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        const unsigned char next =
            i + 1 < path.size() ? static_cast<unsigned char>(path[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F || c == '\\') {
            out += fmt::format("\\x{:02X}", c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += fmt::format("\\x{:02X}", next);  // a C1 control character
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string FirstCharsTrimmed(const std::string& text, size_t n) {
    std::string cut = Utf8CutUtf16(text, n);
    size_t b = cut.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = cut.find_last_not_of(" \t");
    return cut.substr(b, e - b + 1);
}

AddResult AddPaths(TOmbraBurner& burner, const std::vector<std::string>& paths, bool followLinks) {
    bool ok = true;
    PathAdder adder(burner, followLinks);
    auto previous = burner.OnAddFile;
    burner.OnAddFile = [&](TObject* sender, const std::string& fullPath, std::string& longName,
                           std::string& shortName, TDateTime& date, int32_t attr, int64_t size,
                           bool& skip) {
        if (previous) previous(sender, fullPath, longName, shortName, date, attr, size, skip);
        if (skip) adder.NameTooLong(fullPath);
    };
    // Names given on this command line: a second path of the same name and kind
    // is left out, as the window's tree does. Entries imported from the disc's
    // last session are no reason to skip: their folders merge with the new ones.
    std::set<std::string> folders, files;
    auto again = [&](std::set<std::string>& seen, const std::string& name,
                     const std::string& path) {
        if (seen.insert(name).second) return false;
        adder.LeftOut("Имя \"{}\" уже есть в проекте, пропущено: {}", PrintablePath(name),
                      PrintablePath(path));
        return true;
    };
    for (std::string path : paths) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            fmt::print(stderr, "Файл или папка не найдены: {}\n", PrintablePath(path));
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            size_t slash = path.rfind('/');
            std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            if (name.empty() || name == "." || name == "..") {
                // The root of a file system (or ".") puts its entries at the root.
                adder.AddSourceFolder(path, burner.Root);
                continue;
            }
            if (again(folders, name, path)) continue;
            TSearchRec rec;
            SearchRecForPath(path, rec);
            rec.Name = name;
            rec.Attr = faDirectory;
            if (TDEntry* dir = adder.AddFolder(burner.Root, rec, path))
                adder.AddSourceFolder(path, dir);
        } else {
            TSearchRec rec;
            std::string error;
            if (!SearchRecForPath(path, rec, &error)) {
                fmt::print(stderr, "Не удается добавить \"{}\": {}\n", PrintablePath(path), error);
                ok = false;
                continue;
            }
            if (again(files, rec.Name, path)) continue;
            adder.AddFile(burner.Root, rec, path);
        }
    }
    adder.AddStandIns();
    burner.OnAddFile = previous;
    if (!ok) return AddResult::Failed;
    return adder.Incomplete() ? AddResult::Incomplete : AddResult::Complete;
}

void ApplyVolumeOptions(TOmbraBurner& burner, const VolumeOptions& o) {
    burner.BootImageEnabled = !o.bootImage.empty();
    if (burner.BootImageEnabled) burner.BootImageFile = o.bootImage;
    burner.IdVolume = FirstCharsTrimmed(o.volume.empty() ? DefaultVolumeLabel() : o.volume, 32);
    burner.DateCreation = Now();
    burner.IdApplication = "Vorlane";
    burner.IdPreparer = FirstCharsTrimmed(o.preparer, 128);
    burner.IdPublisher = FirstCharsTrimmed(o.publisher, 128);
    burner.IdVolumeSet = burner.IdVolume;
    burner.FileCopyright = FirstCharsTrimmed(o.copyright, 37);
    burner.JolietFileSystem = o.joliet;
}

}  // namespace vorlane::cli
