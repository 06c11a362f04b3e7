// A pressed disc whose directories loop and whose names try to leave the
// destination: listing and extraction end, and nothing lands outside DEST.
#include <gtest/gtest.h>

#include <cstring>

#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

// Offset of the directory record whose identifier starts with `name`.
size_t RecordOf(const std::string& image, const std::string& name) {
    size_t at = image.find(name);
    if (at == std::string::npos || at < 33) return std::string::npos;
    return at - 33;
}

uint32_t Le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

void PutBoth32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
        s[at + 7 - static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    }
}

// An ISO 9660 image (no Joliet) made by mkiso, then patched: a file named
// "../../ESC.TX", one named "..", one with a NUL inside, and a folder whose
// extent is the root folder's (a loop).
std::string HostileImage(const VirtualDrive& drive) {
    const fs::path src = drive / "src";
    WriteTree(src, {{"AAAAAAAA.TXT", "escape\n"},
                    {"BBBBBBBB.TXT", "dots\n"},
                    {"CCCCCCCC.TXT", "nul\n"},
                    {"GOOD.TXT", "good\n"},
                    {"DIRA/DIRB/DDDDDDDD.TXT", "deep\n"}});
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(src)) paths.push_back(e.path());
    RunResult r = peer::MakeIso(drive / "plain.iso", {"--no-joliet"}, paths);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    std::string image = peer::ReadFile(drive / "plain.iso");
    if (image.size() < 17 * 2048) return image;
    const uint32_t rootExtent = Le32(image, 16 * 2048 + 156 + 2);

    size_t a = RecordOf(image, "AAAAAAAA.TXT");
    size_t b = RecordOf(image, "BBBBBBBB.TXT");
    size_t c = RecordOf(image, "CCCCCCCC.TXT");
    size_t d = RecordOf(image, "DIRB");
    EXPECT_NE(a, std::string::npos);
    EXPECT_NE(b, std::string::npos);
    EXPECT_NE(c, std::string::npos);
    EXPECT_NE(d, std::string::npos);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos ||
        d == std::string::npos)
        return image;
    std::memcpy(image.data() + a + 33, "../../ESC.TX", 12);
    image[b + 32] = 2;
    std::memcpy(image.data() + b + 33, "..", 2);
    image[c + 34] = '\0';
    PutBoth32(image, d + 2, rootExtent);
    return image;
}

TEST(HostileDisc, ListedAndExtractedWithoutLeavingTheDestination) {
    VirtualDrive drive;
    peer::WriteFile(drive / "hostile.iso", HostileImage(drive));
    ASSERT_EQ(
        drive.Vdrive({"insert", "cd-rom", "--image", (drive / "hostile.iso").string()}).exitCode,
        0);

    RunResult r = drive.Cli({"ls", "-R"});
    EXPECT_NE(r.out.find("GOOD.TXT"), std::string::npos) << Describe(r);

    const fs::path box = drive / "box";
    const fs::path dest = box / "inner" / "dest";
    fs::create_directories(dest);
    r = drive.Cli({"extract", dest.string()});
    // The good file arrives intact whatever happens to the hostile entries.
    EXPECT_EQ(peer::ReadFile(dest / "GOOD.TXT"), "good\n") << Describe(r);
    // Nothing outside dest: box holds only inner/dest, the scratch folder
    // nothing new, and no name from the disc turned up above dest.
    std::vector<std::string> boxFolders = peer::TreeFolders(box);
    for (const auto& f : boxFolders)
        EXPECT_TRUE(f == "inner" || f.rfind("inner/dest", 0) == 0) << f;
    for (const auto& [path, bytes] : peer::TreeContents(box))
        EXPECT_EQ(path.rfind("inner/dest/", 0), 0u) << path;
    for (const auto& e : fs::directory_iterator(drive.dir())) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "drive" || n == "src" || n == "box" || n == "plain.iso" ||
                    n == "hostile.iso")
            << n;
    }
    // Names with "/" or ".." never became path steps.
    for (const auto& [path, bytes] : peer::TreeContents(dest))
        for (const auto& step : fs::path(path)) EXPECT_TRUE(step != "." && step != "..") << path;
    EXPECT_FALSE(fs::exists(drive / "ESC.TX"));
    EXPECT_FALSE(fs::exists(box / "ESC.TX"));
}

}  // namespace
}  // namespace vorlane::scenario
