// Reading the directory tree of a recorded session back into the project.
//
// A disc is outside input: every length read from it is checked against the
// record, the sector and the extent before it is used; a directory is entered
// only once per import (a record pointing at itself or at an ancestor is left
// out), and so are the sectors one directory extent and the whole import may
// read. The walk keeps its own list of directories still to read instead of
// recursing, so nesting costs no stack; its depth bound follows from the
// longest path Linux can name (4096 bytes: 2048 levels of one-letter names),
// so that no tree a writer can produce from local files is cut.
//
// Whatever the disc lists but the import leaves out is a gap (ImportGaps):
// appending must not record such a tree as the disc's contents. Names that no
// session can hold (empty, ".", "..", "/", "\\" or NUL inside) are not gaps:
// they are logged and left out, and never take another entry's place.
//
// Files of 4 GiB or more are recorded as several directory records of the same
// name, all but the last flagged "more extents follow", with contiguous
// extents. Such a chain becomes one project entry with the total size and the
// first extent's location, so that extraction and a later session (which
// writes the chain anew from that location) keep the file whole. A chain whose
// extents are not contiguous whole sectors cannot be represented by one
// location: it is logged and left out.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>
#include <vector>

#include "image/extraction.h"
#include "image/iso_fields.h"
#include "image/link_stand_ins.h"
#include "image/project.h"
#include "image/rock_ridge_reader.h"
#include "image/sector_reader.h"
#include "platform/text.h"

namespace vorlane {

namespace {

constexpr int32_t kMaxImportDepth = 2048;         // directory levels below the root
constexpr uint32_t kMaxDirectorySectors = 65536;  // one directory extent: 128 MiB
constexpr int64_t kMaxImportSectors = int64_t{1}
                                      << 20;  // all directory extents of one import: 2 GiB

constexpr const char* kImportSession = "Импорт сессии # {}";
constexpr const char* kIncompleteFiles =
    "Запись сессии # {} была прервана: файлов, записанных не полностью: {}";
constexpr const char* kImportError = "Ошибка импорта сессии";
constexpr const char* kIsoNotFound = "Ошибка импорта сессии {} (ISO не найден)";
constexpr const char* kNameTooLong =
    "Ошибка импорта сессии. Длинна имени файла превышает 120 символов";
constexpr const char* kBadRecord =
    "Ошибка импорта сессии. Поврежденная запись каталога в секторе {}";
constexpr const char* kLoop =
    "Ошибка импорта сессии. Каталог \"{}\" ссылается на уже прочитанный каталог";
constexpr const char* kTooDeep =
    "Ошибка импорта сессии. Вложенность каталогов больше {}: \"{}\" пропущен";
constexpr const char* kDirTooLarge =
    "Ошибка импорта сессии. Каталог в секторе {} слишком велик ({} байт)";
constexpr const char* kTooMuch =
    "Ошибка импорта сессии. Слишком большой объем каталогов, остаток пропущен";
constexpr const char* kBadExtents = "Ошибка импорта сессии. Части файла \"{}\" записаны с ошибкой";
constexpr const char* kNoData = "Ошибка импорта сессии. У файла \"{}\" нет адреса данных";
constexpr const char* kUnreadable =
    "Ошибка импорта сессии. Не удается прочитать каталог \"{}\" (сектор {})";
constexpr const char* kUnusableName =
    "Импорт сессии. Запись с недопустимым именем \"{}\" в каталоге \"{}\" пропущена";
constexpr const char* kRepeatedName =
    "Ошибка импорта сессии. Имя \"{}\" повторяется в каталоге \"{}\", запись пропущена";
constexpr const char* kNotAdded = "Ошибка импорта сессии. \"{}\" не добавлен в проект";
constexpr const char* kBadRockRidge =
    "Ошибка импорта сессии. Поля Rock Ridge записи \"{}\" в секторе {} повреждены: {}";

// The first sector of a directory extent at `lba`: its "." record (pointing
// at the extent itself) and then the ".." record, both directories, each
// record within the sector's bytes of the extent.
bool StartsDirectory(const uint8_t* s, size_t limit, uint32_t lba) {
    auto selfOrParent = [&](size_t at, uint8_t id) {
        if (at + 34 > limit) return false;
        const uint8_t* r = s + at;
        return r[0] >= 34 && at + r[0] <= limit && r[32] == 1 && r[33] == id && (r[25] & 2);
    };
    if (!selfOrParent(0, 0) || iso::GetLe32(s + 2) != lba) return false;
    return selfOrParent(s[0], 1);
}

bool IsDescriptor(const uint8_t* s, uint8_t type) {
    return s[0] == type && std::memcmp(s + 1, "CD001", 5) == 0;
}

// A supplementary descriptor carries UCS-2 names when its escape sequence says so.
bool IsJolietDescriptor(const uint8_t* s) {
    return IsDescriptor(s, 2) && s[88] == 0x25 && s[89] == 0x2F &&
           (s[90] == 0x40 || s[90] == 0x43 || s[90] == 0x45);
}

// The record's recording date as a DOS date and time; a part that cannot be
// encoded counts as zero.
int32_t RecordFileDate(const uint8_t* d) {
    int year = d[0] + 1900, month = d[1], day = d[2], hour = d[3], minute = d[4], second = d[5];
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    bool dateOk = year >= 1980 && year <= 2107 && month >= 1 && month <= 12 && day >= 1 &&
                  day <= mdays[month - 1] && !(month == 2 && day == 29 && !leap);
    bool timeOk = hour < 24 && minute < 60 && second < 60;
    uint32_t date = dateOk ? static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day) : 0;
    uint32_t time = timeOk ? static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2)) : 0;
    return static_cast<int32_t>((date << 16) | time);
}

// The identifier as text: UCS-2 big-endian for Joliet, bytes as they are
// otherwise. Only for messages: the name itself comes from ImportName.
std::string IdentifierText(const std::string& raw, bool joliet) {
    return PrintableText(joliet ? Ucs2BEToUtf8(raw) : raw);
}

// The long name of an identifier, cut at its first ";" (version). False when
// the name cannot stand in a session: NUL, "/" or "\" inside (the project
// separates its paths with "\"), empty, "." or "..". A file name with a single
// dot at its end and none before it gets that dot dropped: it is the one the
// dot rule adds to names without an extension, and adding the file puts it
// back, so the name is recorded again exactly as before.
bool ImportName(const std::string& raw, bool joliet, bool directory, std::string& name) {
    name = joliet ? Ucs2BEToUtf8(raw) : raw;
    size_t cut = name.find(';');
    if (cut != std::string::npos) name.resize(cut);
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return false;
    if (!directory && name.size() > 1 && name.back() == '.' && name.find('.') == name.size() - 1)
        name.pop_back();
    return true;
}

std::string ChildDiscPath(const std::string& parent, const std::string& name) {
    return parent == "/" ? "/" + name : parent + "/" + name;
}

void SetSize(TSearchRec& rec, uint64_t size) {
    rec.FindData.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    rec.FindData.nFileSizeLow = static_cast<uint32_t>(size);
    rec.Size = static_cast<int32_t>(rec.FindData.nFileSizeLow);
}

// The records of one file that is split into several extents, gathered until
// its last record.
struct ExtentChain {
    bool active = false;
    bool sound = true;
    std::string raw;  // identifier bytes, the same on every record
    TSearchRec rec;
    uint32_t first = 0;
    uint64_t total = 0;
    uint64_t next = 0;  // where the following extent must start

    void Add(uint32_t location, uint32_t size, bool last) {
        if ((!last && size % 2048 != 0) || location != next) sound = false;
        total += size;
        next = static_cast<uint64_t>(location) + size / 2048;
    }
};

// The disc as the Rock Ridge parser sees it: its continuation areas come out
// of the import's sector budget.
class BudgetReader : public SectorReader {
  public:
    BudgetReader(SectorReader& disc, int64_t& left) : disc_(disc), left_(left) {}
    int SessionCount() override { return disc_.SessionCount(); }
    bool TrackStart(int track, uint32_t& lba) override { return disc_.TrackStart(track, lba); }
    bool ReadSectors(uint32_t lba, uint32_t count, uint8_t* buffer) override {
        if (left_ < static_cast<int64_t>(count)) return false;
        left_ -= count;
        return disc_.ReadSectors(lba, count, buffer);
    }

  private:
    SectorReader& disc_;
    int64_t& left_;
};

// A directory extent still to be read, and where its entries go.
struct PendingDirectory {
    uint32_t lba = 0;
    uint32_t size = 0;
    TDEntry* into = nullptr;
    int32_t depth = 0;     // levels below the directory the walk started at
    std::string discPath;  // for messages, "/"-separated
};

// One import's walk over a tree of directory extents.
class ImportWalk {
  public:
    using Log = std::function<void(const std::string&, uint8_t)>;
    ImportWalk(TImageProject& project, SectorReader& disc, bool joliet, Log log, bool rock = false,
               uint8_t skip = 0)
        : project_(project),
          disc_(disc),
          joliet_(joliet),
          rock_(rock && !joliet),
          skip_(skip),
          log_(std::move(log)) {}

    bool Run(uint32_t lba, uint32_t size, TDEntry* into) {
        project_.ImportGaps.clear();
        visited_.insert(lba);
        std::vector<PendingDirectory> pending{{lba, size, into, 0, "/"}};
        bool result = false, first = true;
        while (!pending.empty()) {
            PendingDirectory dir = std::move(pending.back());
            pending.pop_back();
            std::vector<PendingDirectory> children;
            const bool read = Directory(dir, children);
            if (first) result = read;
            first = false;
            // Last in, first out: the children are read in record order.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                pending.push_back(std::move(*it));
        }
        return result;
    }

  private:
    TImageProject& project_;
    SectorReader& disc_;
    const bool joliet_;
    const bool rock_;  // the ISO 9660 tree carries Rock Ridge fields
    const uint8_t skip_;
    const Log log_;
    std::unordered_set<uint32_t> visited_;  // directory extents entered or queued
    std::vector<uint8_t> ahead_;            // directory sectors read ahead
    uint64_t aheadFirst_ = 0, aheadCount_ = 0;
    int64_t sectorsLeft_ = kMaxImportSectors;

    // With Rock Ridge, a name that meets another one in letter case only (or
    // is too long for Joliet) gets distinct ISO 9660 and Joliet names, its
    // exact one staying in the Rock Ridge fields. False when the name is
    // taken by an entry of the same exact name.
    bool Distinct(TDEntry* into, TSearchRec& rec) {
        const TFEntry* other = project_.FindClash(into, rec);
        const bool folder = (rec.Attr & faDirectory) != 0;
        const bool tooLong = Utf16Length(rec.Name) > (folder ? 110u : 107u);
        if (other && (!rock_ || ShownName(*other) == rec.Name)) return false;
        if (rock_ && (other || tooLong)) project_.MakeDistinct(into, rec);
        return true;
    }
    // The extent of a folder that a CL field points at, from its "." record.
    bool ChildFolder(uint32_t at, uint32_t& location, uint32_t& size) {
        std::vector<uint8_t> s(2048);
        BudgetReader budget(disc_, sectorsLeft_);
        if (!budget.ReadSectors(at, 1, s.data()) || s[0] < 34 || s[32] != 1 || s[33] != 0)
            return false;
        location = at;
        size = iso::GetLe32(s.data() + 10);
        return true;
    }

    // Reads the directory sector at lba into out; left counts the sectors of
    // the extent from there on. The extent is read ahead in runs as long as
    // the disc reader takes (a run that fails is read sector by sector).
    bool ReadDirectorySector(uint64_t lba, uint64_t left, uint8_t* out) {
        if (lba >= aheadFirst_ && lba < aheadFirst_ + aheadCount_) {
            std::memcpy(out, ahead_.data() + (lba - aheadFirst_) * 2048, 2048);
            return true;
        }
        aheadCount_ = 0;
        const uint64_t run =
            std::min<uint64_t>({left, std::clamp<uint32_t>(disc_.RunSectors(), 1, 512),
                                static_cast<uint64_t>(std::max<int64_t>(sectorsLeft_, 0)) + 1,
                                uint64_t{UINT32_MAX} - lba + 1});
        if (run > 1) {
            ahead_.resize(run * 2048);
            if (disc_.ReadSectors(static_cast<uint32_t>(lba), static_cast<uint32_t>(run),
                                  ahead_.data())) {
                aheadFirst_ = lba;
                aheadCount_ = run;
                std::memcpy(out, ahead_.data(), 2048);
                return true;
            }
        }
        return disc_.ReadSectors(static_cast<uint32_t>(lba), 1, out);
    }

    void Gap(const std::string& message) {
        log_(message, 4);
        project_.ImportGaps.push_back(message);
    }

    // Reads one directory extent into its project directory; the
    // subdirectories found are added to children. False when its first sector
    // cannot be read.
    bool Directory(const PendingDirectory& dir, std::vector<PendingDirectory>& children) {
        uint64_t sectors = static_cast<uint64_t>(BytesToSectors(dir.size));
        if (sectors > kMaxDirectorySectors) {
            Gap(fmt::format(kDirTooLarge, dir.lba, dir.size));
            sectors = kMaxDirectorySectors;
        }
        std::vector<uint8_t> buffer(2048);
        uint8_t* buf = buffer.data();
        bool result = false;
        rock::TReadRecord rock;
        ExtentChain chain;
        TDEntry* into = dir.into;

        auto addFile = [&](const std::string& name, TSearchRec& rec, uint32_t location,
                           uint64_t size) {
            const std::string path = PrintableText(ChildDiscPath(dir.discPath, name));
            if (location == 0 && size > 0) {
                // Would be taken for a file still to be written, without a source.
                Gap(fmt::format(kNoData, PrintableText(name)));
                return;
            }
            // An imported entry never replaces another one of the same name.
            if (!Distinct(into, rec)) {
                Gap(fmt::format(kRepeatedName, PrintableText(name), PrintableText(dir.discPath)));
                return;
            }
            SetSize(rec, size);
            const bool link = rock.Info.Present && rock.Info.IsLink();
            if (project_.AddFile(into, rec, "", link ? 0 : location) != 1) {
                Gap(fmt::format(kNotAdded, path));
                return;
            }
            if (TFEntry* e = project_.FindClash(into, rec); e && rock_) {
                e->Rock = rock.Info;
                if (link) e->NameSpaces = TFEntry::kInIso;  // see AddImportedStandIns
            }
        };
        auto endChain = [&]() {
            if (!chain.active) return;
            // The chain ended without its last record.
            Gap(fmt::format(kBadExtents, PrintableText(chain.rec.Name)));
            chain = ExtentChain{};
        };

        for (uint64_t i = 0; i < sectors; ++i) {
            if (sectorsLeft_ <= 0) {
                if (sectorsLeft_ == 0) Gap(kTooMuch);
                sectorsLeft_ = -1;
                break;
            }
            --sectorsLeft_;
            const uint64_t lba = uint64_t{dir.lba} + i;
            if (lba > UINT32_MAX) break;
            std::memset(buf, 0, 2048);
            if (!ReadDirectorySector(lba, sectors - i, buf)) {
                Gap(fmt::format(kUnreadable, PrintableText(dir.discPath), lba));
                if (i == 0) return false;
                break;
            }
            // Bytes of the extent within this sector.
            const uint64_t rest = uint64_t{dir.size} - std::min<uint64_t>(dir.size, i * 2048);
            const size_t limit =
                (i + 1 == sectors && rest > 0 && rest < 2048) ? static_cast<size_t>(rest) : 2048;
            // A sector the drive "read" without moving its data, or a stale
            // one, is no directory: every extent starts with its own "." record
            // and its parent's "..".
            if (i == 0 && !StartsDirectory(buf, limit, dir.lba)) {
                Gap(fmt::format(kUnreadable, PrintableText(dir.discPath), lba));
                return false;
            }

            size_t pos = 0;
            if (joliet_ && i == 0) {
                // Skip the "." and ".." records.
                pos = buf[0];
                if (pos < limit) pos += buf[pos];
            }
            while (pos + 33 < limit) {
                const uint8_t* r = buf + pos;
                if (!joliet_ && r[0] == 0 && r[1] == 0 && r[2] == 0 && r[3] == 0 && r[5] == 0x55 &&
                    r[6] == 0x58 && r[7] == 0x41) {
                    // A CD-ROM XA system-use block where a record should start.
                    pos += 14;
                    result = true;
                    continue;
                }
                const size_t len = r[0];
                if (len == 0) break;  // the rest of the sector is padding
                if (len < 34 || pos + len > limit) {
                    Gap(fmt::format(kBadRecord, lba));
                    break;
                }
                pos += len;
                result = true;
                const size_t idLen = r[32];
                if (33 + idLen > len) {
                    Gap(fmt::format(kBadRecord, lba));
                    continue;
                }
                const std::string raw(reinterpret_cast<const char*>(r + 33), idLen);
                if (idLen == 1 && (raw[0] == 0 || raw[0] == 1)) continue;  // "." and ".."
                if (idLen >= (joliet_ ? 215u : 240u)) {
                    Gap(std::string(kNameTooLong) + "\n\r" + IdentifierText(raw, joliet_));
                    continue;
                }

                uint32_t location = iso::GetLe32(r + 2);
                uint32_t size = iso::GetLe32(r + 10);
                const uint8_t flags = r[25];
                bool directory = (flags & 2) != 0;
                const bool moreExtents = !directory && (flags & 0x80) != 0;

                if (chain.active && (directory || raw != chain.raw)) endChain();

                rock = rock::TReadRecord{};
                if (rock_) {
                    const size_t at = 33 + idLen + (idLen % 2 == 0 ? 1 : 0) + skip_;
                    BudgetReader budget(disc_, sectorsLeft_);
                    rock = rock::ReadRecord(r + std::min(at, len), len - std::min(at, len), budget);
                    if (!rock.Problem.empty()) {
                        Gap(fmt::format(kBadRockRidge, IdentifierText(raw, false), lba,
                                        rock.Problem));
                        continue;
                    }
                    if (rock.Relocated) continue;  // listed where its CL entry is
                }
                TSearchRec rec;
                if (rock.HasName) {
                    rec.Name = rock.Info.Name;
                    if (rec.Name.find('\\') != std::string::npos) {
                        log_(fmt::format(kUnusableName, PrintableText(rec.Name),
                                         PrintableText(dir.discPath)),
                             4);
                        continue;
                    }
                } else if (!ImportName(raw, joliet_, directory, rec.Name)) {
                    log_(fmt::format(kUnusableName, IdentifierText(raw, joliet_),
                                     PrintableText(dir.discPath)),
                         4);
                    continue;
                }
                if (rock.ChildLink && !ChildFolder(rock.ChildLocation, location, size)) {
                    Gap(fmt::format(kBadRecord, lba));
                    continue;
                }
                if (rock.ChildLink) directory = true;
                MakeShortName(rec.Name, rec);
                rec.Time = RecordFileDate(r + 18);
                rec.Attr = ((flags & 1) ? faHidden : 0) | (directory ? faDirectory : 0);
                SetSize(rec, size);

                // The relocation folder: its folders are listed where their CL
                // records are.
                if (rock_ && directory && dir.depth == 0 && (flags & 1) && rec.Name == "rr_moved")
                    continue;
                if (directory) {
                    const std::string path = ChildDiscPath(dir.discPath, rec.Name);
                    if (visited_.count(location)) {
                        Gap(fmt::format(kLoop, PrintableText(rec.Name)));
                    } else if (dir.depth >= kMaxImportDepth) {
                        Gap(fmt::format(kTooDeep, kMaxImportDepth, PrintableText(path)));
                    } else if (!Distinct(into, rec)) {
                        Gap(fmt::format(kRepeatedName, PrintableText(rec.Name),
                                        PrintableText(dir.discPath)));
                    } else if (TDEntry* d = project_.AddDirectoryEntry(into, rec)) {
                        if (rock_ && d->Self) d->Self->Rock = rock.Info;
                        visited_.insert(location);
                        children.push_back({location, size, d, dir.depth + 1, path});
                    } else {
                        Gap(fmt::format(kNotAdded, PrintableText(path)));
                    }
                    continue;
                }
                if (moreExtents) {
                    if (!chain.active) {
                        chain.active = true;
                        chain.raw = raw;
                        chain.rec = rec;
                        chain.first = location;
                        chain.next = location;
                    }
                    chain.Add(location, size, false);
                    continue;
                }
                if (chain.active) {
                    // The last record of a split file.
                    if (size > 0) chain.Add(location, size, true);
                    if (chain.sound)
                        addFile(chain.rec.Name, chain.rec, chain.first, chain.total);
                    else
                        Gap(fmt::format(kBadExtents, PrintableText(chain.rec.Name)));
                    chain = ExtentChain{};
                    continue;
                }
                addFile(rec.Name, rec, location, size);
            }
        }
        endChain();
        return result;
    }
};

}  // namespace

namespace {

// Marks the files of an imported tree whose data reaches past `end`.
void MarkIncomplete(TDEntry* dir, uint32_t end, const std::string& prefix,
                    std::vector<std::string>& paths) {
    for (TFEntry* e = dir->FirstEntry; e; e = e->Next) {
        if (!e->OnDisc) continue;
        if (e->IsDirectory()) {
            if (e->Dir) MarkIncomplete(e->Dir, end, prefix + e->LongName + "/", paths);
            continue;
        }
        if (e->IsoSize <= 0) continue;
        const uint64_t last = uint64_t{e->IsoLocation} + BytesToSectors(e->IsoSize);
        if (last <= end || e->Incomplete) continue;
        e->Incomplete = true;
        paths.push_back(prefix + e->LongName);
    }
}

}  // namespace

int32_t TImageProject::LeaveOutIncomplete() {
    int32_t count = 0;
    for (int32_t i = 0; i < FileCount; ++i) {
        TFEntry* e = FileTable[static_cast<size_t>(i)];
        if (!e || !e->Incomplete || e->NameSpaces == 0) continue;
        e->NameSpaces = 0;
        ++count;
    }
    return count;
}

bool TImageProject::ImportSession(SectorReader& Disc, uint8_t SessionNumber, TDEntry* Into) {
    if (!ImportSessionTree(Disc, SessionNumber, Into)) return false;
    int number = SessionNumber;
    const int n = Disc.SessionCount();
    if (number == 255 || number > n) number = n;
    uint32_t end = 0;
    if (Disc.TrackDataEnd(number, end)) {
        MarkIncomplete(Into ? Into : Root, end, "/", ImportIncomplete);
        if (!ImportIncomplete.empty())
            ProjectLog(">>> " + fmt::format(kIncompleteFiles, number, ImportIncomplete.size()), 0);
    }
    return true;
}

bool TImageProject::ImportSessionTree(SectorReader& Disc, uint8_t SessionNumber, TDEntry* Into) {
    ImportGaps.clear();
    ImportIncomplete.clear();
    if (!Into) Into = Root;
    if (!Into) return false;
    int n = Disc.SessionCount();
    if (n <= 0) return false;
    int number = SessionNumber;
    if (number == 255 || number > n) number = n;
    if (number == 0) return false;
    ProjectLog(">>> " + fmt::format(kImportSession, number), 1);

    uint32_t start = 0;
    if (!Disc.TrackStart(number, start)) {
        ProjectLog(">>> " + std::string(kImportError) + " # " + std::to_string(number), 4);
        return false;
    }
    // One scan of the descriptors: the primary tree with Rock Ridge comes
    // first, then the Joliet tree, then the plain primary tree.
    uint8_t sector[2048];
    bool primary = false, joliet = false;
    uint32_t isoLba = 0, isoSize = 0, jolietLba = 0, jolietSize = 0;
    for (uint64_t s = uint64_t{start} + 16;
         s <= uint64_t{start} + 36 && s <= UINT32_MAX && !(primary && joliet); ++s) {
        std::memset(sector, 0, sizeof sector);
        if (!Disc.ReadSectors(static_cast<uint32_t>(s), 1, sector)) continue;
        if (IsDescriptor(sector, 255)) break;
        if (!primary && IsDescriptor(sector, 1)) {
            primary = true;
            isoLba = iso::GetLe32(sector + 158);
            isoSize = iso::GetLe32(sector + 166);
        } else if (!joliet && IsJolietDescriptor(sector)) {
            joliet = true;
            jolietLba = iso::GetLe32(sector + 158);
            jolietSize = iso::GetLe32(sector + 166);
        }
    }
    if (primary && ImportRockRidge(Disc, isoLba, isoSize, Into)) return true;
    // A root directory that cannot be read makes no session: an empty
    // listing would pass for one.
    if (joliet) return ImportJolietDirectory(Disc, jolietLba, jolietSize, Into);
    if (primary) return ImportIsoDirectory(Disc, isoLba, isoSize, Into);
    ProjectLog(">>> " + fmt::format(kIsoNotFound, number), 4);
    return false;
}

namespace {

// The entry of dir whose Rock Ridge name is exactly name (the index ignores
// letter case); stand-ins are not looked at.
TFEntry* ExactEntry(const TDEntry* dir, const std::string& name) {
    for (TFEntry* e = dir->FirstEntry; e; e = e->Next)
        if ((e->NameSpaces & TFEntry::kInIso) && ShownName(*e) == name) return e;
    return nullptr;
}

// What a link recorded in dir with the given target leads to within the
// imported tree below top: a folder (folder set) or a file (file set). False
// when it leads outside that tree, to nothing, or through too many links.
bool ResolveLink(const TDEntry* top, TDEntry* dir, const std::string& target, int depth,
                 TDEntry*& folder, TFEntry*& file) {
    folder = nullptr;
    file = nullptr;
    if (depth > 16 || target.empty() || target[0] == '/') return false;  // the disc has no "/"
    TDEntry* at = dir;
    size_t pos = 0;
    while (pos <= target.size()) {
        size_t slash = target.find('/', pos);
        if (slash == std::string::npos) slash = target.size();
        const std::string part = target.substr(pos, slash - pos);
        const bool last = target.find_first_not_of('/', slash) == std::string::npos;
        pos = slash + 1;
        if (part.empty() || part == ".") {
            if (last) break;
            continue;
        }
        if (part == "..") {
            if (at == top || !at->Parent || at->Parent == at) return false;
            at = at->Parent;
            if (last) break;
            continue;
        }
        TFEntry* e = ExactEntry(at, part);
        if (!e) return false;
        TDEntry* nextFolder = nullptr;
        if (e->Rock.IsLink()) {
            TFEntry* f = nullptr;
            if (!ResolveLink(top, at, e->Rock.LinkTarget, depth + 1, nextFolder, f)) return false;
            if (f) {
                if (!last) return false;
                file = f;
                return true;
            }
        } else if (e->IsDirectory()) {
            nextFolder = e->Dir;
        } else {
            if (!last) return false;
            file = e;
            return true;
        }
        if (!nextFolder) return false;
        at = nextFolder;
        if (last) break;
    }
    folder = at;
    return true;
}

}  // namespace

void TImageProject::AddImportedStandIns(TDEntry* Top) {
    if (!Top) return;
    // The imported links (those without a source), found before any stand-in is added.
    std::vector<std::pair<TDEntry*, TFEntry*>> links;
    std::vector<TDEntry*> pending{Top};
    std::unordered_set<const TDEntry*> seen{Top};
    while (!pending.empty()) {
        TDEntry* d = pending.back();
        pending.pop_back();
        for (TFEntry* e = d->FirstEntry; e; e = e->Next) {
            if (!(e->NameSpaces & TFEntry::kInIso)) continue;
            if (e->IsDirectory() && e->Dir && seen.insert(e->Dir).second) pending.push_back(e->Dir);
            if (e->Rock.IsLink() && e->FullPath.empty() && !e->IsDirectory())
                links.emplace_back(d, e);
        }
    }
    for (const auto& [dir, link] : links) {
        TDEntry* folder = nullptr;
        TFEntry* file = nullptr;
        if (!ResolveLink(Top, dir, link->Rock.LinkTarget, 0, folder, file)) continue;
        TSearchRec target;
        if (folder) {
            // As on the first recording: no stand-in that would make the Joliet tree a loop.
            if (!TLinkStandIns::Reaches(folder, dir)) AddStandIn(dir, link, target, "", folder);
            continue;
        }
        if (!file->OnDisc) continue;
        target.Attr = file->Attr & ~faDirectory;
        SetSize(target, static_cast<uint64_t>(std::max<int64_t>(file->IsoSize, 0)));
        if (TFEntry* e = AddStandIn(dir, link, target, "", nullptr)) {
            e->OnDisc = true;
            e->IsoLocation = e->JolietLocation = file->IsoLocation;
            e->IsoSize = e->JolietSize = file->IsoSize;
        }
    }
}

bool TImageProject::ImportRockRidge(SectorReader& Disc, uint32_t Lba, uint32_t Size,
                                    TDEntry* Into) {
    uint8_t root[2048];
    uint8_t skip = 0;
    // The root's "." record: SP first in its system use area.
    if (!Disc.ReadSectors(Lba, 1, root) || root[0] < 34 || root[32] != 1) return false;
    if (!rock::VolumeHasRockRidge(root + 34, root[0] - 34u, Disc, skip)) return false;
    ImportWalk walk(
        *this, Disc, false,
        [this](const std::string& message, uint8_t type) { ProjectLog(message, type); }, true,
        skip);
    walk.Run(Lba, Size, Into);
    return true;
}

bool TImageProject::ImportJolietDirectory(SectorReader& Disc, uint32_t Lba, uint32_t Size,
                                          TDEntry* Into) {
    return ImportDirectory(Disc, Lba, Size, Into, true);
}

bool TImageProject::ImportIsoDirectory(SectorReader& Disc, uint32_t Lba, uint32_t Size,
                                       TDEntry* Into) {
    return ImportDirectory(Disc, Lba, Size, Into, false);
}

bool TImageProject::ImportDirectory(SectorReader& Disc, uint32_t Lba, uint32_t Size, TDEntry* Into,
                                    bool Joliet) {
    if (!Into) return false;
    ImportWalk walk(*this, Disc, Joliet, [this](const std::string& message, uint8_t type) {
        ProjectLog(message, type);
    });
    return walk.Run(Lba, Size, Into);
}

}  // namespace vorlane
