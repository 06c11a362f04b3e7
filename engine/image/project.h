// The project: directories and files that become one ISO 9660 + Joliet volume,
// their layout on the disc and the encoded volume structures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "image/memory_stream.h"
#include "image/rock_ridge.h"
#include "platform/search.h"
#include "platform/types.h"

namespace vorlane {

struct TFEntry;
class SectorReader;

struct TDEntry {
    std::string ShortName;
    std::string LongName;
    int64_t IsoDirSize = 0;
    int64_t JolietDirSize = 0;
    std::string Path;
    uint32_t IsoDirOffset = 0;
    uint32_t JolietDirOffset = 0;
    uint32_t Number = 0;        // in the ISO 9660 path table
    uint32_t JolietNumber = 0;  // in the Joliet path table
    TDEntry* Parent = nullptr;
    // The parent in the ISO 9660 tree when the folder is relocated for depth
    // (the relocation folder); null: Parent.
    TDEntry* IsoParent = nullptr;
    TFEntry* FirstEntry = nullptr;
    // The directory's own entry in its parent's list (null for the root).
    TFEntry* Self = nullptr;

    // Lookup index and list tail, so that adding and finding are not quadratic.
    TFEntry* LastEntry = nullptr;
    std::unordered_map<std::string, TFEntry*> EntryIndex;  // upper-cased long name -> first entry
};

struct TFEntry {
    std::string ShortName;
    std::string LongName;
    std::string FullPath;
    bool OnDisc = false;
    TDateTime DateTime = 0;
    int64_t IsoSize = 0;
    int64_t JolietSize = 0;
    uint32_t IsoLocation = 0;
    uint32_t JolietLocation = 0;
    int32_t Attr = 0;
    TDEntry* Dir = nullptr;
    TFEntry* Next = nullptr;

    // Identity of the source file (Inode 0: unknown). Files added more than
    // once (hard links, links to one file) whose size and modification time
    // agree are given one data extent: the layout points DataOwner at the
    // entry that holds it (null: the entry holds its own data).
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t MTimeNs = 0;
    const TFEntry* DataOwner = nullptr;

    // POSIX attributes recorded as Rock Ridge fields in the ISO 9660 tree.
    TRockInfo Rock;
    // The trees the entry appears in: a symbolic link is an entry of the
    // ISO 9660 tree only, and the file or folder it leads to stands in for it
    // in the Joliet tree (an entry of that tree only, whose Dir is the folder
    // it shows).
    uint8_t NameSpaces = kInIso | kInJoliet;
    static constexpr uint8_t kInIso = 1, kInJoliet = 2;
    // Relocation of a folder deeper than ISO 9660 allows (set by the layout):
    // its record in its parent becomes a CL record, and a record in the
    // relocation folder (RE) stands for it.
    uint8_t Relocation = kNotMoved;
    static constexpr uint8_t kNotMoved = 0, kChildLink = 1, kMovedRecord = 2;
    // A file of a recorded session whose data lies past the end of what the
    // recording wrote before it was cut short: never extracted or verified.
    bool Incomplete = false;

    bool IsDirectory() const { return (Attr & faDirectory) != 0; }
};

using TAddFileEvent = std::function<void(
    TObject* Sender, const std::string& FullPath, std::string& LongFileName,
    std::string& ShortFileName, TDateTime& DateTime, int32_t Attr, int64_t FileSize, bool& Skip)>;
using TAddDirEvent =
    std::function<void(TObject* Sender, std::string& LongName, std::string& ShortName, bool& Skip)>;

// A file extent can hold at most this many bytes: whole sectors below 4 GiB.
inline constexpr int64_t kMaxExtentBytes = 0xFFFFF800LL;
// Number of directory records a file needs (files of 4 GiB or more are split
// into several extents).
inline int64_t ExtentCount(int64_t size) {
    return size <= 0 ? 1 : (size + kMaxExtentBytes - 1) / kMaxExtentBytes;
}

int64_t BytesToSectors(int64_t bytes);
// The POSIX attributes a listing gave (those of the link itself when asLink).
TRockInfo RockInfoOf(const TSearchRec& rec, bool asLink);
std::string IntToStrPadded(int32_t Width, const std::string& Fill, int64_t Value);
uint32_t FramesFromTime(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames);
std::string DirectoryPath(const TDEntry* Dir);
// A name as the Joliet tree may hold it: control characters (U+0000 to
// U+001F) and * / : ; ? \ become "_". The project's long names are in this
// form; the Rock Ridge name keeps the name as it was.
std::string JolietName(std::string_view name);
// The ISO 9660 short name of LongName into SearchRec (13 characters at most,
// upper case, anything a short name cannot hold as "_").
void MakeShortName(const std::string& LongName, TSearchRec& SearchRec);

class TImageProject {
  public:
    TImageProject();
    virtual ~TImageProject();
    TImageProject(const TImageProject&) = delete;
    TImageProject& operator=(const TImageProject&) = delete;

    // Project tree.
    bool ClearProject(int32_t MaxFiles, int32_t MaxDirectories);
    TDEntry* AddDirectory(TDEntry* Parent, std::string Name, int32_t Attr);
    TDEntry* AddDirectoryEntry(TDEntry* Parent, TSearchRec SearchRec);
    int32_t AddFile(TDEntry* Parent, TSearchRec SearchRec, const std::string& FullPath,
                    uint32_t ExistingAddress);
    TDEntry* FindDirectory(const std::string& Path) const;
    TFEntry* FindFile(const TDEntry* Dir, const std::string& Name) const;
    // The entry of Parent that a record added there would meet under the
    // project's name rules (letter case ignored; a file name without a dot
    // gains one), or null.
    TFEntry* FindClash(const TDEntry* Parent, const TSearchRec& SearchRec) const;
    // A symbolic link as an entry of the ISO 9660 tree only (Rock Ridge SL).
    TFEntry* AddLink(TDEntry* Parent, const TSearchRec& SearchRec);
    // What a link leads to, as an entry of the Joliet tree only, of the link's
    // name: the file Target at FullPath, or the project folder Folder.
    TFEntry* AddStandIn(TDEntry* Parent, const TFEntry* Link, const TSearchRec& Target,
                        const std::string& FullPath, TDEntry* Folder);
    // Gives SearchRec a long name (cut to 100 characters when longer, with
    // "~N" before its extension when taken) and a short name that no entry of
    // Parent has; returns the name it had, for the Rock Ridge name. Two names
    // that differ in letter case only are two entries this way.
    std::string MakeDistinct(const TDEntry* Parent, TSearchRec& SearchRec) const;

    // Layout and encoding.
    bool ComputeLayout(bool ImageFileOnly, TDEntry* ImportInto);
    bool BuildImageHeader(bool ImageFileOnly, TDEntry* ImportInto);
    void PrepareImage(bool ImageFileOnly, TDEntry* ImportInto);

    // Reading a recorded session's tree back into the project, and copying
    // one of its files to a local file (session_import.cpp, extraction.cpp).
    // Files whose data the session's interrupted recording did not write are
    // marked Incomplete and named in ImportIncomplete.
    bool ImportSession(SectorReader& Disc, uint8_t SessionNumber, TDEntry* Into);
    bool ImportJolietDirectory(SectorReader& Disc, uint32_t Lba, uint32_t Size, TDEntry* Into);
    bool ImportIsoDirectory(SectorReader& Disc, uint32_t Lba, uint32_t Size, TDEntry* Into);
    // Imports the ISO 9660 tree whose root extent is at Lba with its Rock
    // Ridge fields when its root has them; false (nothing imported) otherwise.
    bool ImportRockRidge(SectorReader& Disc, uint32_t Lba, uint32_t Size, TDEntry* Into);
    // Gives the symbolic links imported below Top the Joliet stand-ins a
    // first recording gives links: the file or folder a link leads to within
    // the imported tree, shown under its name. For a session to be recorded
    // again (browsing, extracting and checking read the links as links).
    void AddImportedStandIns(TDEntry* Top);
    // What the last import left out although the disc lists it (unreadable or
    // too deeply nested directories, loops, broken records, repeated names,
    // full tables), one logged message each: a tree with gaps must not be
    // recorded again as the disc's contents. Entries whose names no session
    // can hold ("", ".", "..", "/", "\\" or NUL inside) are logged and left
    // out without counting as a gap.
    std::vector<std::string> ImportGaps;
    // Disc paths ("/Folder/file") of the files the last import found
    // incomplete (TFEntry::Incomplete): the session's recording was cut short.
    std::vector<std::string> ImportIncomplete;
    // Takes the incomplete files of an imported session out of both trees, so
    // that a new session does not list them; returns how many.
    int32_t LeaveOutIncomplete();
    // 1 when the file was extracted, 0 when not (the reason is logged and,
    // when Reason is given, stored there).
    // The file is written under a temporary name beside Destination and
    // renamed into place when complete; an existing Destination is refused
    // unless Overwrite is set, and is never removed when the extraction fails.
    int32_t ExtractFile(SectorReader& Disc, const TFEntry* Entry, const std::string& Destination,
                        std::string* Reason = nullptr, bool Overwrite = false);

    // Project tables.
    int32_t DirCount = 0;
    int32_t FileCount = 0;
    int32_t MaxDirectories = 0;
    int32_t MaxFiles = 0;
    int16_t GmtOffset = 0;
    std::vector<TDEntry*> DirTable;
    std::vector<TDEntry*> IsoDirOrder;
    std::vector<TDEntry*> JolietDirOrder;
    std::vector<TFEntry*> FileTable;
    TDEntry* Root = nullptr;

    // Options read by the layout and the encoder.
    bool JolietFileSystem = true;
    bool BootImageEnabled = false;
    std::string BootImageFile;
    bool NeedSessionStart = false;
    std::string IdVolume, IdSystem, IdVolumeSet, IdPublisher, IdPreparer, IdApplication;
    std::string FileCopyright, FileAbstract, FileBibliographic;
    TDateTime DateCreation = 0, DateModification = 0, DateEffective = 0, DateExpiration = 0;
    TAddFileEvent OnAddFile;
    TAddDirEvent OnAddDir;
    bool ReplaceFile = false;
    // Rock Ridge fields in the ISO 9660 tree (the burner turns them on).
    bool RockRidge = false;
    // The root's attributes for its "." record.
    TRockInfo RootRock;

    // Layout results.
    int32_t SessionStart = 0;
    int32_t IsoPathTableL = 0, IsoPathTableM = 0, IsoPathTableBytes = 0;
    int32_t JolietPathTableL = 0, JolietPathTableM = 0, JolietPathTableBytes = 0;
    int32_t IsoDirArea = 0, JolietDirArea = 0;
    // Rock Ridge continuation areas: first sector and count (0 without them).
    int32_t RockCeArea = 0;
    int64_t RockCeSectors = 0;
    int32_t BootCatalogSector = 0, BootImageSector = 0, BootImageSectors = 0;
    int64_t PaddingSectors = 0;
    int32_t FirstFileSector = 0;
    int64_t FileDataSectors = 0;
    int64_t SessionEnd = 0;
    int64_t ImageSectors = 0;
    bool LastImageFileOnly = false;
    TDEntry* LastImportInto = nullptr;

    // Encoded structures.
    TMemoryStream HeaderStream;
    static constexpr size_t kDescriptorSnapshotBytes = 65537;
    std::vector<uint8_t> DescriptorSnapshot;
    int32_t DescriptorSnapshotSize = 0;
    static const uint8_t ZeroSector[2048];

    // Step trace of the layout through the log (message type 1).
    bool LayoutTrace = false;

  protected:
    // The log channel (the burner routes it to its debug event).
    virtual void ProjectLog(const std::string& Message, uint8_t mType);
    // The drive-side step of the layout (session start and disc type); the
    // burner overrides it. The image-only project leaves SessionStart at 0.
    virtual void LayoutDriveStep() {}

  private:
    bool ImportSessionTree(SectorReader& Disc, uint8_t SessionNumber, TDEntry* Into);
    TDEntry* NewDirEntry();
    TFEntry* NewFileEntry();
    void AppendEntry(TDEntry* Parent, TFEntry* Entry, bool indexed = true);
    void ReleaseRecords();
    void OrderDirectories();
    void ComputeDirectorySizes();
    void ShareDataExtents();
    void WritePathTable(bool joliet, bool bigEndian);
    void WriteDirectoryExtent(const TDEntry* d, bool joliet, TDateTime now);
    void WritePrimaryDescriptor(bool joliet);
    void WriteBootRecord();
    void WriteTerminator();
    void WriteBootCatalog();
    // The Rock Ridge fields of a record of directory d: an entry's, its "."
    // or its "..".
    std::vector<std::string> RockFields(const TDEntry* d, const TFEntry* e,
                                        rock::TRecordKind kind) const;
    void AssignRockCounts();
    // Moves folders below the eighth level of the ISO 9660 tree into the
    // relocation folder (Rock Ridge only).
    void RelocateDeepFolders();
    int32_t IsoDirCount() const { return DirCount + (relocating_ ? 1 : 0); }
    const TDEntry* IsoParentOf(const TDEntry* d) const {
        return d->IsoParent ? d->IsoParent : d->Parent;
    }
    bool ImportDirectory(SectorReader& Disc, uint32_t Lba, uint32_t Size, TDEntry* Into,
                         bool Joliet);

    std::vector<std::unique_ptr<TDEntry>> dirStore_;
    std::vector<std::unique_ptr<TFEntry>> fileStore_;
    std::unordered_map<std::string, TDEntry*> pathIndex_;  // Path -> first directory with it
    // The relocation folder, its record in the root and its RE records:
    // outside the project tables, rebuilt by every layout.
    bool relocating_ = false;
    std::unique_ptr<TDEntry> rrMoved_;
    std::unique_ptr<TFEntry> rrMovedEntry_;
    std::vector<std::unique_ptr<TFEntry>> rrMovedRecords_;
    // Rock Ridge continuation areas while the header is encoded.
    rock::TContinuationSpace rockSpace_;
    std::vector<uint8_t> rockArea_;
};

}  // namespace vorlane
