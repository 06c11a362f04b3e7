/*
 * Checks that a recorded session holds the expected files by walking the expected project tree and
 * the session's imported tree together, folder by folder. CompareContent sums the sizes of the
 * files that have a source path to get the progress total. Walk::Folder then matches each expected
 * entry to a disc entry through FindOnDisc, recurses into matched folders and hands matched files
 * to File. File reads the disc sectors and the source bytes in 1 MiB blocks and compares them.
 * Every outcome goes into the Walk's ContentReport, and a progress callback that returns false
 * sets Stopped, which ends the walk.
 */
#include "recording/content_check.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/text.h"
#include "recording/burner.h"

namespace vorlane {

namespace {

constexpr const char* kNoSessions = "Нет данных о сессиях на диске.";
constexpr const char* kSessionUnreadable = "Ошибка получения информации о сессии.";
constexpr const char* kIncomplete = "записан на диск не полностью: запись сессии была прервана";
constexpr const char* kSourceGone = "источник недоступен: {}";
constexpr const char* kNotAFile = "не обычный файл";
constexpr const char* kSourceReadError = "ошибка чтения источника: {}";
constexpr const char* kSourceChanged = "источник изменился во время проверки";
constexpr const char* kSizeDiffers = "размер на диске {} байт, у источника {} байт";
constexpr const char* kDataDiffers = "содержимое отличается от источника (с байта {})";
constexpr const char* kUnreadable = "не читается с диска (сектор {})";

// Sectors compared per step: the reader sends them as consecutive READ (10)
// commands of the drive's transfer size, so the drive streams.
constexpr const char* kLinkDiffers = "ссылка ведет в \"{}\", а не в \"{}\"";
// 512 sectors of 2048 bytes, so each comparison step reads 1,048,576 bytes from the disc and the
// same from the source.
constexpr uint32_t kBlockSectors = 512;
constexpr size_t kBlockBytes = size_t{kBlockSectors} * 2048;

// The session entry that holds what a project entry names: the same name,
// the name with or without the "." of the dot rule, or, on a disc without
// Joliet names, the entry's ISO 9660 name.
const TFEntry* FindOnDisc(const TImageProject& session, const TDEntry* dir, const TFEntry* want) {
    // Tried in order: the exact name, then for files only the name with a trailing "." dropped or
    // added ("README." finds "README" and "README" finds "README."), then the short name when it
    // differs from the long one.
    const std::string& name = want->LongName;
    if (const TFEntry* e = session.FindFile(dir, name)) return e;
    if (!want->IsDirectory()) {
        const TFEntry* e = !name.empty() && name.back() == '.'
                               ? session.FindFile(dir, name.substr(0, name.size() - 1))
                               : session.FindFile(dir, name + ".");
        if (e) return e;
    }
    if (!want->ShortName.empty() && want->ShortName != name)
        return session.FindFile(dir, want->ShortName);
    return nullptr;
}

// Holds the report and the byte counts for one comparison. Folder recurses through the two trees,
// and File does the byte comparison with two block buffers that are reused for every file.
class Walk {
  public:
    Walk(SectorReader& disc, const TImageProject& session, const ContentProgress& progress)
        : disc_(disc), session_(session), progress_(progress) {}

    ContentReport report;
    // Bytes of all files that have a source path, set by CompareContent before Folder runs;
    // progress reports the bytes done against it.
    uint64_t total = 0;

    void Folder(const TDEntry* want, const TDEntry* have, const std::string& prefix) {
        // Disc entries already matched in this folder. If a second expected entry resolves to the
        // same disc entry (say "a" and "a." both finding "a"), it is reported as not on disc, and
        // whatever stays unmatched afterwards is listed as not in sources.
        std::unordered_set<const TFEntry*> found;
        for (const TFEntry* e = want->FirstEntry; e && !report.Stopped; e = e->Next) {
            // A Joliet stand-in for a symbolic link shows data another entry holds.
            if (!(e->NameSpaces & TFEntry::kInIso)) continue;
            const bool folder = e->IsDirectory();
            const std::string path = prefix + e->LongName + (folder ? "/" : "");
            const TFEntry* h = FindOnDisc(session_, have, e);
            // A kind mismatch (a file on one side, a folder on the other) counts as missing, and
            // that folder's contents are then not walked.
            if (!h || h->IsDirectory() != folder || found.count(h)) {
                report.NotOnDisc.push_back(path);
                continue;
            }
            found.insert(h);
            // A link is judged only by its target; no data is compared for it.
            if (e->Rock.IsLink() && h->Rock.LinkTarget != e->Rock.LinkTarget) {
                Differs(path, fmt::format(kLinkDiffers, PrintableText(h->Rock.LinkTarget),
                                          PrintableText(e->Rock.LinkTarget)));
                continue;
            }
            if (folder) {
                if (e->Dir && h->Dir) Folder(e->Dir, h->Dir, path);
            } else if (!e->FullPath.empty()) {
                // A file without a source path is neither matched nor differing: only its presence
                // on the disc is checked.
                File(e->FullPath, h, path);
            }
        }
        // A stopped walk has not seen every expected entry, so disc-only entries are not listed.
        if (report.Stopped) return;
        for (const TFEntry* h = have->FirstEntry; h; h = h->Next)
            if (!found.count(h))
                report.NotInSources.push_back(prefix + h->LongName + (h->IsDirectory() ? "/" : ""));
    }

  private:
    bool Progress(const std::string& path) {
        // Done is clamped so it never exceeds Total, even if the disc sizes outrun the sum taken
        // from the expected project. With no callback set, the walk never stops.
        if (progress_ && !progress_(path, std::min(done_, total), total)) report.Stopped = true;
        return !report.Stopped;
    }

    void Differs(const std::string& path, std::string reason) {
        report.Differing.push_back({path, std::move(reason)});
    }

    // The first sector of a failed block that cannot be read on its own.
    uint32_t FirstUnreadable(uint32_t lba, uint32_t count) {
        // Retries each sector of the block on its own; if every one reads, the block's first
        // sector is named.
        for (uint32_t i = 0; i < count; ++i)
            if (!disc_.ReadSectors(lba + i, 1, discBuf_.data())) return lba + i;
        return lba;
    }

    void File(const std::string& source, const TFEntry* h, const std::string& path) {
        if (!Progress(path)) return;
        // The checks run in this order: interrupted record, source open, regular file, size, then
        // the block-by-block read. The first failure is the file's only reason.
        if (h->Incomplete) return Differs(path, kIncomplete);
        // Not blocking: a source replaced by a pipe must not hang the check.
        const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return Differs(path, fmt::format(kSourceGone, std::strerror(errno)));
        // Closes the descriptor on every return path below.
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return Differs(path, fmt::format(kSourceGone, std::strerror(errno)));
        if (!S_ISREG(st.st_mode)) return Differs(path, fmt::format(kSourceGone, kNotAFile));
        // Sizes must match exactly before any data is read, so the loop below can expect n source
        // bytes for every block.
        const uint64_t size = static_cast<uint64_t>(h->IsoSize);
        if (static_cast<uint64_t>(st.st_size) != size)
            return Differs(path, fmt::format(kSizeDiffers, size, st.st_size));
        // Allocated for the first file that reaches comparison and reused for all later ones.
        if (discBuf_.empty()) {
            discBuf_.resize(kBlockBytes);
            sourceBuf_.resize(kBlockBytes);
        }
        uint64_t lba = h->IsoLocation;
        for (uint64_t offset = 0; offset < size;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size - offset, kBlockBytes));
            // Rounded up to whole sectors. A 2,500,000-byte file reads blocks of 512, 512 and 197
            // sectors, and only the last block's 402,848 bytes are compared.
            const auto sectors = static_cast<uint32_t>((n + 2047) / 2048);
            // A block that reaches past sector 2^32 cannot be addressed with a 32-bit LBA, so it
            // is reported unreadable at its first sector without being read.
            if (lba + sectors > 0x100000000ULL ||
                !disc_.ReadSectors(static_cast<uint32_t>(lba), sectors, discBuf_.data())) {
                const uint32_t bad = lba + sectors > 0x100000000ULL
                                         ? static_cast<uint32_t>(lba)
                                         : FirstUnreadable(static_cast<uint32_t>(lba), sectors);
                return Differs(path, fmt::format(kUnreadable, bad));
            }
            size_t got = 0;
            // Short reads are repeated until the block is full, and EINTR retries. End of file
            // before n bytes means the source has shrunk since fstat.
            while (got < n) {
                const ssize_t r = ::read(fd, sourceBuf_.data() + got, n - got);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0)
                    return Differs(path, fmt::format(kSourceReadError, std::strerror(errno)));
                if (r == 0) return Differs(path, kSourceChanged);
                got += static_cast<size_t>(r);
            }
            if (std::memcmp(discBuf_.data(), sourceBuf_.data(), n) != 0) {
                // The first differing byte is found for the report. offset is the block's start in
                // the file, so a difference 10 bytes into the second block is reported at byte
                // 1,048,586.
                size_t at = 0;
                while (discBuf_[at] == sourceBuf_[at]) ++at;
                return Differs(path, fmt::format(kDataDiffers, offset + at));
            }
            offset += n;
            lba += sectors;
            done_ += n;
            if (!Progress(path)) return;
        }
        // Reached only when every block matched; an empty file matches without any disc read.
        ++report.Matched;
    }

    SectorReader& disc_;
    const TImageProject& session_;
    // Held by reference, so the caller's callback must outlive the Walk.
    const ContentProgress& progress_;
    // Bytes compared so far across all files of this walk.
    uint64_t done_ = 0;
    std::vector<uint8_t> discBuf_, sourceBuf_;
};

}  // namespace

ContentReport CompareContent(SectorReader& Disc, const TImageProject& Session,
                             const TImageProject& Expected, const ContentProgress& Progress) {
    Walk walk(Disc, Session, Progress);
    // If either tree has no root, the session could not be read, and the report carries only
    // Error.
    if (!Session.Root || !Expected.Root) {
        walk.report.Error = kSessionUnreadable;
        return walk.report;
    }
    // Only files that have a source path and a nonzero size count toward the total, the same files
    // File goes on to read.
    for (int32_t i = 0; i < Expected.FileCount; ++i) {
        const TFEntry* e = Expected.FileTable[static_cast<size_t>(i)];
        if (e && !e->IsDirectory() && !e->FullPath.empty() && e->IsoSize > 0)
            walk.total += static_cast<uint64_t>(e->IsoSize);
    }
    // Disc paths start at "/", and folder paths gain a trailing "/".
    walk.Folder(Expected.Root, Session.Root, "/");
    return walk.report;
}

ContentReport CheckLastSession(TOmbraBurner& Burner, const TImageProject& Expected,
                               const ContentProgress& Progress) {
    ContentReport report;
    SectorReader& disc = Burner.ExtractReader();
    // A disc with no session has nothing to import.
    if (disc.SessionCount() == 0) {
        report.Error = kNoSessions;
        return report;
    }
    TImageProject session;
    session.ClearProject(600000, 20000);
    // The session is imported into a fresh project, then compared through the same drive reader.
    if (!session.ImportSession(disc, 255, session.Root)) {
        report.Error = kSessionUnreadable;
        return report;
    }
    return CompareContent(disc, session, Expected, Progress);
}

// Printable ASCII and well-formed UTF-8 pass through; every other byte becomes \xNN. A literal
// backslash is doubled, so an escape can be told apart from a name that contains the characters
// "\x".
std::string ShownPath(const std::string& Path) {
    std::string out;
    out.reserve(Path.size());
    auto hex = [&](unsigned char c) { out += fmt::format("\\x{:02X}", c); };
    for (size_t i = 0; i < Path.size();) {
        const auto c = static_cast<unsigned char>(Path[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                hex(c);
            else if (c == '\\')
                out += "\\\\";
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence that is not a C1 control passes whole.
        size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        // F5–FF pass the E0 test above and would get length 3, but they never start valid UTF-8.
        if (c > 0xF4) len = 0;
        uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len > 0 && i + len <= Path.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto t = static_cast<unsigned char>(Path[i + k]);
            ok = (t & 0xC0) == 0x80;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Rejects overlong three- and four-byte forms, UTF-16 surrogates, values past U+10FFFF and
        // the C1 controls U+0080–U+009F. For example, C3 A9 decodes to U+00E9 and passes, while C2
        // 85 decodes to U+0085 and is escaped.
        ok = ok && !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
             !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) && !(cp >= 0x80 && cp <= 0x9F);
        // Only the lead byte is escaped here, and scanning resumes at the next byte. An invalid C3
        // 28 therefore shows as "\xC3(".
        if (!ok) {
            hex(c);
            ++i;
            continue;
        }
        out.append(Path, i, len);
        i += len;
    }
    return out;
}

}  // namespace vorlane
