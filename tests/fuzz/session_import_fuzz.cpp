// Fuzz target: every session of a disc is imported, its names are turned into
// local names and disc paths and looked up again, its tree is extracted into a
// scratch folder, and a following session is laid out over it, as appending
// does. Anything written outside the scratch folder's one destination, or a
// local name that could leave it, stops the run.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz_disc.h"
#include "image/extraction.h"
#include "image/project.h"

namespace {

using namespace vorlane;
namespace fs = std::filesystem;

class Project : public TImageProject {
  public:
    int32_t NextStart = 0;

  protected:
    void LayoutDriveStep() override { SessionStart = NextStart; }
};

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckLocalName(const std::string& name) {
    const std::string local = SafeLocalName(name);
    Check(!local.empty() && local.size() <= 255 && local != "." && local != "..");
    Check(local.find('/') == std::string::npos && local.find('\0') == std::string::npos);
}

void Names(const TImageProject& p, const TDEntry* dir, int depth) {
    const std::string path = DiscPath(dir);
    Check(!path.empty() && path[0] == '/');
    for (const TFEntry* e = dir->FirstEntry; e; e = e->Next) {
        CheckLocalName(e->LongName);
        const std::string child = (path == "/" ? path : path + "/") + e->LongName;
        const DiscPathMatch m = FindDiscPath(p, child);
        // A name without separators is found again: the entry itself, or the
        // first entry of the same name.
        if (e->LongName.find_first_of("/\\") == std::string::npos && !e->LongName.empty())
            Check(m.Found());
        if (e->IsDirectory() && e->Dir && depth < 64) Names(p, e->Dir, depth + 1);
    }
}

const fs::path& ScratchFolder() {
    static const fs::path folder = [] {
        std::string t = (fs::temp_directory_path() / "vl-fuzz-XXXXXX").string();
        Check(::mkdtemp(t.data()) != nullptr);
        return fs::path(t);
    }();
    return folder;
}

void Extract(SectorReader& disc, TImageProject& p) {
    const fs::path& base = ScratchFolder();
    const fs::path dest = base / "out";
    ExtractTree(disc, p, p.Root, dest.string());
    for (const auto& e : fs::directory_iterator(base)) Check(e.path() == dest);
    fs::remove_all(dest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzDisc disc(data, size);
    for (int s = 1; s <= disc.SessionCount(); ++s) {
        Project p;
        p.ClearProject(4000, 1000);
        if (!p.ImportSession(disc, static_cast<uint8_t>(s), p.Root)) continue;
        Names(p, p.Root, 0);
        // Extraction writes files: only for small trees, to keep the pace.
        if (p.FileCount <= 64) Extract(disc, p);
        p.NextStart = static_cast<int32_t>(disc.End());
        p.PrepareImage(false, nullptr);
    }
    return 0;
}
