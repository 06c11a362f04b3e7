// Directory search records: what a directory listing tells about an entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane {

inline constexpr int32_t faReadOnly = 0x01;
inline constexpr int32_t faHidden = 0x02;
inline constexpr int32_t faDirectory = 0x10;
inline constexpr int32_t faArchive = 0x20;

struct TWin32FindData {
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    char cAlternateFileName[14] = {};  // 8.3 name, NUL-terminated; empty when the long name is one
};

struct TSearchRec {
    int32_t Time = 0;  // modification time, local DOS date (high word) and time (low word)
    int32_t Size = 0;  // low 32 bits of the size
    int32_t Attr = 0;  // faDirectory, faHidden, faReadOnly, faArchive
    std::string Name;  // long name (UTF-8)
    TWin32FindData FindData;

    int64_t Size64() const {
        return (static_cast<int64_t>(FindData.nFileSizeHigh) << 32) | FindData.nFileSizeLow;
    }
    std::string AlternateName() const;
    void SetAlternateName(const std::string& name);
};

// True when name is a valid 8.3 name (letter case ignored).
bool IsValid83Name(const std::string& name);

// Lists a folder's regular files and folders ("." and ".." left out), sorted
// by name, with 8.3 alternate names unique within the folder. Other kinds of
// entries (devices, pipes, sockets, dangling links) are left out; symbolic
// links are followed. Returns false when the folder cannot be read.
bool ListDirectory(const std::string& dir, std::vector<TSearchRec>& out,
                   std::string* error = nullptr);

// The search record of one path, as a listing of its folder would give it.
bool SearchRecForPath(const std::string& path, TSearchRec& out, std::string* error = nullptr);

}  // namespace vorlane
