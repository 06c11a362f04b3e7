// Recordings that must not start, and a drive that stops answering after the
// data: the library with the virtual recorder in process.
#include <gtest/gtest.h>

#include <fstream>

#include "recording/burner.h"
#include "recording/disc_writer.h"
#include "recording/messages.h"
#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

// The plug-in reads the drive's folder once per process: the suite shares one.
class InProcess : public testing::Test {
  protected:
    static void SetUpTestSuite() { shared_ = new VirtualDrive; }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(drive_.Vdrive({"insert", "dvd-r"}).exitCode, 0);
        ASSERT_TRUE(burner_.InitializeAspi(false, VDRIVE_PLUGIN_PATH));
        ASSERT_FALSE(burner_.DeviceList.empty());
        burner_.SelectDevice(burner_.DeviceList[0]);
        burner_.OnWriteDone = [this](TObject*, const std::string& text) {
            done_ = true;
            message_ = text;
        };
        ASSERT_EQ(drive_.Vdrive({"fault", "clear"}).exitCode, 0);
        WriteTree(drive_ / "src", {{"a.txt", "данные\n"}});
        RunResult r = peer::MakeIso(drive_ / "small.iso", {}, {drive_ / "src" / "a.txt"});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
    }
    void Wait() {
        for (int i = 0; i < 600 && !done_; ++i) burner_.WaitForOperation(100);
    }

    static inline VirtualDrive* shared_ = nullptr;
    VirtualDrive& drive_ = *shared_;
    TOmbraBurner burner_;
    bool done_ = false;
    std::string message_;
};

// A disc whose drive gives no next writable address (a closed DVD-R: there is
// no track after the last one) is never written at a guessed address.
TEST_F(InProcess, NoRecordingWithoutANextWritableAddress) {
    RunResult r = drive_.Cli({"burn", "--finalize", (drive_ / "src" / "a.txt").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::string closed = drive_.DiscStatus();
    burner_.ClearProject(600000, 20000);
    burner_.PrepareImage(false, nullptr);
    EXPECT_FALSE(burner_.BurnProject());
    EXPECT_EQ(message_, msg::kNoWritableAddress);
    EXPECT_EQ(drive_.DiscStatus(), closed);
}

// A drive that cannot simulate would record for real: the test write is
// refused before any command reaches the disc.
TEST_F(InProcess, TestWriteOnADriveWithoutSimulationIsRefused) {
    const std::string blank = drive_.DiscStatus();
    burner_.Capabilities &= ~capTestWrite;
    burner_.TestWrite = true;
    EXPECT_FALSE(burner_.BurnImageFile((drive_ / "small.iso").string()));
    EXPECT_EQ(message_, msg::kNoTestWrite);
    done_ = false;
    message_.clear();
    burner_.ClearProject(600000, 20000);
    burner_.PrepareImage(false, nullptr);
    EXPECT_FALSE(burner_.BurnProject());
    EXPECT_EQ(message_, msg::kNoTestWrite);
    EXPECT_EQ(drive_.DiscStatus(), blank);
}

// A boot image the catalogue cannot take stops a recording and an image file
// before they start, whoever set it.
TEST_F(InProcess, BootImageTheCatalogueCannotTakeIsRefused) {
    const std::string blank = drive_.DiscStatus();
    WriteTree(drive_ / "boot", {{"empty.img", ""}});
    burner_.ClearProject(600000, 20000);
    burner_.BootImageEnabled = true;
    burner_.BootImageFile = (drive_ / "boot/empty.img").string();
    burner_.PrepareImage(false, nullptr);
    EXPECT_FALSE(burner_.BurnProject());
    EXPECT_EQ(message_, "Файл загрузочного образа пуст: " + burner_.BootImageFile);
    message_.clear();
    burner_.BootImageFile = (drive_ / "boot").string();
    EXPECT_EQ(burner_.WriteImageFile((drive_ / "boot.iso").string(), false), 0);
    EXPECT_NE(message_.find("не является обычным файлом"), std::string::npos) << message_;
    EXPECT_FALSE(fs::exists(drive_ / "boot.iso"));
    EXPECT_EQ(drive_.DiscStatus(), blank);
}

// After SYNCHRONIZE CACHE a DVD-R drive that never answers again ends the
// recording with an error once the polling bound has passed.
TEST_F(InProcess, FlushPollingIsBounded) {
    const int saved = DiscWriter::FlushPollLimitSeconds;
    DiscWriter::FlushPollLimitSeconds = 3;
    burner_.OnFinalizingTrack = [this](TObject*) { drive_.Vdrive({"fault", "not-ready", "3600"}); };
    ASSERT_TRUE(burner_.BurnImageFile((drive_ / "small.iso").string()));
    Wait();
    DiscWriter::FlushPollLimitSeconds = saved;
    EXPECT_TRUE(done_);
    EXPECT_EQ(message_, msg::kDriveSilentAfterWrite);
}

// An image larger than the free space is refused before anything is sent.
TEST(ImageTooLarge, RefusedBeforeWriting) {
    VirtualDrive drive;
    ASSERT_EQ(drive.Vdrive({"insert", "cd-r"}).exitCode, 0);
    const std::string blank = drive.DiscStatus();
    {
        std::ofstream f(drive / "huge.iso", std::ios::binary);
        f.seekp((800ll << 20) - 1);  // whole sectors: only the size stands in the way
        f.put('\0');
    }
    RunResult r = drive.Cli({"burn-image", (drive / "huge.iso").string()});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("Образ не помещается на диск"), std::string::npos) << Describe(r);
    EXPECT_EQ(drive.DiscStatus(), blank);
}

}  // namespace
}  // namespace vorlane::scenario
