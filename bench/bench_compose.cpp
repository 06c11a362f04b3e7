// Composes a project at the application's table limits through the library
// (no real files: synthetic search records) and prints how long each stage
// takes. A folder takes a slot of both tables, so the defaults, 19,999
// folders and 580,001 files, fill ClearProject(600000, 20000) exactly;
// "bench_compose FOLDERS FILES" composes other sizes, with the tables widened
// when they need more room.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/search.h"
#include "recording/burner.h"

using namespace vorlane;

namespace {

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TSearchRec FileRecord(int folder, int file, int32_t dosTime) {
    TSearchRec rec;
    rec.Name = fmt::format("document {:05} of folder {:05}.txt", file, folder);
    rec.Attr = faArchive;
    rec.Time = dosTime;
    const uint32_t size = static_cast<uint32_t>(1000 + (file * 7919 + folder) % 100000);
    rec.Size = static_cast<int32_t>(size);
    rec.FindData.nFileSizeLow = size;
    // As a directory listing gives it: a unique 8.3 name per folder.
    rec.SetAlternateName(fmt::format("DOCUME~{}.TXT", file + 1));
    return rec;
}

}  // namespace

int main(int argc, char** argv) {
    const int folders = argc > 1 ? std::atoi(argv[1]) : 19999;
    const int files = argc > 2 ? std::atoi(argv[2]) : 580001;
    if (folders < 1 || files < 0) {
        fmt::print(stderr, "usage: bench_compose [FOLDERS [FILES]]\n");
        return 2;
    }
    const int maxFiles = std::max(600000, files + folders);
    const int maxDirectories = std::max(20000, folders + 1);
    // Folders are nested two levels deep: 100 top folders, the rest below them.
    const int top = folders >= 100 ? 100 : folders;
    const int32_t dosTime = static_cast<int32_t>(DateTimeToFileDate(Now()));

    TOmbraBurner burner;
    int refused = 0;
    burner.OnDebugMessage = [&](TObject*, const std::string&, uint8_t type) {
        if (type == 3) ++refused;
    };

    auto t0 = std::chrono::steady_clock::now();
    burner.ClearProject(maxFiles, maxDirectories);
    const double clearTime = Since(t0);

    auto t1 = std::chrono::steady_clock::now();
    std::vector<TDEntry*> dirs;
    dirs.reserve(static_cast<size_t>(folders));
    for (int d = 0; d < folders; ++d) {
        TDEntry* parent = d < top ? burner.Root : dirs[static_cast<size_t>(d % top)];
        dirs.push_back(burner.AddDirectory(parent, fmt::format("Folder {:05}", d), faDirectory));
    }
    const double dirTime = Since(t1);

    auto t2 = std::chrono::steady_clock::now();
    int added = 0;
    const int perFolder = (files + folders - 1) / folders;
    for (int f = 0; f < files; ++f) {
        const int d = f / perFolder;
        added += burner.AddFile(dirs[static_cast<size_t>(d)], FileRecord(d, f % perFolder, dosTime),
                                fmt::format("/data/{}/{}", d, f), 0);
    }
    const double fileTime = Since(t2);

    auto t3 = std::chrono::steady_clock::now();
    burner.IdVolume = "BENCH";
    burner.PrepareImage(true, nullptr);
    const double prepareTime = Since(t3);

    fmt::print("compose {} files in {} folders (tables {} / {})\n", added, burner.DirCount - 1,
               maxFiles, maxDirectories);
    fmt::print("  ClearProject          {:8.3f} s\n", clearTime);
    fmt::print("  AddDirectory x {:<6}  {:8.3f} s\n", folders, dirTime);
    fmt::print("  AddFile x {:<6}       {:8.3f} s\n", files, fileTime);
    fmt::print("  PrepareImage          {:8.3f} s  (header {} MB, {} sectors)\n", prepareTime,
               burner.HeaderStream.Size() / 1000000, burner.GetImageSectors());
    fmt::print("  total                 {:8.3f} s\n", Since(t0));
    if (refused) fmt::print("  refused by the limits: {}\n", refused);
    return added == files && refused == 0 ? 0 : 1;
}
