// Sessions with Rock Ridge recorded by the engine onto an in-memory disc:
// the import reads the attributes back, an appended session records them
// again, and extraction restores them on the local file system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "image/extraction.h"
#include "import_support.h"

namespace vorlane::test {
namespace {

// A project with Rock Ridge built as the command line adds a folder: a script,
// a private file, a link inside and one outside, 12 levels, names that need
// continuation areas.
class RockSession : public ::testing::Test {
  protected:
    void SetUp() override {
        src_ = dir_ / "src";
        fs::create_directories(src_);
        WriteFile(src_ / "run.sh", "#!/bin/sh\n");
        fs::permissions(src_ / "run.sh", fs::perms(0750));
        WriteFile(src_ / "private.txt", Pattern(3000, 1));
        fs::permissions(src_ / "private.txt", fs::perms(0600));
        fs::create_symlink("private.txt", src_ / "inside");
        fs::create_symlink("../../escape", src_ / "outside");
        fs::path deep = src_;
        for (int i = 1; i <= 12; ++i) deep /= "d" + std::to_string(i);
        fs::create_directories(deep);
        WriteFile(deep / "deep.txt", "deep\n");
        for (int i = 0; i < 12; ++i)
            WriteFile(src_ / (std::string(200, 'a' + i) + ".txt"), std::to_string(i));
        first_.RockRidge = true;
        Add(first_, first_.Root, src_);
    }

    // Adds the contents of folder as the command line does (links as links).
    void Add(TImageProject& p, TDEntry* into, const fs::path& folder) {
        std::vector<TSearchRec> recs, skipped;
        ASSERT_TRUE(ListDirectory(folder.string(), recs, nullptr, &skipped));
        for (TSearchRec rec : recs) {
            const fs::path path = folder / rec.Name;
            if (rec.ViaLink) {
                p.AddLink(into, rec);
            } else if (rec.Attr & faDirectory) {
                TDEntry* d = p.AddDirectory(into, rec.Name, faDirectory);
                ASSERT_NE(d, nullptr);
                d->Self->Rock = RockInfoOf(rec, false);
                Add(p, d, path);
            } else {
                const std::string exact = p.MakeDistinct(into, rec);
                ASSERT_EQ(p.AddFile(into, rec, path.string(), 0), 1) << path;
                p.FindClash(into, rec)->Rock.Name = exact;
            }
        }
        for (const TSearchRec& rec : skipped) p.AddLink(into, rec);
    }

    Scratch dir_;
    fs::path src_;
    SessionProject first_;
    MemoryDisc disc_;
};

// The type L path table of the volume at start: (parent number, extent) of
// each record, in order.
std::vector<std::pair<uint16_t, uint32_t>> PathTable(MemoryDisc& disc, uint32_t start,
                                                     bool joliet) {
    std::vector<uint8_t> d(2048);
    disc.ReadSectors(start + (joliet ? 17 : 16), 1, d.data());
    const uint32_t bytes = iso::GetLe32(d.data() + 132), at = iso::GetLe32(d.data() + 140);
    std::vector<uint8_t> t((bytes + 2047) / 2048 * 2048);
    disc.ReadSectors(at, static_cast<uint32_t>(t.size() / 2048), t.data());
    std::vector<std::pair<uint16_t, uint32_t>> out;
    for (size_t i = 0; i < bytes; i += 8 + t[i] + t[i] % 2)
        out.emplace_back(iso::GetLe16(t.data() + i + 6), iso::GetLe32(t.data() + i + 2));
    return out;
}

TEST_F(RockSession, AppendedSessionKeepsAttributesAndExtractionRestoresThem) {
    RecordSession(first_, disc_, 0);
    EXPECT_FALSE(first_.Logged("differ from the layout", 4));
    EXPECT_GT(first_.RockCeSectors, 0);
    // Both path tables list every folder after its parent, the primary one
    // with the relocation folder.
    for (bool joliet : {false, true}) {
        const auto table = PathTable(disc_, 0, joliet);
        EXPECT_EQ(table.size(), static_cast<size_t>(first_.DirCount + (joliet ? 0 : 1)));
        for (size_t i = 1; i < table.size(); ++i) {
            EXPECT_LT(table[i].first, i + 1) << joliet << i;
            EXPECT_GE(table[i].first, table[i - 1].first) << joliet << i;
        }
    }

    // The next session imports the first and adds a file.
    SessionProject second;
    second.RockRidge = true;
    ASSERT_TRUE(second.ImportSession(disc_, 1, nullptr));
    EXPECT_TRUE(second.ImportGaps.empty());
    WriteFile(dir_ / "new.txt", "new\n");
    ASSERT_NE(AddLocalFile(second, second.Root, dir_ / "new.txt"), nullptr);
    RecordSession(second, disc_, static_cast<int32_t>(first_.SessionEnd));

    SessionProject read;
    ASSERT_TRUE(read.ImportSession(disc_, 2, nullptr));
    EXPECT_TRUE(read.ImportGaps.empty());
    const fs::path out = dir_ / "out";
    ExtractReport r = ExtractTree(disc_, read, read.Root, out.string());
    // The link leading out of the destination is reported, nothing else.
    ASSERT_EQ(r.Failures.size(), 1u);
    EXPECT_EQ(r.Failures[0].DiscPath, "/outside");

    struct stat st {};
    ASSERT_EQ(::stat((out / "run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(::stat((out / "private.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    struct stat source {};
    ::stat((src_ / "private.txt").c_str(), &source);
    EXPECT_EQ(st.st_mtime, source.st_mtime);
    EXPECT_EQ(ReadFile(out / "private.txt"), Pattern(3000, 1));
    EXPECT_EQ(fs::read_symlink(out / "inside"), "private.txt");
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "outside")));
    EXPECT_EQ(ReadFile(out / "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/deep.txt"), "deep\n");
    EXPECT_EQ(ReadFile(out / "new.txt"), "new\n");
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(ReadFile(out / (std::string(200, 'a' + i) + ".txt")), std::to_string(i)) << i;
}

// Without Rock Ridge the same project carries no Rock Ridge: no continuation
// sectors, and the import finds none.
TEST_F(RockSession, OffLeavesTheVolumeWithoutRockRidge) {
    first_.RockRidge = false;
    RecordSession(first_, disc_, 0);
    EXPECT_EQ(first_.RockCeSectors, 0);
    SessionProject read;
    ASSERT_TRUE(read.ImportSession(disc_, 1, nullptr));
    for (const TFEntry* e : Entries(read.Root)) EXPECT_FALSE(e->Rock.Present) << e->LongName;
}

}  // namespace
}  // namespace vorlane::test

namespace vorlane::test {
namespace {

// Links are made only when they cannot lead out of the destination, also
// through another link made there ("b/.." with b -> "." climbs above it).
TEST(RockExtraction, LinksLeadingOutOfTheDestinationAreSkipped) {
    Scratch dir;
    MemoryDisc disc;
    SessionProject p;
    TDEntry* sub = p.AddDirectory(p.Root, "sub", faDirectory);
    const struct {
        TDEntry* folder;
        const char* name;
        const char* target;
        bool made;
    } cases[] = {
        {p.Root, "down", "sub/x", true},
        {p.Root, "here", "./sub", true},
        {p.Root, "up", "../x", false},
        {p.Root, "absolute", "/etc/passwd", false},
        {p.Root, "b", ".", true},
        {p.Root, "through", "b/../x", false},
        {sub, "sibling", "../down", true},
        {sub, "above", "../../x", false},
        {sub, "deep", "../sub/../../x", false},
    };
    for (const auto& c : cases) {
        TSearchRec rec;
        rec.Name = c.name;
        rec.LinkTarget = c.target;
        p.AddLink(c.folder, rec);
    }
    const fs::path out = dir / "out";
    ExtractReport r = ExtractTree(disc, p, p.Root, out.string());
    for (const auto& c : cases) {
        const fs::path at = (c.folder == sub ? out / "sub" : out) / c.name;
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(at)), c.made) << c.name;
    }
    EXPECT_EQ(r.Failures.size(), 5u);
}

}  // namespace
}  // namespace vorlane::test

namespace vorlane::test {
namespace {

// A record with Rock Ridge fields after its identifier.
std::string WithFields(std::string record, const std::string& fields) {
    record += fields;
    record[0] = static_cast<char>(record.size());
    return record;
}

std::string Field(const char* sig, const std::string& data) {
    return std::string{sig[0], sig[1], static_cast<char>(4 + data.size()), 1} + data;
}

std::string Ce(uint32_t sector) {
    std::string f(28, '\0');
    f[0] = 'C';
    f[1] = 'E';
    f[2] = 28;
    f[3] = 1;
    iso::Both32(reinterpret_cast<uint8_t*>(f.data()) + 4, sector);
    iso::Both32(reinterpret_cast<uint8_t*>(f.data()) + 20, 28);
    return f;
}

// A hostile Rock Ridge tree: continuation loops on every record, names with
// "/" and NUL. Each such record is a gap (appending is refused), the sound
// ones are read, and the reads stay bounded.
TEST(RockImport, HostileFieldsAreGapsWithinBounds) {
    MemoryDisc disc;
    PutDescriptors(disc, 0, 20, 0, 4096);
    const std::string sp = Field("SP", std::string{'\xBE', '\xEF', 0});
    const std::string er = Field("ER", std::string{1, 0, 0, 1} + "X");
    std::vector<std::string> records;
    for (int i = 0; i < 40; ++i)
        records.push_back(WithFields(Record("L" + std::to_string(i) + ".;1", 0, 0, 0),
                                     Field("NM", std::string(1, '\0') + "loop") + Ce(30)));
    records.push_back(
        WithFields(Record("S.;1", 0, 0, 0), Field("NM", std::string(1, '\0') + "a/b")));
    records.push_back(WithFields(Record("N.;1", 0, 0, 0),
                                 Field("NM", std::string(1, '\0') + std::string("a\0b", 3))));
    records.push_back(
        WithFields(Record("OK.;1", 41, 3, 0), Field("NM", std::string(1, '\0') + "Sound name")));
    std::string dir = WithFields(Record(std::string(1, '\0'), 20, 4096, 2), sp + er) +
                      Record(std::string(1, '\1'), 20, 4096, 2);
    std::string second;
    for (const auto& r : records) (dir.size() + r.size() <= 2048 ? dir : second) += r;
    dir.resize(2048, '\0');
    second.resize(2048, '\0');
    disc.Put(20, dir.data(), dir.size());
    disc.Put(21, second.data(), second.size());
    disc.Put(30, Ce(30).data(), 28);  // continues into itself
    disc.Sector(41);

    SessionProject p;
    ASSERT_TRUE(p.ImportSession(disc, 1, nullptr));
    ASSERT_EQ(Entries(p.Root).size(), 1u) << [&] {
        std::string all;
        for (auto& [m, t] : p.log) all += m + "\n";
        return all;
    }();
    EXPECT_EQ(ShownName(*Entries(p.Root)[0]), "Sound name");
    EXPECT_EQ(p.ImportGaps.size(), 42u);
    EXPECT_LE(disc.reads.size(), 5u + 42u * 16u);
}

}  // namespace
}  // namespace vorlane::test
