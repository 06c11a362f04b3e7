// The project tree: fixed-capacity tables of directory and entry records.
#include <fmt/format.h>

#include <algorithm>

#include "image/project.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace vorlane {

// One 2048-byte sector of zero bytes, the sector size used throughout.
const uint8_t TImageProject::ZeroSector[2048] = {};

// Rounds up to whole 2048-byte sectors: 2048 gives 1, 2049 gives 2, and zero or negative sizes
// give 0.
int64_t BytesToSectors(int64_t bytes) {
    return bytes <= 0 ? 0 : (bytes + 2047) / 2048;
}

// Prepends the whole Fill string once for each character text lacks below Width: (5, "0", 42)
// gives "00042". A minus sign counts toward the width, and text already at least Width long is
// returned uncut.
std::string IntToStrPadded(int32_t Width, const std::string& Fill, int64_t Value) {
    std::string text = std::to_string(Value);
    std::string out;
    for (int32_t i = static_cast<int32_t>(text.size()); i < Width; ++i) out += Fill;
    return out + text;
}

uint32_t FramesFromTime(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames) {
    // 75 frames a second, hence 4500 a minute and 270000 an hour: 0:02:03 frame 4 gives 9000 + 225
    // + 4 = 9229.
    return hours * 270000u + minutes * 4500u + seconds * 75u + frames;
}

std::string DirectoryPath(const TDEntry* Dir) {
    // Walks Parent links up to the root, whose Parent is itself, prepending each LongName: B under
    // A gives "\" then "\B\" then "\A\B\", and the pop leaves "\A\B". The root itself yields an
    // empty string. The UpperAZ form matches the keys FindDirectory looks up in pathIndex_.
    std::string path = "\\";
    for (const TDEntry* d = Dir; d && d->Parent != d; d = d->Parent)
        path = "\\" + d->LongName + path;
    path.pop_back();
    return UpperAZ(path);
}

namespace {

// Characters no Joliet name may hold (besides U+0000 to U+001F).
bool ForbiddenInJoliet(unsigned char c) {
    return c < 0x20 || c == '*' || c == '/' || c == ':' || c == ';' || c == '?' || c == '\\';
}

}  // namespace

std::string JolietName(std::string_view name) {
    // Byte-for-byte replacement, so the length is unchanged and UTF-8 lead and continuation bytes
    // (0x80 and up) pass through: "a:b?c" becomes "a_b_c".
    std::string out(name);
    for (char& c : out)
        if (ForbiddenInJoliet(static_cast<unsigned char>(c))) c = '_';
    return out;
}

void MakeShortName(const std::string& LongName, TSearchRec& SearchRec) {
    // Keeps at most 13 bytes, turns a to z into capitals, and maps every byte outside '!' to 'z'
    // or forbidden in Joliet to '_'. "my file.txt" becomes "MY_FILE.TXT", and each byte of a
    // multi-byte UTF-8 character becomes its own '_'.
    std::string s = LongName.substr(0, std::min<size_t>(LongName.size(), 13));
    for (char& c : s) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
        if (b < 0x21 || b > 0x7A || ForbiddenInJoliet(b)) b = '_';
        c = static_cast<char>(b);
    }
    SearchRec.SetAlternateName(s);
}

namespace {

// The long name a record gets as an entry: its Joliet form, a file name
// without a dot gaining one.
std::string FileEntryName(const TSearchRec& rec) {
    std::string name = JolietName(rec.Name);
    if (rec.Attr & faDirectory) return name;
    // "readme" becomes "readme.", while "a.txt" and folder names are kept as they are.
    return name.find('.') == std::string::npos ? name + "." : name;
}

}  // namespace

TRockInfo RockInfoOf(const TSearchRec& rec, bool asLink) {
    // asLink selects the link's own POSIX data rather than its target's; Present is false when
    // that mode is 0.
    const TSearchRec::TPosix& p = asLink ? rec.LinkPosix : rec.Posix;
    TRockInfo info;
    info.Present = p.Mode != 0;
    info.Name = rec.Name;
    info.Mode = p.Mode;
    info.Uid = p.Uid;
    info.Gid = p.Gid;
    // Rounds toward minus infinity, so times before 1970 stay before it: -1 ns gives -1 s and
    // 1500000000 ns gives 1 s.
    auto seconds = [](int64_t ns) {
        return ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
    };
    info.MTime = seconds(p.MTimeNs);
    info.ATime = seconds(p.ATimeNs);
    info.CTime = seconds(p.CTimeNs);
    if (asLink) info.LinkTarget = rec.LinkTarget;
    return info;
}

TImageProject::TImageProject() {
    // Capacities of 65535 files and 8191 directories; ClearProject also creates the root.
    ClearProject(65535, 8191);
}

TImageProject::~TImageProject() {
    ReleaseRecords();
}

void TImageProject::ProjectLog(const std::string&, uint8_t) {}

void TImageProject::ReleaseRecords() {
    // The stores own every record, so once they are freed the table slots are nulled rather than
    // left dangling; the tables keep their size, so capacity stays as it was.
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
    // The time zone bias in minutes, negated and counted in 15-minute steps: a bias of -120 gives
    // 8.
    GmtOffset = static_cast<int16_t>(-TimeZoneBiasMinutes() / 15);
    HeaderStream.Clear();
    ReleaseRecords();
    // Negative capacities become 0; with no directory slots NewDirEntry refuses the root, Root
    // stays null and the call still returns true.
    MaxDirectories = std::max(maxDirectories, 0);
    MaxFiles = std::max(maxFiles, 0);
    DirTable.assign(MaxDirectories, nullptr);
    IsoDirOrder.assign(MaxDirectories, nullptr);
    JolietDirOrder.assign(MaxDirectories, nullptr);
    FileTable.assign(MaxFiles, nullptr);
    dirStore_.reserve(MaxDirectories);
    // Only the reservation is capped at 1 << 20; the store grows past it as needed, while
    // FileTable is sized to the full MaxFiles.
    fileStore_.reserve(std::min(MaxFiles, 1 << 20));
    TDEntry* root = NewDirEntry();
    if (root) {
        root->FirstEntry = nullptr;
        root->Path = "\\";
        root->ShortName = "CD_ROOT";
        root->LongName = "CD Root Directory";
        // The self-parent marks the root: DirectoryPath stops there and MakeDistinct tests for it.
        root->Parent = root;
    }
    Root = root;
    return true;
}

TDEntry* TImageProject::NewDirEntry() {
    // Checked before allocating, so DirTable and the two order tables always have a slot at index
    // DirCount.
    if (DirCount >= MaxDirectories) {
        ProjectLog(">>> " + fmt::format("Максимальное количество каталогов - {}", MaxDirectories),
                   3);
        return nullptr;
    }
    dirStore_.push_back(std::make_unique<TDEntry>());
    TDEntry* d = dirStore_.back().get();
    // A new directory enters all three tables at the same index, so the two order tables start out
    // in creation order.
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
    // FileCount is the index of the next free FileTable slot and the count of records made so far.
    FileTable[FileCount++] = f;
    return f;
}

void TImageProject::AppendEntry(TDEntry* parent, TFEntry* e, bool indexed) {
    // The LastEntry tail pointer makes appending constant time. With indexed false the entry joins
    // the list only, and FindFile cannot find it.
    e->Next = nullptr;
    if (parent->LastEntry)
        parent->LastEntry->Next = e;
    else
        parent->FirstEntry = e;
    parent->LastEntry = e;
    if (indexed) parent->EntryIndex.emplace(UpperAZ(e->LongName), e);
}

TDEntry* TImageProject::AddDirectory(TDEntry* Parent, std::string Name, int32_t Attr) {
    // Only one leading and one trailing backslash are stripped: "\Docs\" gives "Docs", and inner
    // backslashes stay part of the single name.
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
    // For the root, whose Path is "\", this gives "\\Name", so the doubled backslash is cut to
    // match the form DirectoryPath produces.
    std::string candidate = Parent->Path + "\\" + JolietName(SearchRec.Name);
    if (candidate.size() >= 2 && candidate[0] == '\\' && candidate[1] == '\\')
        candidate.erase(0, 1);
    // Adding a folder that already exists returns the existing directory, so repeated scans merge
    // into one.
    if (TDEntry* existing = FindDirectory(candidate)) return existing;

    // Check both capacities before taking either slot.
    if (DirCount >= MaxDirectories) {
        // Checking both limits before taking either slot means a refusal never leaves a directory
        // record without its entry record, or the reverse; these calls only log the limit.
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
    std::string longName = JolietName(SearchRec.Name);
    // Names longer than 110 UTF-16 units are cut to 110.
    if (Utf16Length(longName) > 110) longName = Utf8CutUtf16(longName, 110);
    std::string alt = SearchRec.AlternateName();
    std::string shortName = alt.empty() ? UpperAZ(longName) : alt;

    d->Parent = Parent;
    d->FirstEntry = nullptr;
    d->LongName = longName;
    d->ShortName = shortName;
    // Parent and LongName must be set first, since DirectoryPath reads them; the result is the
    // pathIndex_ key FindDirectory uses.
    d->Path = DirectoryPath(d);
    pathIndex_.emplace(d->Path, d);

    e->LongName = longName;
    e->ShortName = shortName;
    e->Attr = SearchRec.Attr;
    e->IsoSize = e->JolietSize = 0;
    e->Dir = d;
    e->Rock = RockInfoOf(SearchRec, false);
    // Self and Dir link the directory and its entry in the parent's list both ways.
    d->Self = e;
    TDateTime dt;
    // A stored time that FileDateToDateTime rejects falls back to the current time.
    e->DateTime = FileDateToDateTime(static_cast<uint32_t>(SearchRec.Time), dt) ? dt : Now();
    AppendEntry(Parent, e);
    return d;
}

int32_t TImageProject::AddFile(TDEntry* Parent, TSearchRec SearchRec, const std::string& FullPath,
                               uint32_t ExistingAddress) {
    // Returns 1 when the file was added or replaced and 0 when it was refused, skipped or the
    // table is full.
    if (!Parent) return 0;
    std::string longName = FileEntryName(SearchRec);
    const std::string listedName = longName;
    std::string alt = SearchRec.AlternateName();
    // A dotless alternate name of a file gains a dot, the same rule FileEntryName applies to long
    // names.
    if (!(SearchRec.Attr & faDirectory) && !alt.empty() && alt.find('.') == std::string::npos)
        alt += ".";
    // The clash is looked up before OnAddFile runs, by the name as listed.
    TFEntry* existing = FindFile(Parent, longName);
    std::string shortName = alt.empty() ? UpperAZ(longName) : alt;
    TDateTime date;
    if (!FileDateToDateTime(static_cast<uint32_t>(SearchRec.Time), date)) date = Now();
    bool replace = existing && ReplaceFile;
    // With Rock Ridge the full name is kept there; the caller makes the cut
    // names distinct (MakeDistinct).
    bool skip = Utf16Length(longName) > 108 && !RockRidge;
    // The size is assembled from the two 32-bit halves: high 1, low 0 gives 4294967296.
    int64_t size = (static_cast<int64_t>(SearchRec.FindData.nFileSizeHigh) << 32) |
                   SearchRec.FindData.nFileSizeLow;
    if (OnAddFile)
        OnAddFile(dynamic_cast<TObject*>(this), FullPath, longName, shortName, date, SearchRec.Attr,
                  static_cast<int64_t>(SearchRec.Size), skip);
    if (skip) return 0;
    // Only OnAddFile can change longName between listedName and here, so chosen differs from
    // listedName only after a rename by the handler.
    const std::string chosen = longName;
    longName = JolietName(longName);
    // A Joliet record (at most 255 bytes) holds at most 108 characters and ";1",
    // whatever a handler chose.
    if (Utf16Length(longName) > 108) longName = Utf8CutUtf16(longName, 108);

    TFEntry* e;
    if (replace) {
        // Replacing a folder by a file would cut a subtree off the tree.
        if (existing->IsDirectory()) return 0;
        e = existing;
        if (e->Rock.IsLink()) {
            // The link's stand-in in the Joliet tree goes with it: the file
            // replacing it is shown there itself.
            auto bare = [](std::string n) {
                if (!n.empty() && n.back() == '.') n.pop_back();  // a folder's stand-in has no dot
                return UpperAZ(n);
            };
            const std::string linkName = bare(e->LongName);
            TFEntry* before = nullptr;
            for (TFEntry* s = Parent->FirstEntry; s;) {
                TFEntry* next = s->Next;
                if (s->NameSpaces == TFEntry::kInJoliet && bare(s->LongName) == linkName) {
                    (before ? before->Next : Parent->FirstEntry) = next;
                    if (Parent->LastEntry == s) Parent->LastEntry = before;
                } else {
                    before = s;
                }
                s = next;
            }
        }
        // The index key is changed only when the name differs by more than case, so FindFile finds
        // the entry under its new name.
        if (UpperAZ(e->LongName) != UpperAZ(longName)) {
            Parent->EntryIndex.erase(UpperAZ(e->LongName));
            Parent->EntryIndex.emplace(UpperAZ(longName), e);
        }
    } else {
        // Without ReplaceFile a name already taken is refused.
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
    e->Rock = RockInfoOf(SearchRec, false);
    e->NameSpaces = TFEntry::kInIso | TFEntry::kInJoliet;  // a link replaced by a file
    e->Incomplete = false;
    if (chosen != listedName) e->Rock.Name = chosen;  // renamed by the handler
    // A nonzero address means the data already lies at that sector, so no source identity is kept;
    // otherwise device, inode and modification time come from the listing.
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

TFEntry* TImageProject::AddLink(TDEntry* Parent, const TSearchRec& SearchRec) {
    // The link is visible in the ISO namespace only; its mode is forced to a link with permission
    // bits 0777, and its POSIX data is the link's own, including the target.
    if (!Parent) return nullptr;
    TFEntry* e = NewFileEntry();
    if (!e) return nullptr;
    e->LongName = FileEntryName(SearchRec);
    if (Utf16Length(e->LongName) > 108) e->LongName = Utf8CutUtf16(e->LongName, 108);
    std::string alt = SearchRec.AlternateName();
    if (!alt.empty() && alt.find('.') == std::string::npos) alt += ".";
    e->ShortName = UpperAZ(alt.empty() ? e->LongName : alt);
    e->Attr = faArchive;
    TDateTime date;
    e->DateTime = FileDateToDateTime(static_cast<uint32_t>(SearchRec.Time), date) ? date : Now();
    e->Rock = RockInfoOf(SearchRec, true);
    e->Rock.Mode = kModeLink | 0777;
    e->Rock.Present = true;
    e->NameSpaces = TFEntry::kInIso;
    AppendEntry(Parent, e);
    return e;
}

TFEntry* TImageProject::AddStandIn(TDEntry* Parent, const TFEntry* Link, const TSearchRec& Target,
                                   const std::string& FullPath, TDEntry* Folder) {
    // Gives the link a Joliet-only twin with the link's names and date: a directory entry pointing
    // at Folder, or a file carrying the target's size, path and identity.
    if (!Parent || !Link) return nullptr;
    TFEntry* e = NewFileEntry();
    if (!e) return nullptr;
    e->LongName = Link->LongName;
    e->ShortName = Link->ShortName;
    e->DateTime = Link->DateTime;
    e->NameSpaces = TFEntry::kInJoliet;
    if (Folder) {
        e->Attr = faDirectory;
        e->Dir = Folder;
        // The trailing dot is dropped only when it is the name's only dot: "docs." becomes "docs",
        // but "a.b." is kept.
        if (e->LongName.size() > 1 && e->LongName.back() == '.' &&
            e->LongName.find('.') == e->LongName.size() - 1)
            e->LongName.pop_back();  // a folder name gains no dot
    } else {
        e->Attr = Target.Attr & ~faDirectory;
        e->IsoSize = e->JolietSize = Target.Size64();
        e->FullPath = FullPath;
        e->Device = Target.Device;
        e->Inode = Target.Inode;
        e->MTimeNs = Target.MTimeNs;
    }
    // Joined to the list only: the index keeps finding the link.
    AppendEntry(Parent, e, false);
    return e;
}

std::string TImageProject::MakeDistinct(const TDEntry* Parent, TSearchRec& SearchRec) const {
    // Rewrites SearchRec.Name, and the alternate name when needed, so the entry clashes with
    // nothing in Parent; the exact original name is returned.
    const std::string exact = SearchRec.Name;
    const std::string joliet = JolietName(exact);
    const bool folder = (SearchRec.Attr & faDirectory) != 0;
    // The extension (up to 16 characters) survives the cut.
    const size_t dot = folder ? std::string::npos : joliet.rfind('.');
    // The extension is kept only for files, only when the dot is not the first character, and only
    // up to 16 UTF-16 units including the dot.
    const bool hasExt =
        dot != std::string::npos && dot > 0 && Utf16Length(joliet.substr(dot)) <= 16;
    std::string stem = hasExt ? joliet.substr(0, dot) : joliet;
    const std::string ext = hasExt ? joliet.substr(dot) : "";
    // Cutting to 100 units leaves room for the suffix: 100 plus "~999999" is 107, within the 108
    // that AddFile allows.
    if (Utf16Length(stem) + Utf16Length(ext) > 100)
        stem = Utf8CutUtf16(stem, 100 - Utf16Length(ext));
    const std::string name = stem + ext;
    // A folder name is also taken when a directory with that path exists. For the root the path
    // prefix is empty, giving "\name".
    auto taken = [&](const std::string& n) {
        TSearchRec probe = SearchRec;
        probe.Name = n;
        return FindClash(Parent, probe) != nullptr ||
               (folder && FindDirectory((Parent->Parent == Parent ? "" : Parent->Path) + "\\" + n));
    };
    std::string candidate = name;
    // "report.txt" taken becomes "report~1.txt", then "report~2.txt", up to 999999 tries.
    for (int n = 1; taken(candidate) && n < 1000000; ++n)
        candidate = stem + "~" + std::to_string(n) + ext;
    SearchRec.Name = candidate;
    // The short name: the listing's one unless another entry has it.
    std::string shortName = SearchRec.AlternateName();
    if (shortName.empty()) shortName = UpperAZ(candidate);
    auto shortTaken = [&](const std::string& n) {
        // Short names of file entries are compared without their trailing dot, so a file's
        // "README." clashes with "README".
        for (const TFEntry* e = Parent->FirstEntry; e; e = e->Next) {
            std::string s = e->ShortName;
            if (!e->IsDirectory() && !s.empty() && s.back() == '.') s.pop_back();
            if (UpperAZ(s) == UpperAZ(n)) return true;
        }
        return false;
    };
    if (shortTaken(shortName)) {
        std::string base, extension;
        const size_t d = shortName.rfind('.');
        base = d == std::string::npos ? shortName : shortName.substr(0, d);
        extension = d == std::string::npos ? "" : shortName.substr(d);
        for (int n = 1; n < 1000000; ++n) {
            const std::string tail = "~" + std::to_string(n);
            // The base is cut so that base and tail fit in 8 characters: "LONGNAME.TXT" taken
            // gives "LONGNA~1.TXT".
            std::string c =
                base.substr(0, std::min(base.size(), 8 - std::min<size_t>(8, tail.size()))) + tail +
                extension;
            if (!shortTaken(c)) {
                shortName = c;
                break;
            }
        }
        SearchRec.SetAlternateName(UpperAZ(shortName));
    }
    return exact;
}

TFEntry* TImageProject::FindClash(const TDEntry* Parent, const TSearchRec& SearchRec) const {
    // Uses the same FileEntryName form that AddFile and AddLink store, so "readme" clashes with an
    // entry named "readme.".
    return FindFile(Parent, FileEntryName(SearchRec));
}

TDEntry* TImageProject::FindDirectory(const std::string& Path) const {
    // The root is never put into pathIndex_, so empty and "\" are answered here; a single trailing
    // backslash is ignored.
    if (Path.empty() || Path == "\\") return Root;
    std::string p = Path;
    if (p.back() == '\\') p.pop_back();
    auto it = pathIndex_.find(UpperAZ(p));
    return it == pathIndex_.end() ? nullptr : it->second;
}

TFEntry* TImageProject::FindFile(const TDEntry* Dir, const std::string& Name) const {
    if (!Dir) return nullptr;
    // The name is normalised with JolietName and UpperAZ, as the stored keys are, so "a:b" finds
    // the entry "a_b".
    auto it = Dir->EntryIndex.find(UpperAZ(JolietName(Name)));
    return it == Dir->EntryIndex.end() ? nullptr : it->second;
}

}  // namespace vorlane
