// Reading the directory tree of a recorded session back into the project.
//
// A disc is outside input: every length read from it is checked against the
// record, the sector and the extent before it is used; a directory is entered
// only once per import (a record pointing at itself or at an ancestor is left
// out), nesting is bounded, and so are the sectors one directory extent and
// the whole import may read.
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
#include <vector>

#include "image/iso_fields.h"
#include "image/project.h"
#include "image/sector_reader.h"
#include "platform/text.h"

namespace vorlane {

namespace {

constexpr int32_t kMaxImportDepth = 64;           // directory levels below the root
constexpr uint32_t kMaxDirectorySectors = 65536;  // one directory extent: 128 MiB
constexpr int64_t kMaxImportSectors = int64_t{1}
                                      << 20;  // all directory extents of one import: 2 GiB

constexpr const char* kImportSession = "Импорт сессии # {}";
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

// The long name of an identifier: UCS-2 big-endian for Joliet, bytes as they
// are otherwise; the text ends at the first ";" (version) or NUL (padding).
std::string IdentifierName(const std::string& raw, bool joliet) {
    std::string name = joliet ? Ucs2BEToUtf8(raw) : raw;
    size_t cut = name.find_first_of(std::string(";\0", 2));
    if (cut != std::string::npos) name.resize(cut);
    return name;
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

struct DepthGuard {
    int32_t& depth;
    explicit DepthGuard(int32_t& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};

}  // namespace

bool TImageProject::ImportSession(SectorReader& Disc, uint8_t SessionNumber, TDEntry* Into) {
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
    uint8_t sector[2048];
    for (int pass = 0; pass < 2; ++pass) {
        const bool joliet = pass == 0;
        for (uint64_t s = uint64_t{start} + 16; s <= uint64_t{start} + 36 && s <= UINT32_MAX; ++s) {
            std::memset(sector, 0, sizeof sector);
            if (!Disc.ReadSectors(static_cast<uint32_t>(s), 1, sector)) continue;
            if (IsDescriptor(sector, 255)) break;
            if (joliet ? !IsJolietDescriptor(sector) : !IsDescriptor(sector, 1)) continue;
            uint32_t lba = iso::GetLe32(sector + 158), size = iso::GetLe32(sector + 166);
            importDepth_ = 0;
            if (joliet)
                ImportJolietDirectory(Disc, lba, size, Into);
            else
                ImportIsoDirectory(Disc, lba, size, Into);
            return true;
        }
    }
    ProjectLog(">>> " + fmt::format(kIsoNotFound, number), 4);
    return false;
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
    if (importDepth_ == 0) {
        // A new import: forget the extents of the previous one.
        importVisited_.clear();
        importSectorsLeft_ = kMaxImportSectors;
    }
    DepthGuard depth(importDepth_);
    importVisited_.insert(Lba);

    uint64_t sectors = static_cast<uint64_t>(BytesToSectors(Size));
    if (sectors > kMaxDirectorySectors) {
        ProjectLog(fmt::format(kDirTooLarge, Lba, Size), 4);
        sectors = kMaxDirectorySectors;
    }
    std::vector<uint8_t> buffer(2048);
    uint8_t* buf = buffer.data();
    bool result = false;
    ExtentChain chain;

    auto addFile = [&](const std::string& name, TSearchRec& rec, uint32_t location, uint64_t size) {
        if (location == 0 && size > 0) {
            // Would be taken for a file still to be written, without a source.
            ProjectLog(fmt::format(kNoData, name), 4);
            return;
        }
        SetSize(rec, size);
        AddFile(Into, rec, "", location);
    };
    auto endChain = [&]() {
        if (!chain.active) return;
        // The chain ended without its last record.
        ProjectLog(fmt::format(kBadExtents, chain.rec.Name), 4);
        chain = ExtentChain{};
    };

    for (uint64_t i = 0; i < sectors; ++i) {
        if (importSectorsLeft_ <= 0) {
            if (importSectorsLeft_ == 0) ProjectLog(kTooMuch, 4);
            importSectorsLeft_ = -1;
            break;
        }
        --importSectorsLeft_;
        const uint64_t lba = uint64_t{Lba} + i;
        if (lba > UINT32_MAX) break;
        std::memset(buf, 0, 2048);
        if (!Disc.ReadSectors(static_cast<uint32_t>(lba), 1, buf)) {
            if (i == 0) return false;
            break;
        }
        // Bytes of the extent within this sector.
        const uint64_t rest = uint64_t{Size} - std::min<uint64_t>(Size, i * 2048);
        const size_t limit =
            (i + 1 == sectors && rest > 0 && rest < 2048) ? static_cast<size_t>(rest) : 2048;

        size_t pos = 0;
        if (Joliet && i == 0) {
            // Skip the "." and ".." records.
            pos = buf[0];
            if (pos < limit) pos += buf[pos];
        }
        while (pos + 33 < limit) {
            const uint8_t* r = buf + pos;
            if (!Joliet && r[0] == 0 && r[1] == 0 && r[2] == 0 && r[3] == 0 && r[5] == 0x55 &&
                r[6] == 0x58 && r[7] == 0x41) {
                // A CD-ROM XA system-use block where a record should start.
                pos += 14;
                result = true;
                continue;
            }
            const size_t len = r[0];
            if (len == 0) break;  // the rest of the sector is padding
            if (len < 34 || pos + len > limit) {
                ProjectLog(fmt::format(kBadRecord, lba), 4);
                break;
            }
            pos += len;
            result = true;
            const size_t idLen = r[32];
            if (33 + idLen > len) {
                ProjectLog(fmt::format(kBadRecord, lba), 4);
                continue;
            }
            const std::string raw(reinterpret_cast<const char*>(r + 33), idLen);
            if (idLen == 1 && (raw[0] == 0 || raw[0] == 1)) continue;  // "." and ".."
            if (idLen >= (Joliet ? 215u : 240u)) {
                ProjectLog(std::string(kNameTooLong) + "\n\r" + IdentifierName(raw, Joliet), 4);
                continue;
            }

            const uint32_t location = iso::GetLe32(r + 2);
            const uint32_t size = iso::GetLe32(r + 10);
            const uint8_t flags = r[25];
            const bool directory = (flags & 2) != 0;
            const bool moreExtents = !directory && (flags & 0x80) != 0;

            if (chain.active && (directory || raw != chain.raw)) endChain();

            TSearchRec rec;
            rec.Name = IdentifierName(raw, Joliet);
            MakeShortName(rec.Name, rec);
            rec.Time = RecordFileDate(r + 18);
            rec.Attr = ((flags & 1) ? faHidden : 0) | (directory ? faDirectory : 0);
            SetSize(rec, size);

            if (directory) {
                if (rec.Name.empty()) {
                    // An empty name would stand for the parent directory itself.
                    ProjectLog(fmt::format(kBadRecord, lba), 4);
                } else if (importVisited_.count(location)) {
                    ProjectLog(fmt::format(kLoop, rec.Name), 4);
                } else if (importDepth_ > kMaxImportDepth) {
                    ProjectLog(fmt::format(kTooDeep, kMaxImportDepth, rec.Name), 4);
                } else if (TDEntry* d = AddDirectoryEntry(Into, rec)) {
                    ImportDirectory(Disc, location, size, d, Joliet);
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
                    ProjectLog(fmt::format(kBadExtents, chain.rec.Name), 4);
                chain = ExtentChain{};
                continue;
            }
            addFile(rec.Name, rec, location, size);
        }
    }
    endChain();
    return result;
}

}  // namespace vorlane
