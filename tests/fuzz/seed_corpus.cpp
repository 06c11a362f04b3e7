// Writes the seed corpus of the session import fuzz target: sessions recorded
// with our own image writer (Joliet and ISO 9660 only, Rock Ridge, one and
// two sessions)
// and hand-made directory structures (version suffixes, CD-ROM XA blocks,
// split files, a directory loop). Usage: fuzz_seed_corpus FOLDER
#include <cstdio>

#include "../import/import_support.h"
#include "fuzz_disc.h"

namespace {

using namespace vorlane;
using namespace vorlane::test;

// The disc as a fuzz input: the sectors below the last session's file data.
std::string Encode(const MemoryDisc& disc, uint32_t limit) {
    std::vector<std::pair<uint32_t, const uint8_t*>> sectors;
    for (auto& [lba, bytes] : disc.sectors)
        if (lba < limit) sectors.emplace_back(lba, bytes.data());
    return fuzz::EncodeDisc(disc.sessions, sectors);
}

void AddTree(SessionProject& p, const fs::path& root) {
    TDEntry* docs = p.AddDirectory(p.Root, "Документы", faDirectory);
    TDEntry* deep = p.AddDirectory(docs, "Вложенная папка с длинным именем", faDirectory);
    AddLocalFile(p, p.Root, root / "readme.txt");
    AddLocalFile(p, p.Root, root / "Makefile");
    AddLocalFile(p, docs, root / "Отчёт за третий квартал.txt");
    AddLocalFile(p, deep, root / "empty");
}

std::vector<std::string> RecordedSeeds(const fs::path& root) {
    WriteFile(root / "readme.txt", "первая сессия\n");
    WriteFile(root / "Makefile", "all:\n");
    WriteFile(root / "Отчёт за третий квартал.txt", Pattern(5000, 1));
    WriteFile(root / "empty", "");
    WriteFile(root / "new.bin", Pattern(3000, 2));
    std::vector<std::string> seeds;
    for (bool joliet : {true, false}) {
        MemoryDisc disc;
        SessionProject p;
        p.ClearProject(100, 20);
        p.JolietFileSystem = joliet;
        AddTree(p, root);
        RecordSession(p, disc, 0);
        seeds.push_back(Encode(disc, static_cast<uint32_t>(p.FirstFileSector)));
    }
    // Rock Ridge: names, attributes, a symbolic link and a folder relocated
    // for depth, with continuation areas.
    {
        MemoryDisc disc;
        SessionProject p;
        p.ClearProject(100, 20);
        p.RockRidge = true;
        AddTree(p, root);
        TDEntry* d = p.Root;
        for (int level = 0; level < 9; ++level)
            d = p.AddDirectory(d, "level" + std::to_string(level), faDirectory);
        TSearchRec link;
        link.Name = std::string(180, 'l');
        link.LinkTarget = "../Документы/" + std::string(300, 'x');
        p.AddLink(p.Root, link);
        RecordSession(p, disc, 0);
        seeds.push_back(Encode(disc, static_cast<uint32_t>(p.FirstFileSector)));
    }
    // A second session lists the first one's files again beside a new one.
    MemoryDisc disc;
    SessionProject first;
    first.ClearProject(100, 20);
    AddTree(first, root);
    RecordSession(first, disc, 0);
    SessionProject second;
    second.ClearProject(100, 20);
    second.ImportSession(disc, 255, second.Root);
    AddLocalFile(second, second.Root, root / "new.bin");
    RecordSession(second, disc, 64);
    seeds.push_back(Encode(disc, static_cast<uint32_t>(second.FirstFileSector)));
    return seeds;
}

std::vector<std::string> HandMadeSeeds() {
    constexpr uint32_t kIso = 20, kJoliet = 24;
    std::vector<std::string> seeds;
    MemoryDisc disc;
    PutDescriptors(disc, 0, kIso, kJoliet);
    std::string xa(14, '\0');
    xa[5] = 0x55, xa[6] = 0x58, xa[7] = 0x41;
    PutDirectory(disc, kIso, kIso,
                 {Record("README.TXT;1", 30, 100, 0), xa, Record("SUB", 21, 2048, 2),
                  Record("LOOP", kIso, 2048, 2)});
    PutDirectory(disc, 21, kIso, {Record("A.;1", 31, 10, 0)});
    PutDirectory(disc, kJoliet, kJoliet,
                 {Record(J("a;1"), 30, 100, 0), Record(J("Папка"), 25, 2048, 2),
                  Record(J("part.bin;1"), 32, 2048, 0x80), Record(J("part.bin;1"), 33, 100, 0),
                  Record(J("../x;1"), 31, 10, 0)});
    PutDirectory(disc, 25, kJoliet, {Record(J("loop"), kJoliet, 2048, 2)});
    disc.Put(30, "data", 4);
    seeds.push_back(Encode(disc, 40));
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);
    std::string tmp = (fs::temp_directory_path() / "vl-seed-XXXXXX").string();
    if (!::mkdtemp(tmp.data())) return 1;
    std::vector<std::string> seeds = RecordedSeeds(tmp);
    fs::remove_all(tmp);
    for (std::string& s : HandMadeSeeds()) seeds.push_back(std::move(s));
    for (size_t i = 0; i < seeds.size(); ++i)
        WriteFile(out / ("seed-" + std::to_string(i)), seeds[i]);
    std::printf("%zu seeds in %s\n", seeds.size(), out.c_str());
    return ::testing::Test::HasFailure() ? 1 : 0;
}
