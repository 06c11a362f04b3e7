// In-memory discs for the session import and extraction tests: a sector
// reader over a byte vector, sessions recorded with our own image writer,
// hand-made directory records, scratch folders.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image/iso_fields.h"
#include "image/project.h"
#include "image/sector_reader.h"
#include "platform/datetime.h"
#include "platform/search.h"
#include "platform/text.h"

namespace vorlane::test {

namespace fs = std::filesystem;

// A disc held in memory, sector by sector (sparse: sectors never written
// read as zeros up to the end of the recorded area): one data track per session.
class MemoryDisc : public SectorReader {
  public:
    std::map<uint32_t, std::vector<uint8_t>> sectors;
    uint64_t end = 0;                // sectors from here on cannot be read
    std::vector<uint32_t> sessions;  // start sector of each session
    std::set<uint32_t> unreadable;
    bool trackInfoFails = false;
    std::vector<std::pair<uint32_t, uint32_t>> reads;  // (lba, count) of every read

    int SessionCount() override { return static_cast<int>(sessions.size()); }
    bool TrackStart(int track, uint32_t& lba) override {
        if (trackInfoFails || track < 1 || track > SessionCount()) return false;
        lba = sessions[track - 1];
        return true;
    }
    bool ReadSectors(uint32_t lba, uint32_t count, uint8_t* buffer) override {
        reads.emplace_back(lba, count);
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t s = uint64_t{lba} + i;
            if (s >= end || unreadable.count(static_cast<uint32_t>(s))) return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            auto it = sectors.find(lba + i);
            if (it == sectors.end())
                std::memset(buffer + size_t{i} * 2048, 0, 2048);
            else
                std::memcpy(buffer + size_t{i} * 2048, it->second.data(), 2048);
        }
        return true;
    }
    uint8_t* Sector(uint32_t lba) {
        auto& s = sectors[lba];
        if (s.empty()) s.assign(2048, 0);
        end = std::max<uint64_t>(end, uint64_t{lba} + 1);
        return s.data();
    }
    void Put(uint64_t lba, const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t off = 0; off < n; off += 2048, ++lba)
            std::memcpy(Sector(static_cast<uint32_t>(lba)), p + off,
                        std::min<size_t>(2048, n - off));
    }
};

// A project whose volume starts where the test says, and that keeps its log.
class SessionProject : public TImageProject {
  public:
    int32_t NextStart = 0;
    std::vector<std::pair<std::string, int>> log;

    bool Logged(const std::string& part, int type) const {
        for (auto& [m, t] : log)
            if (t == type && m.find(part) != std::string::npos) return true;
        return false;
    }

  protected:
    void ProjectLog(const std::string& m, uint8_t t) override { log.emplace_back(m, t); }
    void LayoutDriveStep() override { SessionStart = NextStart; }
};

inline std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// A scratch folder removed with its contents at the end of the test.
class Scratch {
  public:
    Scratch() {
        static int counter = 0;
        path_ = fs::temp_directory_path() /
                ("vl-import-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Scratch() { fs::remove_all(path_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / fs::path(name); }

  private:
    fs::path path_;
};

// Adds a local file to the project as a listing would give it.
inline TFEntry* AddLocalFile(TImageProject& p, TDEntry* dir, const fs::path& file) {
    TSearchRec rec;
    EXPECT_TRUE(SearchRecForPath(file, rec)) << file;
    if (p.AddFile(dir, rec, file.string(), 0) != 1) return nullptr;
    std::string name = rec.Name.find('.') == std::string::npos ? rec.Name + "." : rec.Name;
    return p.FindFile(dir, name);
}

// Lays the project out as a session starting at `start` and records it onto
// the disc: the encoded structures, then every new file's data.
inline void RecordSession(SessionProject& p, MemoryDisc& disc, int32_t start) {
    p.NextStart = start;
    p.PrepareImage(false, nullptr);
    ASSERT_EQ(p.SessionStart, start);
    ASSERT_EQ(p.HeaderStream.Size(), static_cast<size_t>(p.FirstFileSector - start) * 2048);
    disc.Put(static_cast<uint64_t>(start), p.HeaderStream.Memory(), p.HeaderStream.Size());
    for (int32_t i = 0; i < p.FileCount; ++i) {
        const TFEntry* e = p.FileTable[i];
        if (e->IsDirectory() || e->OnDisc || e->IsoSize == 0 || e->FullPath.empty()) continue;
        std::string data = ReadFile(e->FullPath);
        ASSERT_EQ(static_cast<int64_t>(data.size()), e->IsoSize) << e->FullPath;
        disc.Put(uint64_t{static_cast<uint32_t>(p.FirstFileSector)} + e->IsoLocation, data.data(),
                 data.size());
    }
    disc.sessions.push_back(static_cast<uint32_t>(start));
    // The recorded area reaches the end of the session.
    disc.end = std::max<uint64_t>(disc.end, static_cast<uint64_t>(p.SessionEnd));
}

// ---- Hand-made structures ----

// One directory record.
inline std::string Record(const std::string& id, uint32_t location, uint32_t size, uint8_t flags,
                          const uint8_t date[7] = nullptr) {
    size_t n = id.size();
    size_t len = 33 + n + (n % 2 == 0 ? 1 : 0);
    std::string r(len, '\0');
    auto* p = reinterpret_cast<uint8_t*>(r.data());
    p[0] = static_cast<uint8_t>(len);
    iso::Both32(p + 2, location);
    iso::Both32(p + 10, size);
    static const uint8_t kDate[7] = {120, 5, 17, 10, 30, 0, 0};
    std::memcpy(p + 18, date ? date : kDate, 7);
    p[25] = flags;
    iso::Both16(p + 28, 1);
    p[32] = static_cast<uint8_t>(n);
    std::memcpy(p + 33, id.data(), n);
    return r;
}

inline std::string J(const std::string& utf8) {
    return Utf8ToUcs2BE(utf8);
}

// A directory extent of one sector: ".", ".." and the given records.
inline void PutDirectory(MemoryDisc& disc, uint32_t lba, uint32_t parent,
                         const std::vector<std::string>& records) {
    std::string s =
        Record(std::string(1, '\0'), lba, 2048, 2) + Record(std::string(1, '\1'), parent, 2048, 2);
    for (auto& r : records) s += r;
    ASSERT_LE(s.size(), 2048u);
    s.resize(2048, '\0');
    disc.Put(lba, s.data(), s.size());
}

// Volume descriptors at start + 16: primary (ISO root), optionally Joliet, terminator.
inline void PutDescriptors(MemoryDisc& disc, uint32_t start, uint32_t isoRoot, uint32_t jolietRoot,
                           uint32_t rootSize = 2048) {
    uint32_t s = start + 16;
    auto desc = [&](uint8_t type, uint32_t root) {
        uint8_t* d = disc.Sector(s++);
        std::memset(d, 0, 2048);
        d[0] = type;
        std::memcpy(d + 1, "CD001", 5);
        d[6] = 1;
        if (type == 2) {
            d[88] = 0x25;
            d[89] = 0x2F;
            d[90] = 0x45;
        }
        if (type != 255) {
            std::string r = Record(std::string(1, '\0'), root, rootSize, 2);
            std::memcpy(d + 156, r.data(), 34);
        }
    };
    desc(1, isoRoot);
    if (jolietRoot) desc(2, jolietRoot);
    desc(255, 0);
    disc.sessions.push_back(start);
}

// Every entry of a directory, in list order.
inline std::vector<const TFEntry*> Entries(const TDEntry* d) {
    std::vector<const TFEntry*> out;
    for (const TFEntry* e = d ? d->FirstEntry : nullptr; e; e = e->Next) out.push_back(e);
    return out;
}

inline std::vector<std::string> Names(const TDEntry* d) {
    std::vector<std::string> out;
    for (const TFEntry* e : Entries(d)) out.push_back(e->LongName);
    return out;
}

}  // namespace vorlane::test
