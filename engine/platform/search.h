// Directory search records: what a directory listing tells about an entry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorlane {

inline constexpr int32_t faReadOnly = 0x01;
inline constexpr int32_t faHidden = 0x02;
inline constexpr int32_t faDirectory = 0x10;
inline constexpr int32_t faArchive = 0x20;

// The identity of a file or folder: two paths with the same device and inode
// lead to one object.
struct TFileId {
    uint64_t device = 0, inode = 0;
    bool operator==(const TFileId&) const = default;
};
struct TFileIdHash {
    size_t operator()(const TFileId& k) const {
        return std::hash<uint64_t>()(k.inode * 1000003u + k.device);
    }
};

struct TWin32FindData {
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    char cAlternateFileName[14] = {};  // 8.3 name, NUL-terminated; empty when the long name is one
};

// What a listed entry is. Only files and folders are added to a project; the
// other kinds are reported by ListDirectory so that the caller can name them.
enum class TEntryKind : uint8_t { File, Folder, DanglingLink, Fifo, Socket, Device, Other };

struct TSearchRec {
    int32_t Time = 0;  // modification time, local DOS date (high word) and time (low word)
    int32_t Size = 0;  // low 32 bits of the size
    int32_t Attr = 0;  // faDirectory, faHidden, faReadOnly, faArchive
    std::string Name;  // long name (UTF-8)
    TWin32FindData FindData;

    // Identity of the file or folder the entry leads to (after symbolic links):
    // two records with the same device and inode are one object. Inode 0: unknown.
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t Links = 0;    // hard links of the object
    int64_t MTimeNs = 0;   // modification time, nanoseconds since 1970
    bool ViaLink = false;  // the entry itself is a symbolic link
    // POSIX attributes of what the entry leads to (Mode 0: unknown) and, for a
    // symbolic link (ViaLink or dangling), of the link itself with its target.
    struct TPosix {
        uint32_t Mode = 0, Uid = 0, Gid = 0;
        int64_t MTimeNs = 0, ATimeNs = 0, CTimeNs = 0;
    };
    TPosix Posix, LinkPosix;
    std::string LinkTarget;
    TEntryKind Kind = TEntryKind::File;

    int64_t Size64() const {
        return (static_cast<int64_t>(FindData.nFileSizeHigh) << 32) | FindData.nFileSizeLow;
    }
    std::string AlternateName() const;
    void SetAlternateName(const std::string& name);
};

// True when name is a valid 8.3 name (letter case ignored).
bool IsValid83Name(const std::string& name);

// Lists a folder's regular files and folders ("." and ".." left out), sorted
// by name, with 8.3 alternate names unique within the folder. Symbolic links
// are followed (ViaLink marks them). Other kinds of entries (dangling links,
// pipes, sockets, devices) are not in out; when skipped is given they go
// there, sorted by name, with their Kind. Returns false when the folder cannot
// be read.
bool ListDirectory(const std::string& dir, std::vector<TSearchRec>& out,
                   std::string* error = nullptr, std::vector<TSearchRec>* skipped = nullptr);

// The search record of one path, as a listing of its folder would give it.
bool SearchRecForPath(const std::string& path, TSearchRec& out, std::string* error = nullptr);

}  // namespace vorlane
