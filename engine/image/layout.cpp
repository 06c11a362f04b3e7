// Where every structure and every file of the volume goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "image/extraction.h"
#include "image/iso_fields.h"
#include "image/project.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace vorlane {

namespace {

// The same length formula as DirectoryRecord: 33 bytes plus the identifier, plus a pad byte when
// its length is even.
int64_t IsoRecordBytes(size_t idLen) {
    return 33 + static_cast<int64_t>(idLen) + (idLen % 2 == 0 ? 1 : 0);
}
// A Joliet identifier has 2 bytes per UTF-16 unit, so its length is always even and the pad byte
// is always there: 33 + 2 × units + 1. "readme.txt" with ";1" is 12 units, which gives 58 bytes.
int64_t JolietRecordBytes(size_t units) {
    return 34 + 2 * static_cast<int64_t>(units);
}

// Sectors used by records of the given sizes, packed without straddling sectors.
class ExtentPacker {
  public:
    // Follows the put lambda of WriteDirectoryExtent: a record that does not fit in the rest of
    // the sector opens a new one. With two 34-byte dot records and sixty 40-byte records, 49
    // records fill the first sector to 2028 bytes and the 50th opens the second, which gives 4096
    // bytes.
    void Add(int64_t bytes, int64_t count = 1) {
        for (int64_t i = 0; i < count; ++i) {
            if (2048 - used_ < bytes) {
                ++sectors_;
                used_ = 0;
            }
            used_ += bytes;
        }
    }
    // The sector in progress is counted, so an extent with only the dot records still takes one
    // sector.
    int64_t Bytes() const { return (sectors_ + 1) * 2048; }

  private:
    int64_t sectors_ = 0;
    int64_t used_ = 0;
};

// Compares short names as unsigned bytes; used with stable_sort, so equal names keep their list
// order.
bool ShortNameLess(const TDEntry* a, const TDEntry* b) {
    return std::lexicographical_compare(
        a->ShortName.begin(), a->ShortName.end(), b->ShortName.begin(), b->ShortName.end(),
        [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
}

}  // namespace

// Moves ISO 9660 folders that would lie deeper than level 8 into a relocation folder under the
// root: each such folder keeps a child-link record where it was and gains a record in the
// relocation folder. State from an earlier run is reset first, so the layout can be computed
// again.
void TImageProject::RelocateDeepFolders() {
    relocating_ = false;
    rrMovedRecords_.clear();
    for (int32_t i = 0; i < DirCount; ++i) {
        DirTable[i]->IsoParent = nullptr;
        if (DirTable[i]->Self) DirTable[i]->Self->Relocation = TFEntry::kNotMoved;
    }
    // Without Rock Ridge nothing is relocated, and relocating_ stays false.
    if (!RockRidge || DirCount == 0) return;
    // The relocation folder and its entry are created once and reused; their contents are reset
    // below.
    if (!rrMoved_) {
        rrMoved_ = std::make_unique<TDEntry>();
        rrMovedEntry_ = std::make_unique<TFEntry>();
    }
    TDEntry* moved = rrMoved_.get();
    TFEntry* entry = rrMovedEntry_.get();
    // Its short name: one that no entry of the root has.
    auto taken = [&](const std::string& name) {
        for (const TFEntry* e = Root->FirstEntry; e; e = e->Next)
            if (UpperAZ(e->ShortName) == name) return true;
        return false;
    };
    std::string shortName = "RR_MOVED";
    // Tries RR_MOVED, then RR_MOV_1, RR_MOV_2 and so on, while a root entry's upper-cased short
    // name equals the candidate.
    for (int n = 1; taken(shortName) && n < 100000; ++n) shortName = "RR_MOV_" + std::to_string(n);
    *moved = TDEntry{};
    moved->ShortName = moved->LongName = shortName;
    moved->Parent = Root;
    moved->Self = entry;
    *entry = TFEntry{};
    entry->ShortName = entry->LongName = shortName;
    entry->Attr = faDirectory | faHidden;  // readers without Rock Ridge need not show it
    entry->Dir = moved;
    entry->DateTime = DateCreation;
    entry->NameSpaces = TFEntry::kInIso;
    entry->Rock.Present = true;
    entry->Rock.Name = "rr_moved";
    entry->Rock.Mode = kModeDirectory | 0555;

    // Levels of the ISO 9660 tree, the root being level 1, top down.
    std::unordered_map<const TDEntry*, int> level{{Root, 1}};
    std::unordered_set<std::string> names;
    std::vector<TDEntry*> pending{Root};
    TFEntry* last = nullptr;
    // Breadth first over a vector that grows while it is walked; the loop indexes it, because
    // push_back would invalidate iterators.
    for (size_t i = 0; i < pending.size(); ++i) {
        TDEntry* d = pending[i];
        for (TFEntry* e = d->FirstEntry; e; e = e->Next) {
            // Only a folder's own ISO subfolders are walked. Files, self links and folders whose
            // Parent is elsewhere (reached through another entry) are skipped, so no folder is
            // visited twice.
            if (!e->IsDirectory() || !e->Dir || e->Dir == d || e->Dir->Parent != d ||
                !(e->NameSpaces & TFEntry::kInIso))
                continue;
            int childLevel = level[d] + 1;
            // A folder at level 9 goes to the relocation folder and counts there as level 3 (root
            // 1, relocation folder 2), so its subfolders are relocated again only when they reach
            // level 9 from there.
            if (childLevel > 8) {
                e->Relocation = TFEntry::kChildLink;
                e->Dir->IsoParent = moved;
                childLevel = 3;
                // The folder's copy in the relocation folder is owned by rrMovedRecords_ and
                // chained through Next in the order found.
                auto record = std::make_unique<TFEntry>(*e);
                record->Relocation = TFEntry::kMovedRecord;
                record->NameSpaces = TFEntry::kInIso;
                record->Next = nullptr;
                std::string name = e->ShortName;
                // Names are unique across the relocation folder: a second DATA becomes DATA_1 and
                // a third DATA_2, with the base cut to 8 bytes.
                for (int n = 1; !names.insert(name).second && n < 1000000; ++n)
                    name = e->ShortName.substr(0, 8) + "_" + std::to_string(n);
                record->ShortName = name;
                if (last)
                    last->Next = record.get();
                else
                    moved->FirstEntry = record.get();
                last = record.get();
                rrMovedRecords_.push_back(std::move(record));
            }
            level[e->Dir] = childLevel;
            pending.push_back(e->Dir);
        }
    }
    relocating_ = !rrMovedRecords_.empty();
}

// Numbers the directories breadth first for the path tables, so a parent always has a lower number
// than its children; Number and JolietNumber are the index in the order plus one.
void TImageProject::OrderDirectories() {
    if (DirCount == 0) return;
    if (IsoDirOrder.size() < static_cast<size_t>(IsoDirCount()))
        IsoDirOrder.resize(static_cast<size_t>(IsoDirCount()), nullptr);
    // Breadth first from the root, each directory's children by short name;
    // the ISO 9660 order follows the relocated tree, the Joliet one the real tree.
    std::vector<TDEntry*> children;
    auto order = [&](std::vector<TDEntry*>& out, int32_t count, bool iso) {
        int32_t n = 0;
        out[n++] = Root;
        (iso ? Root->Number : Root->JolietNumber) = 1;
        for (int32_t i = 0; i < n; ++i) {
            TDEntry* d = out[i];
            children.clear();
            // In the ISO order a relocated folder is reached through the relocation folder, not
            // through its child link.
            for (TFEntry* e = d->FirstEntry; e; e = e->Next)
                if (e->Dir && e->Dir != d && (e->NameSpaces & TFEntry::kInIso) &&
                    !(iso && e->Relocation == TFEntry::kChildLink))
                    children.push_back(e->Dir);
            // The relocation folder is sorted in among the root's children by its short name.
            if (iso && d == Root && relocating_) children.push_back(rrMoved_.get());
            std::stable_sort(children.begin(), children.end(), ShortNameLess);
            for (TDEntry* c : children) {
                // Numbering stops once count directories are placed.
                if (n >= count) break;
                (iso ? c->Number : c->JolietNumber) = static_cast<uint32_t>(n + 1);
                out[n++] = c;
            }
        }
        return n;
    };
    const int32_t n = order(IsoDirOrder, IsoDirCount(), true);
    if (!relocating_) {
        // One tree: the Joliet order is the same.
        std::copy(IsoDirOrder.begin(), IsoDirOrder.begin() + n, JolietDirOrder.begin());
        for (int32_t i = 0; i < n; ++i) IsoDirOrder[i]->JolietNumber = IsoDirOrder[i]->Number;
    } else {
        order(JolietDirOrder, DirCount, false);
    }
}

// Sizes each directory extent by measuring the records WriteDirectoryExtent will write, with the
// same ExtentPacker rule. The Rock Ridge fields are split with one shared TContinuationSpace, so
// RockCeSectors ends up as the number of continuation sectors the encoder will use.
void TImageProject::ComputeDirectorySizes() {
    rock::TContinuationSpace space;
    // A record's size with its Rock Ridge fields (split as the encoder splits them).
    auto isoBytes = [&](const TDEntry* d, const TFEntry* e, rock::TRecordKind kind, size_t idLen) {
        int64_t bytes = IsoRecordBytes(idLen);
        if (!RockRidge) return bytes;
        // Location 0 is passed here, and only the size that stays in the record is taken from the
        // split.
        const auto use = rock::SplitSystemUse(RockFields(d, e, kind),
                                              static_cast<size_t>(255 - bytes), space, 0);
        return bytes + static_cast<int64_t>(use.InRecord.size());
    };
    auto sizeOf = [&](TDEntry* d, bool joliet) {
        ExtentPacker iso, jol;
        iso.Add(isoBytes(d, nullptr, rock::TRecordKind::Dot, 1));
        iso.Add(isoBytes(d, nullptr, rock::TRecordKind::DotDot, 1));
        // The Joliet "." and ".." records are 34 bytes each and carry no system use fields.
        jol.Add(34, 2);
        for (TFEntry* e = d->FirstEntry; e; e = e->Next) {
            const bool inIso = (e->NameSpaces & TFEntry::kInIso) != 0;
            const bool inJoliet = joliet && (e->NameSpaces & TFEntry::kInJoliet) != 0;
            if (e->IsDirectory()) {
                if (inIso) iso.Add(isoBytes(d, e, rock::TRecordKind::Entry, e->ShortName.size()));
                if (inJoliet) jol.Add(JolietRecordBytes(Utf16Length(e->LongName)));
            } else {
                // A file takes one record per extent in both trees, each with the ";1" suffix (2
                // more bytes or units).
                int64_t records = ExtentCount(e->IsoSize);
                if (inIso)
                    for (int64_t k = 0; k < records; ++k)
                        iso.Add(isoBytes(d, e, rock::TRecordKind::Entry, e->ShortName.size() + 2));
                if (inJoliet) jol.Add(JolietRecordBytes(Utf16Length(e->LongName) + 2), records);
            }
        }
        if (d == Root && relocating_)
            iso.Add(isoBytes(d, rrMovedEntry_.get(), rock::TRecordKind::Entry,
                             rrMovedEntry_->ShortName.size()));
        d->IsoDirSize = iso.Bytes();
        d->JolietDirSize = jol.Bytes();
    };
    // In the encoder's order (the relocation folder after the root), so that
    // the continuation areas are packed alike.
    for (int32_t i = 0; i < DirCount; ++i) {
        sizeOf(DirTable[i], true);
        // The relocation folder is not in the Joliet tree, so its Joliet size counts only the two
        // dot records.
        if (i == 0 && relocating_) sizeOf(rrMoved_.get(), false);
    }
    RockCeSectors = space.Sectors();
}

// Collects the Rock Ridge fields of one record of directory d: for Entry those of e, for Dot those
// of d's own entry, for DotDot those of its parent's entry; a null owner means the root, described
// by RootRock. Relocation adds CL to a child link, pointing at the moved folder's extent, RE to
// records in the relocation folder and to that folder's own record, and PL with the real parent to
// a moved folder's "..".
std::vector<std::string> TImageProject::RockFields(const TDEntry* d, const TFEntry* e,
                                                   rock::TRecordKind kind) const {
    rock::TRelocationFields moved;
    const TDEntry* parent = IsoParentOf(d);
    if (kind == rock::TRecordKind::Entry && e->Relocation == TFEntry::kChildLink)
        moved.ChildLink = IsoDirArea + static_cast<int64_t>(e->Dir->IsoDirOffset);
    // The relocation folder's own record carries RE as well: readers with
    // Rock Ridge leave it out of the root, where it would show as an empty folder.
    if (kind == rock::TRecordKind::Entry && e == rrMovedEntry_.get() && relocating_)
        moved.Relocated = true;
    if (kind == rock::TRecordKind::Entry && e->Relocation == TFEntry::kMovedRecord) {
        moved.Relocated = true;
        e = e->Dir->Self;  // the attributes of the folder itself
    }
    // A moved folder's ".." leads to the relocation folder in the ISO tree, so PL and the
    // attributes come from its real parent.
    if (kind == rock::TRecordKind::DotDot && d->IsoParent) {
        moved.ParentLink = IsoDirArea + static_cast<int64_t>(d->Parent->IsoDirOffset);
        parent = d->Parent;
    }
    const TFEntry* owner = kind == rock::TRecordKind::Entry ? e
                           : kind == rock::TRecordKind::Dot ? d->Self
                                                            : parent->Self;
    TRockInfo info = owner ? owner->Rock : RootRock;
    const bool directory = owner ? owner->IsDirectory() : true;
    if (!info.Present) {
        // An entry without attributes of its own (an imported one, say): readable by all.
        info.Mode = directory ? kModeDirectory | 0555 : kModeFile | 0444;
        info.MTime = info.ATime = info.CTime =
            iso::LocalUnixTime(owner ? owner->DateTime : DateCreation);
    }
    // Link counts and serial numbers always come from the owner's values set by AssignRockCounts,
    // even when defaults replaced the rest.
    if (owner) {
        info.Links = owner->Rock.Links;
        info.Serial = owner->Rock.Serial;
    } else {
        info.Links = RootRock.Links;
        info.Serial = RootRock.Serial;
    }
    // Without a recorded Rock Ridge name, the name from ShownName is used.
    if (info.Name.empty() && owner) info.Name = ShownName(*owner);
    // The last flag marks the root's own "." record.
    return rock::Fields(info, kind, kind == rock::TRecordKind::Dot && d == Root, moved);
}

void TImageProject::AssignRockCounts() {
    // Serial numbers: one per data extent (entries sharing data share it) and
    // per directory; link counts: the names of one extent, or 2 + subfolders.
    uint32_t serial = 1;
    RootRock.Serial = serial++;
    std::unordered_map<const TFEntry*, uint32_t> names;
    // Two passes, because an owner's link count is known only once every sharer has been counted.
    // One file added under three names gives the first entry its own serial and the other two the
    // same serial, all three with 3 links.
    for (int32_t i = 0; i < FileCount; ++i) {
        TFEntry* e = FileTable[i];
        if (!(e->NameSpaces & TFEntry::kInIso)) continue;
        // Sharers take serial 0 here and the owner's serial in the second pass.
        e->Rock.Serial = e->DataOwner ? 0 : serial++;
        e->Rock.Links = 1;
        if (e->DataOwner) ++names[e->DataOwner];
    }
    for (int32_t i = 0; i < FileCount; ++i) {
        TFEntry* e = FileTable[i];
        if (!(e->NameSpaces & TFEntry::kInIso)) continue;
        if (e->DataOwner) {
            e->Rock.Serial = e->DataOwner->Rock.Serial;
            e->Rock.Links = 1 + names[e->DataOwner];
        } else if (auto it = names.find(e); it != names.end()) {
            e->Rock.Links = 1 + it->second;
        }
    }
    for (int32_t i = 0; i < DirCount; ++i) {
        TDEntry* d = DirTable[i];
        // A folder has 2 links plus one per subfolder entry; the root gains one for the relocation
        // folder.
        uint32_t links = 2;
        for (const TFEntry* e = d->FirstEntry; e; e = e->Next)
            if (e->IsDirectory() && (e->NameSpaces & TFEntry::kInIso)) ++links;
        if (d == Root && relocating_) ++links;
        // The root has no entry of its own, so its count goes to RootRock.
        if (d->Self)
            d->Self->Rock.Links = links;
        else if (d == Root)
            RootRock.Links = links;
    }
    if (relocating_) {
        // The relocation folder gains one link per moved folder.
        rrMovedEntry_->Rock.Links = 2 + static_cast<uint32_t>(rrMovedRecords_.size());
        rrMovedEntry_->Rock.Serial = serial++;
    }
}

// Marks a file whose device and inode were already seen as sharing the first entry's data, so
// ComputeLayout gives that data one extent. Entries on the disc, folders, entries with inode 0,
// empty files and entries without a local path are never shared.
void TImageProject::ShareDataExtents() {
    std::unordered_map<TFileId, const TFEntry*, TFileIdHash> owners;
    for (int32_t i = 0; i < FileCount; ++i) {
        TFEntry* e = FileTable[i];
        e->DataOwner = nullptr;
        if (e->OnDisc || e->IsDirectory() || e->Inode == 0 || e->IsoSize <= 0 ||
            e->FullPath.empty())
            continue;
        auto [it, first] = owners.try_emplace(TFileId{e->Device, e->Inode}, e);
        if (first) continue;
        // A file that changed between the two listings is two files.
        const TFEntry* owner = it->second;
        if (owner->IsoSize == e->IsoSize && owner->MTimeNs == e->MTimeNs) e->DataOwner = owner;
    }
}

// Assigns each sector of the session: descriptors, path tables, directory areas, continuation
// area, boot catalogue, boot image and file data. Relocation, ordering, sizing and placement run
// in that order, each using what the step before computed; BuildImageHeader then writes to these
// locations.
bool TImageProject::ComputeLayout(bool ImageFileOnly, TDEntry* /*ImportInto*/) {
    // A boot image that cannot be opened, or is not a regular file, turns booting off.
    int64_t bootBytes = -1;
    if (!BootImageFile.empty()) {
        int fd = ::open(BootImageFile.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bootBytes = st.st_size;
        if (fd >= 0) ::close(fd);
    }
    if (bootBytes < 0) BootImageEnabled = false;

    // SessionStart is reset to 0, and LayoutDriveStep runs only when ImageFileOnly is false.
    SessionStart = 0;
    if (!ImageFileOnly) LayoutDriveStep();

    auto trace = [&](const std::string& text) {
        if (LayoutTrace) ProjectLog(text, 1);
    };
    trace(std::to_string(FileCount) + " Files Added to CD, now sorting");
    trace("Sorting .... ISO9660 LN-PN");
    RelocateDeepFolders();
    OrderDirectories();
    trace("Sorting .... Joliet  LN-PN");
    trace("Sorting .... ISO9660");
    ComputeDirectorySizes();
    trace("Sorting .... Joliet");

    // Path tables.
    int64_t isoPt = 10, jolietPt = 10;
    for (int32_t i = 1; i < DirCount; ++i) {
        const TDEntry* d = DirTable[i];
        size_t n = d->ShortName.size();
        isoPt += 8 + static_cast<int64_t>(n) + (n % 2);
        jolietPt += 8 + 2 * static_cast<int64_t>(Utf16Length(d->LongName));
    }
    if (relocating_)
        isoPt +=
            8 + static_cast<int64_t>(rrMoved_->ShortName.size()) + (rrMoved_->ShortName.size() % 2);
    IsoPathTableBytes = static_cast<int32_t>(isoPt);
    JolietPathTableBytes = static_cast<int32_t>(jolietPt);

    // Directory areas, in creation order.
    int64_t isoArea = 0, jolietArea = 0;
    for (int32_t i = 0; i < DirCount; ++i) {
        TDEntry* d = DirTable[i];
        d->IsoDirOffset = static_cast<uint32_t>(isoArea);
        d->JolietDirOffset = static_cast<uint32_t>(jolietArea);
        isoArea += d->IsoDirSize / 2048;
        jolietArea += d->JolietDirSize / 2048;
        // The relocation folder right after the root: every folder's extent
        // then follows its parent's, which sequential readers rely on.
        if (i == 0 && relocating_) {
            rrMoved_->IsoDirOffset = static_cast<uint32_t>(isoArea);
            isoArea += rrMoved_->IsoDirSize / 2048;
        }
    }

    // With SessionStart 0, a boot image and Joliet: primary descriptor at 16, boot record at 17,
    // Joliet descriptor at 18 and terminator at 19, so the ISO L path table starts at 20.
    int64_t next = SessionStart + 16 + 1;  // system area, primary descriptor
    if (BootImageEnabled) ++next;
    if (JolietFileSystem) ++next;
    ++next;  // terminator
    const int64_t isoPtSectors = BytesToSectors(IsoPathTableBytes);
    const int64_t jolietPtSectors = BytesToSectors(JolietPathTableBytes);
    IsoPathTableL = static_cast<int32_t>(next);
    next += isoPtSectors;
    IsoPathTableM = static_cast<int32_t>(next);
    next += isoPtSectors;
    if (JolietFileSystem) {
        JolietPathTableL = static_cast<int32_t>(next);
        next += jolietPtSectors;
        JolietPathTableM = static_cast<int32_t>(next);
        next += jolietPtSectors;
    } else {
        JolietPathTableL = JolietPathTableM = 0;
    }
    IsoDirArea = static_cast<int32_t>(next);
    next += isoArea;
    RockCeArea = 0;
    if (RockRidge && RockCeSectors > 0) {
        RockCeArea = static_cast<int32_t>(next);
        next += RockCeSectors;
    }
    if (JolietFileSystem) {
        JolietDirArea = static_cast<int32_t>(next);
        next += jolietArea;
    } else {
        JolietDirArea = 0;
    }
    BootImageSectors = 0;
    BootCatalogSector = 0;
    int64_t q = next;
    if (BootImageEnabled) {
        BootCatalogSector = static_cast<int32_t>(next);
        BootImageSectors = static_cast<int32_t>(BytesToSectors(bootBytes));
        q = next + 1 + BootImageSectors;
    }
    // The header area reaches at least sector 150. A q of 40 gives 110 padding sectors and
    // FirstFileSector 150; a q of 200 gives FirstFileSector 200 and negative padding, which
    // BuildImageHeader writes as nothing.
    PaddingSectors = 150 - q;
    FirstFileSector = static_cast<int32_t>(q >= 150 ? q : 150);
    // The boot image sits just below FirstFileSector, after the catalogue and any padding.
    BootImageSector = BootImageEnabled ? FirstFileSector - BootImageSectors : 0;

    // File data, in creation order; a file reached again shares the extent of
    // its first entry.
    ShareDataExtents();
    // Offsets are sectors after FirstFileSector, which WriteDirectoryExtent adds; entries already
    // on the disc keep their locations.
    int64_t offset = 0;
    for (int32_t i = 0; i < FileCount; ++i) {
        TFEntry* e = FileTable[i];
        if (e->OnDisc) continue;
        // A folder's entry takes its folder's extent, as an offset within the directory area.
        if (e->IsDirectory()) {
            if (e->Dir) {
                e->IsoLocation = e->Dir->IsoDirOffset;
                e->JolietLocation = e->Dir->JolietDirOffset;
                e->IsoSize = e->Dir->IsoDirSize;
                e->JolietSize = e->Dir->JolietDirSize;
            }
            continue;
        }
        // An owner always comes earlier in FileTable than its sharers, because ShareDataExtents
        // keeps the first entry seen, so the owner's location is already set.
        if (e->DataOwner) {
            e->JolietSize = e->IsoSize;
            e->IsoLocation = e->JolietLocation = e->DataOwner->IsoLocation;
        } else if (e->IsoSize > 0) {
            e->JolietSize = e->IsoSize;
            e->IsoLocation = e->JolietLocation = static_cast<uint32_t>(offset);
            offset += BytesToSectors(e->IsoSize);
        } else {
            // Empty files take no sectors and get location 0.
            e->JolietSize = 0;
            e->IsoLocation = e->JolietLocation = 0;
        }
    }
    FileDataSectors = offset;
    // The relocation folder's entry and the moved records point at the folders' ISO extents.
    if (relocating_) {
        rrMovedEntry_->IsoLocation = rrMoved_->IsoDirOffset;
        rrMovedEntry_->IsoSize = rrMoved_->IsoDirSize;
        for (auto& r : rrMovedRecords_) {
            r->IsoLocation = r->Dir->IsoDirOffset;
            r->IsoSize = r->Dir->IsoDirSize;
        }
    }
    // Link counts need DataOwner from ShareDataExtents and the relocation records, so they are set
    // last.
    if (RockRidge) AssignRockCounts();
    SessionEnd = FirstFileSector + FileDataSectors;
    ImageSectors = SessionEnd - SessionStart;
    trace("Sorting .... Done");

    if (LayoutTrace) {
        auto line = [&](const char* text, int64_t value) {
            ProjectLog(text + IntToStrPadded(8, "0", value), 1);
        };
        line(" Primary Volume Descriptor Location   :", SessionStart + 16);
        if (BootImageEnabled) line(" Boot Record    Descriptor Location   :", SessionStart + 17);
        if (JolietFileSystem)
            line(" Joliet Volume Descriptor Location    :",
                 SessionStart + 17 + (BootImageEnabled ? 1 : 0));
        // The terminator is the sector just before the first path table.
        line(" Terminator Vol Descriptor Location   :", IsoPathTableL - 1);
        line(" Path Table Records Location (Least)  :", IsoPathTableL);
        line(" Path Table Records Location (Most)   :", IsoPathTableM);
        if (JolietFileSystem) {
            line(" Path Table Records Location (Least) J:", JolietPathTableL);
            line(" Path Table Records Location (Most)  J:", JolietPathTableM);
        }
        line(" File and Directory Record Location   :", IsoDirArea);
        if (JolietFileSystem) line(" File and Directory Record Location  J:", JolietDirArea);
        line(" First File Location                  :", FirstFileSector);
    }
    return true;
}

void TImageProject::PrepareImage(bool ImageFileOnly, TDEntry* ImportInto) {
    // ComputeLayout always returns true, so the header is built right after each layout.
    if (ComputeLayout(ImageFileOnly, ImportInto)) BuildImageHeader(ImageFileOnly, ImportInto);
}

}  // namespace vorlane
