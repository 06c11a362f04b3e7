// A file of 4 GiB + 1 byte is recorded in several extents and read back
// whole by xorriso and 7z.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "peer_support.h"

namespace vorlane::peer {
namespace {

// 4 GiB + 1 = 4294967297 bytes. The last byte sits at offset 4 GiB, just past the boundary.
constexpr uint64_t kSize = (4ull << 30) + 1;

// Marked bytes: both ends, both sides of the first extent's end (the largest
// whole number of sectors below 4 GiB) and of the 4 GiB boundary.
const std::vector<std::pair<uint64_t, std::string>>& Marks() {
    // 0xFFFFF800 is 4 GiB minus 2048. "EXTENT|END" starts 6 bytes before it, so 6 bytes lie on one
    // side and 4 on the other. "4GIB-EDG" ends exactly at 4 GiB, and "Z" is the single byte at 4
    // GiB.
    static const std::vector<std::pair<uint64_t, std::string>> marks = {
        {0, "FIRST-BYTES"},
        {0xFFFFF800ull - 6, "EXTENT|END"},
        {1ull << 20, "one megabyte"},
        {(4ull << 30) - 8, "4GIB-EDG"},
        {kSize - 1, "Z"},
    };
    return marks;
}

void WriteAt(const fs::path& file, uint64_t offset, const std::string& bytes) {
    // Opening with in|out keeps the existing contents; out alone would truncate the file that
    // resize_file just sized.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good());
}

std::string ReadAt(const fs::path& file, uint64_t offset, size_t n) {
    std::ifstream f(file, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    std::string s(n, '\0');
    f.read(s.data(), static_cast<std::streamsize>(n));
    // Shrinks the buffer to the bytes actually read, so a range past the end returns fewer bytes
    // instead of trailing zeros.
    s.resize(static_cast<size_t>(f.gcount()));
    return s;
}

// Builds the source file and the image once for the whole suite, shared by every test. A mkiso
// failure is stored here and reported by each test's SetUp.
class MultiExtent : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        source_ = dir_->path() / "huge" / "big.bin";
        WriteFile(source_, "");
        // Extending with resize_file fills the file with zero bytes; only the marked ranges are
        // written afterwards.
        fs::resize_file(source_, kSize);
        for (const auto& [off, text] : Marks()) WriteAt(source_, off, text);
        WriteFile(dir_->path() / "huge" / "after.txt", "the file after the big one\n");
        image_ = dir_->path() / "big.iso";
        // The "huge" folder is added as a whole, so paths in the image are /huge/big.bin and
        // /huge/after.txt.
        RunResult r = MakeIso(image_, {}, {dir_->path() / "huge"});
        mkisoOk_ = r.exitCode == 0;
        mkisoErr_ = r.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Each test stops at once when the shared image was not built, and shows mkiso's stderr.
    void SetUp() override { ASSERT_TRUE(mkisoOk_) << mkisoErr_; }

    static ScratchDir* dir_;
    static fs::path source_, image_;
    static bool mkisoOk_;
    static std::string mkisoErr_;
};

ScratchDir* MultiExtent::dir_ = nullptr;
fs::path MultiExtent::source_, MultiExtent::image_;
bool MultiExtent::mkisoOk_ = false;
std::string MultiExtent::mkisoErr_;

TEST_F(MultiExtent, PrimaryAndJolietTreesHoldTwoExtents) {
    if (!HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
    for (bool joliet : {false, true}) {
        std::string raw;
        Listing listing = IsoinfoListing(image_, joliet, &raw);
        // Two directories are expected: the root and the folder. The last one printed is taken as
        // the folder.
        ASSERT_EQ(listing.size(), 2u) << raw;
        const auto& names = listing.rbegin()->second;
        // Two records for big.bin and one for after.txt.
        EXPECT_EQ(names.size(), 3u) << raw;
    }
}

TEST_F(MultiExtent, XorrisoReadsTheWholeFile) {
    if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    RunResult ls = RunTool({"xorriso", "-indev", image_.string(), "-lsl", "/huge/big.bin"});
    // The -lsl listing must show the full size in decimal.
    EXPECT_NE(ls.out.find(std::to_string(kSize)), std::string::npos) << ls.out << ls.err;
    // Cut out each marked range and compare it with the source.
    for (const auto& [off, text] : Marks()) {
        // Count is the mark length plus 64, cut at the end of the file. For "Z" at kSize-1 that is
        // 1 byte; for "FIRST-BYTES" at 0 it is 75.
        const size_t count = static_cast<size_t>(std::min<uint64_t>(text.size() + 64, kSize - off));
        const fs::path piece = dir_->path() / ("piece-" + std::to_string(off));
        RunResult r =
            RunTool({"xorriso", "-osirrox", "on", "-indev", image_.string(), "-extract_cut",
                     "/huge/big.bin", std::to_string(off), std::to_string(count), piece.string()});
        ASSERT_EQ(r.exitCode, 0) << "at " << off << "\n" << r.out << r.err;
        // Comparing against the same range of the source also checks the zero bytes around each
        // mark, not just the mark text.
        EXPECT_EQ(ReadFile(piece), ReadAt(source_, off, count)) << "at " << off;
    }
    // The file recorded after it is intact.
    const fs::path after = dir_->path() / "after-xorriso.txt";
    RunResult r = RunTool({"xorriso", "-osirrox", "on", "-indev", image_.string(), "-extract",
                           "/huge/after.txt", after.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(after), "the file after the big one\n");
}

TEST_F(MultiExtent, SevenZipStreamsTheWholeFileUnchanged) {
    if (!HaveTool("7z") || !HaveTool("cmp")) GTEST_SKIP() << "7z or cmp is not installed";
    // Full compare, streamed: nothing of the 4 GiB lands on disk.
    RunResult r = RunTool({"sh", "-c", "7z x -so \"$1\" huge/big.bin | cmp - \"$2\" && echo SAME",
                           "sh", image_.string(), source_.string()});
    // "SAME" is printed only when cmp finds no difference. The paths arrive as $1 and $2, with
    // "sh" as $0, so they are never spliced into the script text.
    EXPECT_NE(r.out.find("SAME"), std::string::npos) << r.out << r.err;
    RunResult list = RunTool({"7z", "l", "-slt", image_.string()});
    // With -slt, 7z prints a "Size = N" line for each entry.
    EXPECT_NE(list.out.find("Size = " + std::to_string(kSize)), std::string::npos) << list.out;
}

}  // namespace
}  // namespace vorlane::peer
