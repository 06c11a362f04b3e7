// Writing image files through the burner: the threaded writer and the
// synchronous variant.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "recording/burner.h"

using namespace vorlane;
using namespace vorlane::test;
namespace fs = std::filesystem;

namespace {

// Gives each test its own folder and a burner whose done callback records the error text and
// counts its calls.
struct ImageFileTest : ::testing::Test {
    fs::path dir;
    TOmbraBurner burner;
    std::string error;
    int doneCalls = 0;

    void SetUp() override {
        // The folder is named after the process and the test. Any leftover contents are removed
        // first so that old files cannot satisfy a check.
        dir = fs::temp_directory_path() /
              ("vl-iso-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        burner.OnWriteDone = [this](TObject* sender, const std::string& e) {
            EXPECT_EQ(sender, static_cast<TObject*>(&burner));
            // The done callback must come back on the main thread, with the burner as sender.
            EXPECT_TRUE(IsMainThread());
            error = e;
            ++doneCalls;
        };
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Source(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        TSearchRec rec;
        SearchRecForPath(dir / name, rec);
        // AddFile returns 1 when the file was added.
        EXPECT_EQ(burner.AddFile(burner.Root, rec, dir / name, 0), 1);
        return dir / name;
    }
    void Run(const std::string& out) {
        burner.PrepareImage(true, nullptr);
        // false selects the threaded writer. WaitForOperation then waits up to 30000 for it to
        // finish.
        burner.WriteImageFile(out, false);
        ASSERT_TRUE(burner.WaitForOperation(30000));
    }
    static std::string Read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

}  // namespace

TEST_F(ImageFileTest, ComponentDefaults) {
    EXPECT_TRUE(burner.FinalizeTrack);
    EXPECT_TRUE(burner.JolietFileSystem);
    EXPECT_TRUE(burner.WritePostGap);
    EXPECT_FALSE(burner.ReplaceFile);
    EXPECT_FALSE(burner.PerformOPC);
    EXPECT_EQ(burner.GetVersion(), "1.21");
    burner.SetVersion("2.0");
    // SetVersion does not change the reported version.
    EXPECT_EQ(burner.GetVersion(), "1.21");
    EXPECT_EQ(burner.GetCacheSize(), 4194304);
    for (auto [in, out] :
         {std::pair{0, 2097152}, {-5, 2097152}, {3000001, 2998272}, {8388608, 8388608}}) {
        burner.SetCacheSize(in);
        EXPECT_EQ(burner.GetCacheSize(), out) << in;
    }
    burner.ImageSectors = 12;
    // With post-gap on, a 12-sector image is reported as 300 sectors. With post-gap off it is
    // reported as it is.
    EXPECT_EQ(burner.GetImageSectors(), 300);
    burner.WritePostGap = false;
    EXPECT_EQ(burner.GetImageSectors(), 12);
    EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
}

TEST_F(ImageFileTest, ThreadedWriteProducesTheWholeImage) {
    std::string a = Source("a.txt", "hello");
    std::string b = Source("b.bin", std::string(70000, 'b'));
    Run(dir / "out.iso");
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(error, "");
    std::string img = Read(dir / "out.iso");
    ASSERT_EQ(img.size(), static_cast<size_t>(burner.GetImageSectors() * 2048));
    EXPECT_EQ(burner.BytesWritten, burner.GetImageSectors() * 2048);
    // "hello" fills sector 150 alone, so b.bin starts at sector 151.
    EXPECT_EQ(img.substr(150 * 2048, 5), "hello");
    EXPECT_EQ(img.substr(151 * 2048, 70000), std::string(70000, 'b'));
    EXPECT_EQ(img.substr(16 * 2048 + 1, 5), "CD001");
    EXPECT_EQ(burner.GetCurrentFile(), "");
}

TEST_F(ImageFileTest, AbortOperationBeforeStartDoesNotStopTheNextWrite) {
    Source("a.txt", "x");
    burner.AbortOperation();
    Run(dir / "out.iso");
    EXPECT_EQ(error, "");
}

TEST_F(ImageFileTest, AbortEndsWithMessageAndTruncatedFile) {
    std::string big = dir / "big.bin";
    { std::ofstream(big, std::ios::binary); }
    fs::resize_file(big, 256 << 20);
    TSearchRec rec;
    SearchRecForPath(big, rec);
    burner.AddFile(burner.Root, rec, big, 0);
    burner.PrepareImage(true, nullptr);
    burner.WriteImageFile(dir / "out.iso", false);
    // The writer clears an abort made before it started; abort once it writes.
    while (burner.BytesWritten == 0 && burner.OperationRunning()) std::this_thread::yield();
    burner.AbortOperation();
    ASSERT_TRUE(burner.WaitForOperation(30000));
    // The error must be exactly the abort message.
    EXPECT_EQ(error, "Операция прервана пользователем");
    // The 256 MiB source is sparse, and an aborted write leaves a shorter output file.
    EXPECT_LT(fs::file_size(dir / "out.iso"), static_cast<uintmax_t>(256) << 20);
}

TEST_F(ImageFileTest, TargetErrorsAreReportedNamingTheFile) {
    // 300000 bytes of source make sure there is enough data for a write to fail on the full
    // device.
    Source("a.txt", std::string(300000, 'a'));
    std::string missing = dir / "no-such-folder" / "out.iso";
    Run(missing);
    EXPECT_EQ(error, "Не удается создать файл \"" + missing + "\"");
    EXPECT_EQ(doneCalls, 1);

    if (fs::exists("/dev/full")) {
        Run("/dev/full");
        // rfind with position 0 checks that the error starts with the write-error text for that
        // path.
        EXPECT_EQ(error.rfind("Ошибка записи в файл \"/dev/full\"", 0), 0u) << error;
        EXPECT_EQ(doneCalls, 2);
    }
}

TEST_F(ImageFileTest, SourceChangedAfterAddingFailsTheWrite) {
    std::string a = Source("a.txt", std::string(5000, 'a'));
    burner.PrepareImage(true, nullptr);
    // After PrepareImage has recorded 5000 bytes, the source is shrunk to 4 bytes, so the write
    // must stop and name the file.
    std::ofstream(a, std::ios::binary | std::ios::trunc) << "tiny";
    burner.WriteImageFile(dir / "out.iso", false);
    burner.WaitForOperation(30000);
    EXPECT_NE(error.find(a), std::string::npos) << error;
    EXPECT_NE(error, "");
}

TEST_F(ImageFileTest, MissingSourceFailsBeforeOrDuringTheWrite) {
    std::string a = Source("a.txt", "abc");
    burner.PrepareImage(true, nullptr);
    fs::remove(a);
    int r = burner.WriteImageFile(dir / "out.iso", false);
    // The synchronous check finds the missing source and returns -1, yet the done callback still
    // reports the open error. The test waits for it.
    EXPECT_EQ(r, -1);
    burner.WaitForOperation(30000);
    EXPECT_EQ(error, "Не удается открыть файл \"" + a + "\" или он занят другой программой");
}

TEST_F(ImageFileTest, SynchronousVariantWritesTheSameData) {
    Source("a.txt", "hello");
    Source("b.bin", std::string(5000, 'b'));
    fs::path boot = dir / "boot.img";
    std::ofstream(boot, std::ios::binary) << std::string(2048, 'K');
    burner.BootImageEnabled = true;
    burner.BootImageFile = boot;
    Run(dir / "threaded.iso");
    ASSERT_EQ(error, "");
    // true selects the synchronous variant, which returns 1 once the whole image is written.
    EXPECT_EQ(burner.WriteImageFile(dir / "sync.iso", true), 1);
    EXPECT_EQ(error, "");
    std::string t = Read(dir / "threaded.iso"), s = Read(dir / "sync.iso");
    ASSERT_EQ(t.size(), s.size());
    // Equal apart from the dates of the directory records.
    EXPECT_EQ(t.substr(149 * 2048), s.substr(149 * 2048));
    // The 2048-byte boot image sits in sector 149, right before the first file.
    EXPECT_EQ(s.substr(149 * 2048, 2048), std::string(2048, 'K'));
    EXPECT_EQ(t.substr(0, 19 * 2048), s.substr(0, 19 * 2048));
}

TEST_F(ImageFileTest, BigFilesCopiedByReferenceArriveWholeAndChangesAreCaught) {
    // 3 MiB plus 5 bytes of a pattern that varies within and across 4 KiB pages.
    std::string big(3 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    std::string path = Source("big.bin", big);
    Source("small.txt", "tail");
    Run(dir / "out.iso");
    ASSERT_EQ(error, "");
    std::string img = Read(dir / "out.iso");
    EXPECT_EQ(img.substr(150 * 2048, big.size()), big);
    // 3145733 bytes is 1536 sectors plus 5 bytes, so 2043 zero bytes follow before "tail".
    size_t pad = 2048 - big.size() % 2048;
    EXPECT_EQ(img.substr(150 * 2048 + big.size(), pad), std::string(pad, '\0'));
    EXPECT_EQ(img.substr(150 * 2048 + big.size() + pad, 4), "tail");

    // Sizes 3000 bytes smaller and 1 byte larger must both fail a new write and name the file. The
    // original content is restored after each run.
    for (size_t newSize : {big.size() - 3000, big.size() + 1}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << big.substr(0, std::min(newSize, big.size()))
            << std::string(newSize > big.size() ? 1 : 0, 'x');
        burner.WriteImageFile(dir / "out2.iso", false);
        burner.WaitForOperation(30000);
        EXPECT_NE(error.find(path), std::string::npos) << newSize << ": " << error;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << big;
    }
}
