// Encodes the volume's structures into HeaderStream: system area, volume
// descriptors, path tables, directory extents, boot catalogue and padding.
#include <algorithm>
#include <cstring>

#include "image/iso_fields.h"
#include "image/project.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace vorlane {

using namespace iso;

namespace {

// Fills the 34-byte root record held in a volume descriptor: extent and size in both byte orders,
// flags 2 (directory), volume sequence number 1 and a one-byte identifier 0. The recording date at
// bytes 18-24 is left as the buffer holds it, which is zero in WritePrimaryDescriptor.
void RootRecord(uint8_t* p, uint32_t location, uint32_t size) {
    p[0] = 34;
    Both32(p + 2, location);
    Both32(p + 10, size);
    p[25] = 2;
    Both16(p + 28, 1);
    p[32] = 1;
    p[33] = 0;
}

// Writes one directory record into rec; returns its length.
size_t DirectoryRecord(uint8_t* rec, const std::string& id, uint32_t location, uint32_t size,
                       uint8_t flags, TDateTime date, int16_t gmtOffset) {
    size_t n = id.size();
    // 33 fixed bytes plus the identifier, plus one pad byte when the identifier's length is even,
    // so every record has an even length: "A.TXT;1" (7 bytes) gives 40 and "AB" (2 bytes) gives
    // 36. IsoRecordBytes in the layout uses the same formula, and the two must agree.
    size_t len = 33 + n + (n % 2 == 0 ? 1 : 0);
    // Zeroing the whole record clears the pad byte and the fields not set below.
    std::memset(rec, 0, len);
    rec[0] = static_cast<uint8_t>(len);
    Both32(rec + 2, location);
    Both32(rec + 10, size);
    RecordingDate(rec + 18, date, gmtOffset);
    rec[25] = flags;
    Both16(rec + 28, 1);
    rec[32] = static_cast<uint8_t>(n);
    std::memcpy(rec + 33, id.data(), n);
    return len;
}

}  // namespace

void TImageProject::WritePrimaryDescriptor(bool joliet) {
    uint8_t d[2048] = {};
    // Type 1 is the primary descriptor and type 2 the supplementary one that carries Joliet; both
    // share one layout, so this function writes either.
    d[0] = joliet ? 2 : 1;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    if (joliet) {
        Ucs2Field(d + 8, 32, IdSystem);
        Ucs2Field(d + 40, 32, IdVolume);
    } else {
        // The primary descriptor's identifiers are upper-cased by UpperAZ and cut to the field
        // width by AString; the Joliet ones keep their case as UTF-16BE.
        AString(d + 8, 32, UpperAZ(IdSystem));
        AString(d + 40, 32, UpperAZ(IdVolume));
    }
    // The volume space size counts sectors from sector 0 up to SessionEnd, not only this session's
    // sectors.
    Both32(d + 80, static_cast<uint32_t>(SessionEnd));
    // The UCS-2 escape sequence marks the Joliet descriptor only: readers take a
    // primary descriptor that carries it for a Joliet one.
    if (joliet) {
        d[88] = 0x25;
        d[89] = 0x2F;
        d[90] = 0x40;
    }
    // Volume set size 1, volume sequence number 1 and logical block size 2048, each in both byte
    // orders.
    Both16(d + 120, 1);
    Both16(d + 124, 1);
    Both16(d + 128, 2048);
    // The L table's sector is stored little-endian only and the M table's big-endian only, at the
    // sectors ComputeLayout gave them; both tables of a tree have the same byte length.
    Both32(d + 132, static_cast<uint32_t>(joliet ? JolietPathTableBytes : IsoPathTableBytes));
    Le32(d + 140, static_cast<uint32_t>(joliet ? JolietPathTableL : IsoPathTableL));
    Be32(d + 148, static_cast<uint32_t>(joliet ? JolietPathTableM : IsoPathTableM));
    RootRecord(d + 156, static_cast<uint32_t>(joliet ? JolietDirArea : IsoDirArea),
               static_cast<uint32_t>(joliet ? Root->JolietDirSize : Root->IsoDirSize));
    // Volume set, publisher, preparer and application identifiers, 128 bytes each from byte 190.
    const std::string* ids[] = {&IdVolumeSet, &IdPublisher, &IdPreparer, &IdApplication};
    for (int i = 0; i < 4; ++i) {
        if (joliet)
            Ucs2Field(d + 190 + 128 * i, 128, *ids[i]);
        else
            AString(d + 190 + 128 * i, 128, UpperAZ(*ids[i]));
    }
    const std::string* files[] = {&FileCopyright, &FileAbstract, &FileBibliographic};
    for (int i = 0; i < 3; ++i) {
        if (joliet)
            Ucs2Field(d + 702 + 37 * i, 36, *files[i]);
        else
            AString(d + 702 + 37 * i, 37, UpperAZ(*files[i]));
    }
    LongDate(d + 813, DateCreation);
    LongDate(d + 830, DateModification);
    // Expiration and effective dates are sixteen '0' digits; the 17th byte of each, the GMT
    // offset, stays zero from the initialisation.
    std::memcpy(d + 847, "0000000000000000", 16);
    std::memcpy(d + 864, "0000000000000000", 16);
    d[881] = 1;
    std::memset(d + 1024, ' ', 8);
    HeaderStream.Write(d, 2048);
}

// Writes the boot record descriptor (type 0, from the zeroed buffer), which names the boot system
// and holds at byte 71 the sector of the catalogue that WriteBootCatalog writes.
void TImageProject::WriteBootRecord() {
    uint8_t d[2048] = {};
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    std::memcpy(d + 7, kBootSystemId, kBootSystemIdLength);
    Le32(d + 71, static_cast<uint32_t>(BootCatalogSector));
    HeaderStream.Write(d, 2048);
}

// Type 255 ends the set of volume descriptors.
void TImageProject::WriteTerminator() {
    uint8_t d[2048] = {};
    d[0] = 255;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    HeaderStream.Write(d, 2048);
}

// Writes one path table with one record per directory, in the order OrderDirectories built, so a
// directory's number is its index plus one and each parent is numbered before its children. A
// record is 8 bytes plus the identifier, plus a pad byte when the identifier's length is odd:
// "DOCS" and "ABC" each take 12 bytes. The table is padded to whole sectors, as ComputeLayout
// reserved them with BytesToSectors.
void TImageProject::WritePathTable(bool joliet, bool bigEndian) {
    const uint32_t area = static_cast<uint32_t>(joliet ? JolietDirArea : IsoDirArea);
    const std::vector<TDEntry*>& order = joliet ? JolietDirOrder : IsoDirOrder;
    size_t start = HeaderStream.Size();
    // Room for the 8-byte head, an identifier of at most 255 bytes and its pad byte.
    uint8_t rec[8 + 256 + 1];
    const int32_t count = joliet ? DirCount : IsoDirCount();
    for (int32_t i = 0; i < count; ++i) {
        const TDEntry* d = order[i];
        // The root's identifier is a single zero byte, and its parent number is 1, which is
        // itself.
        std::string id = i == 0   ? std::string(1, '\0')
                         : joliet ? Utf8ToUcs2BE(d->LongName)
                                  : d->ShortName;
        // The length byte holds at most 255, so longer identifiers are cut.
        if (id.size() > 255) id.resize(255);
        // Directory offsets are sectors within the tree's directory area; adding the area's first
        // sector makes them absolute.
        uint32_t location = area + (joliet ? d->JolietDirOffset : d->IsoDirOffset);
        uint16_t parent = static_cast<uint16_t>(i == 0   ? 1
                                                : joliet ? d->Parent->JolietNumber
                                                         : IsoParentOf(d)->Number);
        size_t n = id.size();
        std::memset(rec, 0, sizeof rec);
        rec[0] = static_cast<uint8_t>(n);
        if (bigEndian) {
            Be32(rec + 2, location);
            Be16(rec + 6, parent);
        } else {
            Le32(rec + 2, location);
            Le16(rec + 6, parent);
        }
        std::memcpy(rec + 8, id.data(), n);
        HeaderStream.Write(rec, 8 + n + (n % 2));
    }
    size_t written = HeaderStream.Size() - start;
    if (written % 2048) HeaderStream.Write(ZeroSector, 2048 - written % 2048);
}

// Writes the extent of directory d for one tree: its "." and ".." records, the records of each
// entry in that tree, and for the ISO root the relocation folder's record, with no record crossing
// a sector boundary. ComputeDirectorySizes measures the same records in the same order through
// ExtentPacker; if the two disagree, the extents that follow no longer start where the layout put
// them.
void TImageProject::WriteDirectoryExtent(const TDEntry* d, bool joliet, TDateTime now) {
    const uint32_t area = static_cast<uint32_t>(joliet ? JolietDirArea : IsoDirArea);
    uint8_t rec[256];
    size_t used = 0;
    // The record in rec (of length len) gains its Rock Ridge fields; its
    // continuation areas go to rockArea_.
    auto rock = [&](size_t len, const TFEntry* e, rock::TRecordKind kind) {
        // Joliet records, and volumes without Rock Ridge, carry no system use fields.
        if (joliet || !RockRidge) return len;
        // The fields fill what the 255-byte record has left; the rest goes to continuation areas
        // taken from rockSpace_, which all ISO directories share, so the areas are packed in
        // writing order. A piece whose offset would run past rockArea_ is not copied.
        auto use = rock::SplitSystemUse(RockFields(d, e, kind), 255 - len, rockSpace_,
                                        static_cast<uint32_t>(RockCeArea));
        std::memcpy(rec + len, use.InRecord.data(), use.InRecord.size());
        for (const auto& [at, bytes] : use.Areas)
            if (at + bytes.size() <= rockArea_.size())
                std::memcpy(rockArea_.data() + at, bytes.data(), bytes.size());
        len += use.InRecord.size();
        // The length byte is rewritten to include the system use bytes.
        rec[0] = static_cast<uint8_t>(len);
        return len;
    };
    auto put = [&](size_t len) {
        // A record that does not fit in what is left of the sector starts a new sector, and the
        // rest is zero-filled: with 2020 bytes used, a 40-byte record first writes 28 zero bytes.
        if (2048 - used < len) {
            HeaderStream.Write(ZeroSector, 2048 - used);
            used = 0;
        }
        HeaderStream.Write(rec, len);
        used += len;
    };
    auto dirLoc = [&](const TDEntry* x) {
        return area + (joliet ? x->JolietDirOffset : x->IsoDirOffset);
    };
    auto dirSize = [&](const TDEntry* x) {
        return static_cast<uint32_t>(joliet ? x->JolietDirSize : x->IsoDirSize);
    };
    // The "." record (identifier 0) points at d itself and ".." (identifier 1) at its parent in
    // this tree; in the ISO tree a relocated folder's parent is the relocation folder.
    put(rock(DirectoryRecord(rec, std::string(1, '\0'), dirLoc(d), dirSize(d), 2, now, GmtOffset),
             nullptr, rock::TRecordKind::Dot));
    const TDEntry* parent = joliet ? d->Parent : IsoParentOf(d);
    put(rock(DirectoryRecord(rec, std::string(1, '\1'), dirLoc(parent), dirSize(parent), 2, now,
                             GmtOffset),
             nullptr, rock::TRecordKind::DotDot));
    // An entry appears only in the trees that its NameSpaces bits name.
    const uint8_t tree = joliet ? TFEntry::kInJoliet : TFEntry::kInIso;
    for (const TFEntry* e = d->FirstEntry; e; e = e->Next) {
        if (!(e->NameSpaces & tree)) continue;
        // Flag bit 0 hides the entry, bit 1 marks a directory and bit 7 marks a record that is
        // followed by another extent of the same file.
        uint8_t hidden = (e->Attr & faHidden) ? 1 : 0;
        // The child-link placeholder has location 0, size 0 and no directory flag, so it is
        // recorded as a zero-length file.
        if (!joliet && e->Relocation == TFEntry::kChildLink) {
            // The folder lives in the relocation folder; CL leads there.
            put(rock(DirectoryRecord(rec, e->ShortName, 0, 0, hidden, e->DateTime, GmtOffset), e,
                     rock::TRecordKind::Entry));
            continue;
        }
        if (e->IsDirectory()) {
            std::string id = joliet ? Utf8ToUcs2BE(e->LongName) : e->ShortName;
            // A folder's location is an offset within the tree's directory area, so the area's
            // sector is added.
            uint32_t loc = area + (joliet ? e->JolietLocation : e->IsoLocation);
            uint32_t size = static_cast<uint32_t>(joliet ? e->JolietSize : e->IsoSize);
            if (id.size() > 222) id.resize(222);
            put(rock(DirectoryRecord(rec, id, loc, size, static_cast<uint8_t>(2 | hidden),
                                     e->DateTime, GmtOffset),
                     e, rock::TRecordKind::Entry));
            continue;
        }
        // File identifiers carry the version suffix ";1"; for Joliet the whole identifier is
        // converted to UTF-16BE.
        std::string id = joliet ? Utf8ToUcs2BE(e->LongName + ";1") : e->ShortName + ";1";
        if (id.size() > 222) id.resize(222);
        int64_t size = joliet ? e->JolietSize : e->IsoSize;
        uint32_t base = joliet ? e->JolietLocation : e->IsoLocation;
        // Data written in this session is placed relative to FirstFileSector; an entry already on
        // the disc keeps its absolute location.
        if (!e->OnDisc) base += static_cast<uint32_t>(FirstFileSector);
        // An empty file gets a single record with location 0.
        if (size == 0) {
            put(rock(DirectoryRecord(rec, id, 0, 0, hidden, e->DateTime, GmtOffset), e,
                     rock::TRecordKind::Entry));
            continue;
        }
        // One record per extent; all but the last carry the multi-extent flag.
        int64_t extents = ExtentCount(size);
        for (int64_t k = 0; k < extents; ++k) {
            // Each extent holds at most kMaxExtentBytes and starts that many bytes' worth of
            // sectors after the one before. A file two and a half times that size gets three
            // records, the first two flagged 0x80.
            int64_t len = std::min<int64_t>(kMaxExtentBytes, size - k * kMaxExtentBytes);
            uint32_t loc = base + static_cast<uint32_t>(k * (kMaxExtentBytes / 2048));
            uint8_t flags = static_cast<uint8_t>(hidden | (k + 1 < extents ? 0x80 : 0));
            put(rock(DirectoryRecord(rec, id, loc, static_cast<uint32_t>(len), flags, e->DateTime,
                                     GmtOffset),
                     e, rock::TRecordKind::Entry));
        }
    }
    // The relocation folder's record ends the ISO root, with flags 3 (hidden directory).
    if (!joliet && d == Root && relocating_) {
        const TFEntry* e = rrMovedEntry_.get();
        put(rock(DirectoryRecord(rec, e->ShortName, area + e->IsoLocation,
                                 static_cast<uint32_t>(e->IsoSize), 3, e->DateTime, GmtOffset),
                 e, rock::TRecordKind::Entry));
    }
    // Zero-fills the last sector, so the extent ends on a sector boundary.
    HeaderStream.Write(ZeroSector, 2048 - used);
}

// Writes the boot catalogue: a 32-byte validation entry, then one initial entry for the boot
// image.
void TImageProject::WriteBootCatalog() {
    uint8_t c[2048] = {};
    c[0] = 1;  // header ID, platform 80x86
    uint8_t media = 4, system = 0;
    uint16_t segment = 0, count = 1;
    // The image's size in sectors picks the media: 600, 720 and 1440 sectors are 1,228,800,
    // 1,474,560 and 2,949,120 bytes, the floppy sizes. A one-sector image is loaded without
    // emulation at segment 0x07C0, with a count of four 512-byte sectors, which is one 2048-byte
    // sector. Any other size keeps media 4.
    switch (BootImageSectors) {
        case 1:
            media = 0;
            segment = 0x07C0;
            system = 6;
            count = 4;
            std::memcpy(c + 4, "Tolve Boot Record", 17);
            break;
        case 600:
            media = 1;
            break;
        case 720:
            media = 2;
            break;
        case 1440:
            media = 3;
            break;
        default:
            break;
    }
    // The validation entry ends with the key bytes 0x55 0xAA.
    c[30] = 0x55;
    c[31] = 0xAA;
    // The checksum makes the sixteen little-endian words of the validation entry sum to zero
    // modulo 65536. Its own field is still zero while summing: if the other words sum to 0x1234,
    // the field is set to 0xEDCC.
    uint32_t sum = 0;
    for (int i = 0; i < 32; i += 2) sum += GetLe16(c + i);
    Le16(c + 28, static_cast<uint16_t>(-sum));
    // 0x88 marks the initial entry as bootable.
    c[32] = 0x88;
    c[33] = media;
    Le16(c + 34, segment);
    c[36] = system;
    Le16(c + 38, count);
    // The image's first sector, which ComputeLayout puts just below FirstFileSector.
    Le32(c + 40, static_cast<uint32_t>(BootImageSector));
    HeaderStream.Write(c, 2048);
}

// Builds the header in HeaderStream in sector order, at the locations ComputeLayout assigned, so
// ComputeLayout must run first. The order is 16 zero sectors of system area, the descriptors, the
// four path tables, the ISO extents (the relocation folder right after the root), the Rock Ridge
// continuation area, the Joliet extents, the boot catalogue and the padding. The boot image's own
// sectors below FirstFileSector are not written here.
bool TImageProject::BuildImageHeader(bool ImageFileOnly, TDEntry* ImportInto) {
    LastImageFileOnly = ImageFileOnly;
    LastImportInto = ImportInto;
    HeaderStream.Clear();
    // Reserving the whole header size up front means the stream need not grow while it is written.
    HeaderStream.Reserve(static_cast<size_t>(FirstFileSector - SessionStart) * 2048);
    for (int i = 0; i < 16; ++i) HeaderStream.Write(ZeroSector, 2048);
    WritePrimaryDescriptor(false);
    if (BootImageEnabled) WriteBootRecord();
    if (JolietFileSystem) WritePrimaryDescriptor(true);
    WriteTerminator();

    // The descriptors, system area included, are copied into a fixed-size snapshot that is 0xFF
    // past what was written; DescriptorSnapshotSize keeps the real byte count even when it exceeds
    // the snapshot.
    DescriptorSnapshot.assign(kDescriptorSnapshotBytes, 0xFF);
    DescriptorSnapshotSize = static_cast<int32_t>(HeaderStream.Size());
    std::memcpy(DescriptorSnapshot.data(), HeaderStream.Memory(),
                std::min(HeaderStream.Size(), kDescriptorSnapshotBytes));

    WritePathTable(false, false);
    WritePathTable(false, true);
    if (JolietFileSystem) {
        WritePathTable(true, false);
        WritePathTable(true, true);
    }
    TDateTime now = Now();
    // Continuation space restarts empty, so it is allocated in the same order that
    // ComputeDirectorySizes used.
    rockSpace_ = rock::TContinuationSpace{};
    rockArea_.assign(RockRidge ? static_cast<size_t>(RockCeSectors) * 2048 : 0, 0);
    for (int32_t i = 0; i < DirCount; ++i) {
        WriteDirectoryExtent(DirTable[i], false, now);
        // The relocation folder's extent directly follows the root's, as its IsoDirOffset says.
        if (i == 0 && relocating_) WriteDirectoryExtent(rrMoved_.get(), false, now);
    }
    // A mismatch between the continuation sectors the encoding used and those the layout reserved
    // is only logged; the header is still built.
    if (rockSpace_.Sectors() != (RockRidge ? RockCeSectors : 0))
        ProjectLog(">>> Rock Ridge: continuation areas differ from the layout", 4);
    // The continuation area follows all ISO extents and precedes the Joliet ones, at RockCeArea;
    // its buffer is released once written.
    if (!rockArea_.empty()) HeaderStream.Write(rockArea_.data(), rockArea_.size());
    rockArea_.clear();
    rockArea_.shrink_to_fit();
    if (JolietFileSystem)
        for (int32_t i = 0; i < DirCount; ++i) WriteDirectoryExtent(DirTable[i], true, now);
    if (BootImageEnabled) WriteBootCatalog();
    // PaddingSectors is zero or negative when the header reaches sector 150 on its own, and then
    // nothing is written.
    for (int64_t i = 0; i < PaddingSectors; ++i) HeaderStream.Write(ZeroSector, 2048);
    ImageSectors = SessionEnd - SessionStart;
    return true;
}

}  // namespace vorlane
