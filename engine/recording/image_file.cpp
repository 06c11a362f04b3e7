// Writing the project into an image file.
#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "image/cache_thread.h"
#include "image/messages.h"
#include "image/streams.h"
#include "recording/burner.h"
#include "recording/messages.h"

namespace vorlane {

namespace {
// Opens a source file read-only; the error names the file.
TFileStreamEx OpenSource(const std::string& path) {
    // Only a std::system_error from opening becomes a message naming the path; any other exception
    // passes through unchanged.
    try {
        return TFileStreamEx(path, fmOpenReadShared);
    } catch (const std::system_error&) {
        throw std::runtime_error(fmt::format(msg::kCannotOpenFile, path));
    }
}
}  // namespace

// Returns 0 when the boot image is refused, 1 or 0 from the synchronous write, and -1 for the
// threaded write; only the threaded path stores the name in ISOFileName.
int32_t TOmbraBurner::WriteImageFile(const std::string& FileName, bool Synchronous) {
    if (BootImageRefused()) return 0;
    if (Synchronous) return WriteImageFileSynchronous(FileName);

    ISOFileName = FileName;
    ComputeLayout(true, LastImportInto);
    BuildImageHeader(true, LastImportInto);
    if (StartCache(65536, "", true)) StartWriter(true);
    return -1;
}

void TOmbraBurner::WriteFilesToImage(TFileStreamEx& image) {
    std::vector<uint8_t> buf(131072);
    for (int32_t i = 0; i < FileCount; ++i) {
        const TFEntry* e = FileTable[i];
        if (!e || e->IsDirectory() || e->OnDisc || e->FullPath.empty()) continue;
        // The source is opened before the size test, so an unreadable file with IsoSize zero still
        // ends the write with an error.
        TFileStreamEx src = OpenSource(e->FullPath);
        if (e->IsoSize == 0) continue;
        // The current image position in sectors must equal the sector the layout gave the file; a
        // mismatch is only logged at level 4 and the write goes on.
        int64_t actual = image.Seek(0, 1) / 2048;
        int64_t expected = FirstFileSector + e->JolietLocation;
        if (actual != expected)
            LogMessage(">>> " + std::string(msg::kInternal0004) + " " + e->FullPath + " " +
                           std::to_string(expected) + "<>" + std::to_string(actual),
                       4);
        int64_t left = e->IsoSize;
        while (left > 0) {
            int32_t piece = static_cast<int32_t>(std::min<int64_t>(left, 131072));
            int32_t got = src.Read(buf.data(), piece);
            // A short read means the file no longer matches the size in the layout, and the whole
            // write stops.
            if (got != piece) throw std::runtime_error(fmt::format(msg::kFileChanged, e->FullPath));
            int32_t rounded = static_cast<int32_t>(BytesToSectors(piece) * 2048);
            // The tail of the piece up to BytesToSectors(piece) sectors is zeroed, so every write
            // ends on a 2048-byte boundary.
            std::memset(buf.data() + piece, 0, static_cast<size_t>(rounded - piece));
            if (image.Write(buf.data(), rounded) != rounded)
                throw std::runtime_error(fmt::format(msg::kFileWriteError, ISOFileName,
                                                     std::strerror(image.LastErrno())));
            left -= piece;
        }
    }
}

int32_t TOmbraBurner::WriteImageFileSynchronous(const std::string& FileName) {
    ComputeLayout(true, LastImportInto);
    BuildImageHeader(true, LastImportInto);
    std::string error;
    try {
        std::unique_ptr<TFileStreamEx> out;
        try {
            // std::exchange sets ImageFileHandle to -1, so a handed-over handle is adopted once
            // and any later call creates the file by name.
            if (ImageFileHandle >= 0)
                out = std::make_unique<TFileStreamEx>(std::exchange(ImageFileHandle, -1));
            else
                out = std::make_unique<TFileStreamEx>(FileName, fmCreate);
        } catch (const std::system_error&) {
            throw std::runtime_error(fmt::format(msg::kCannotCreateFile, FileName));
        }
        TFileStreamEx& image = *out;
        auto put = [&](const void* p, size_t n) {
            if (image.Write(p, static_cast<int32_t>(n)) != static_cast<int32_t>(n))
                throw std::runtime_error(
                    fmt::format(msg::kFileWriteError, FileName, std::strerror(image.LastErrno())));
        };
        put(HeaderStream.Memory(), HeaderStream.Size());
        // The boot image follows the header, as in the threaded variant.
        if (BootImageEnabled) {
            TFileStreamEx boot = OpenSource(BootImageFile);
            std::vector<uint8_t> b(static_cast<size_t>(BootImageSectors) * 2048, 0);
            // The read count is not checked; bytes the boot file does not supply stay zero up to
            // BootImageSectors sectors.
            boot.Read(b.data(), static_cast<int32_t>(b.size()));
            put(b.data(), b.size());
        }
        WriteFilesToImage(image);
        // Zero sectors pad the image from ImageSectors up to GetImageSectors().
        for (int64_t s = ImageSectors; s < GetImageSectors(); ++s) put(ZeroSector, 2048);
        if (!image.Close())
            throw std::runtime_error(
                fmt::format(msg::kFileWriteError, FileName, std::strerror(image.LastErrno())));
    } catch (const std::exception& e) {
        // Any failure, including a failed close, ends up as the error text given to OnWriteDone
        // and makes the call return 0.
        error = e.what();
    }
    if (OnWriteDone) OnWriteDone(this, error);
    return error.empty() ? 1 : 0;
}

}  // namespace vorlane
