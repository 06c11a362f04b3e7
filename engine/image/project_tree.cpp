// The project tree: fixed-capacity tables of directory and entry records.
#include <fmt/format.h>

#include <algorithm>

#include "image/project.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace vorlane {

const uint8_t TImageProject::ZeroSector[2048] = {};

int64_t BytesToSectors(int64_t bytes) {
    return bytes <= 0 ? 0 : (bytes + 2047) / 2048;
}

std::string IntToStrPadded(int32_t Width, const std::string& Fill, int64_t Value) {
    std::string text = std::to_string(Value);
    std::string out;
    for (int32_t i = static_cast<int32_t>(text.size()); i < Width; ++i) out += Fill;
    return out + text;
}

uint32_t FramesFromTime(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames) {
    return hours * 270000u + minutes * 4500u + seconds * 75u + frames;
}

std::string DirectoryPath(const TDEntry* Dir) {
    std::string path = "\\";
    for (const TDEntry* d = Dir; d && d->Parent != d; d = d->Parent)
        path = "\\" + d->LongName + path;
    path.pop_back();
    return UpperAZ(path);
}

void MakeShortName(const std::string& LongName, TSearchRec& SearchRec) {
    std::string s = LongName.substr(0, std::min<size_t>(LongName.size(), 13));
    for (char& c : s) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
        if (b < 0x21 || b > 0x7A) b = '_';
        c = static_cast<char>(b);
    }
    SearchRec.SetAlternateName(s);
}

namespace {

// The long name a record gets as an entry: a file name without a dot gains one.
std::string FileEntryName(const TSearchRec& rec) {
    if (rec.Attr & faDirectory) return rec.Name;
    return rec.Name.find('.') == std::string::npos ? rec.Name + "." : rec.Name;
}

}  // namespace

TImageProject::TImageProject() {
    ClearProject(65535, 8191);
}

TImageProject::~TImageProject() {
    ReleaseRecords();
}

void TImageProject::ProjectLog(const std::string&, uint8_t) {}

void TImageProject::ReleaseRecords() {
    dirStore_.clear();
    fileStore_.clear();
    pathIndex_.clear();
    std::fill(DirTable.begin(), DirTable.end(), nullptr);
    std::fill(IsoDirOrder.begin(), IsoDirOrder.end(), nullptr);
    std::fill(JolietDirOrder.begin(), JolietDirOrder.end(), nullptr);
    std::fill(FileTable.begin(), FileTable.end(), nullptr);
    DirCount = FileCount = 0;
    Root = nullptr;
}

bool TImageProject::ClearProject(int32_t maxFiles, int32_t maxDirectories) {
    GmtOffset = static_cast<int16_t>(-TimeZoneBiasMinutes() / 15);
    HeaderStream.Clear();
    ReleaseRecords();
    MaxDirectories = std::max(maxDirectories, 0);
    MaxFiles = std::max(maxFiles, 0);
    DirTable.assign(MaxDirectories, nullptr);
    IsoDirOrder.assign(MaxDirectories, nullptr);
    JolietDirOrder.assign(MaxDirectories, nullptr);
    FileTable.assign(MaxFiles, nullptr);
    dirStore_.reserve(MaxDirectories);
    fileStore_.reserve(std::min(MaxFiles, 1 << 20));
    TDEntry* root = NewDirEntry();
    if (root) {
        root->FirstEntry = nullptr;
        root->Path = "\\";
        root->ShortName = "CD_ROOT";
        root->LongName = "CD Root Directory";
        root->Parent = root;
    }
    Root = root;
    return true;
}

TDEntry* TImageProject::NewDirEntry() {
    if (DirCount >= MaxDirectories) {
        ProjectLog(">>> " + fmt::format("Максимальное количество каталогов - {}", MaxDirectories),
                   3);
        return nullptr;
    }
    dirStore_.push_back(std::make_unique<TDEntry>());
    TDEntry* d = dirStore_.back().get();
    DirTable[DirCount] = IsoDirOrder[DirCount] = JolietDirOrder[DirCount] = d;
    ++DirCount;
    return d;
}

TFEntry* TImageProject::NewFileEntry() {
    if (FileCount >= MaxFiles) {
        ProjectLog(fmt::format("Максимальное количество файлов - {}", MaxFiles), 3);
        return nullptr;
    }
    fileStore_.push_back(std::make_unique<TFEntry>());
    TFEntry* f = fileStore_.back().get();
    FileTable[FileCount++] = f;
    return f;
}

void TImageProject::AppendEntry(TDEntry* parent, TFEntry* e) {
    e->Next = nullptr;
    if (parent->LastEntry)
        parent->LastEntry->Next = e;
    else
        parent->FirstEntry = e;
    parent->LastEntry = e;
    parent->EntryIndex.emplace(UpperAZ(e->LongName), e);
}

TDEntry* TImageProject::AddDirectory(TDEntry* Parent, std::string Name, int32_t Attr) {
    if (!Name.empty() && Name.front() == '\\') Name.erase(0, 1);
    if (!Name.empty() && Name.back() == '\\') Name.pop_back();
    TSearchRec rec;
    rec.Name = Name;
    MakeShortName(Name, rec);
    rec.Time = static_cast<int32_t>(DateTimeToFileDate(Now()));
    rec.Attr = Attr | faDirectory;
    return AddDirectoryEntry(Parent, rec);
}

TDEntry* TImageProject::AddDirectoryEntry(TDEntry* Parent, TSearchRec SearchRec) {
    if (!Parent) return nullptr;
    std::string candidate = Parent->Path + "\\" + SearchRec.Name;
    if (candidate.size() >= 2 && candidate[0] == '\\' && candidate[1] == '\\')
        candidate.erase(0, 1);
    if (TDEntry* existing = FindDirectory(candidate)) return existing;

    // Check both capacities before taking either slot.
    if (DirCount >= MaxDirectories) {
        NewDirEntry();  // logs the directory limit
        return nullptr;
    }
    if (FileCount >= MaxFiles) {
        NewFileEntry();  // logs the file limit
        return nullptr;
    }
    TDEntry* d = NewDirEntry();
    TFEntry* e = NewFileEntry();

    // A Joliet directory record holds at most 110 characters of a name.
    std::string longName = SearchRec.Name;
    if (Utf16Length(longName) > 110) longName = Utf8CutUtf16(longName, 110);
    std::string alt = SearchRec.AlternateName();
    std::string shortName = alt.empty() ? UpperAZ(longName) : alt;

    d->Parent = Parent;
    d->FirstEntry = nullptr;
    d->LongName = longName;
    d->ShortName = shortName;
    d->Path = DirectoryPath(d);
    pathIndex_.emplace(d->Path, d);

    e->LongName = longName;
    e->ShortName = shortName;
    e->Attr = SearchRec.Attr;
    e->IsoSize = e->JolietSize = 0;
    e->Dir = d;
    TDateTime dt;
    e->DateTime = FileDateToDateTime(static_cast<uint32_t>(SearchRec.Time), dt) ? dt : Now();
    AppendEntry(Parent, e);
    return d;
}

int32_t TImageProject::AddFile(TDEntry* Parent, TSearchRec SearchRec, const std::string& FullPath,
                               uint32_t ExistingAddress) {
    if (!Parent) return 0;
    std::string longName = FileEntryName(SearchRec);
    std::string alt = SearchRec.AlternateName();
    if (!(SearchRec.Attr & faDirectory) && !alt.empty() && alt.find('.') == std::string::npos)
        alt += ".";
    TFEntry* existing = FindFile(Parent, longName);
    std::string shortName = alt.empty() ? UpperAZ(longName) : alt;
    TDateTime date;
    if (!FileDateToDateTime(static_cast<uint32_t>(SearchRec.Time), date)) date = Now();
    bool replace = existing && ReplaceFile;
    bool skip = Utf16Length(longName) > 108;
    int64_t size = (static_cast<int64_t>(SearchRec.FindData.nFileSizeHigh) << 32) |
                   SearchRec.FindData.nFileSizeLow;
    if (OnAddFile)
        OnAddFile(dynamic_cast<TObject*>(this), FullPath, longName, shortName, date, SearchRec.Attr,
                  static_cast<int64_t>(SearchRec.Size), skip);
    if (skip) return 0;
    // A Joliet record (at most 255 bytes) holds at most 108 characters and ";1",
    // whatever a handler chose.
    if (Utf16Length(longName) > 108) longName = Utf8CutUtf16(longName, 108);

    TFEntry* e;
    if (replace) {
        // Replacing a folder by a file would cut a subtree off the tree.
        if (existing->IsDirectory()) return 0;
        e = existing;
        if (UpperAZ(e->LongName) != UpperAZ(longName)) {
            Parent->EntryIndex.erase(UpperAZ(e->LongName));
            Parent->EntryIndex.emplace(UpperAZ(longName), e);
        }
    } else {
        if (existing) return 0;
        e = NewFileEntry();
        if (!e) return 0;
        e->LongName = longName;
        AppendEntry(Parent, e);
    }
    e->ShortName = UpperAZ(shortName);
    e->LongName = longName;
    e->IsoSize = e->JolietSize = size;
    e->Attr = SearchRec.Attr;
    e->DateTime = date;
    e->FullPath = FullPath;
    e->DataOwner = nullptr;
    if (ExistingAddress != 0) {
        e->IsoLocation = e->JolietLocation = ExistingAddress;
        e->OnDisc = true;
        e->Device = e->Inode = 0;
        e->MTimeNs = 0;
    } else {
        e->OnDisc = false;
        e->Device = SearchRec.Device;
        e->Inode = SearchRec.Inode;
        e->MTimeNs = SearchRec.MTimeNs;
    }
    return 1;
}

TFEntry* TImageProject::FindClash(const TDEntry* Parent, const TSearchRec& SearchRec) const {
    return FindFile(Parent, FileEntryName(SearchRec));
}

TDEntry* TImageProject::FindDirectory(const std::string& Path) const {
    if (Path.empty() || Path == "\\") return Root;
    std::string p = Path;
    if (p.back() == '\\') p.pop_back();
    auto it = pathIndex_.find(UpperAZ(p));
    return it == pathIndex_.end() ? nullptr : it->second;
}

TFEntry* TImageProject::FindFile(const TDEntry* Dir, const std::string& Name) const {
    if (!Dir) return nullptr;
    auto it = Dir->EntryIndex.find(UpperAZ(Name));
    return it == Dir->EntryIndex.end() ? nullptr : it->second;
}

}  // namespace vorlane
