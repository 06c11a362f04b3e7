// Reading discs in a drive that cannot record: it answers no READ TRACK
// INFORMATION (the session extents come from the table of contents) and no
// MODE SENSE of default values. Everything the read-side commands report
// there must equal what they report in a writer; copying a disc stops where
// its volume ends.
#include <gtest/gtest.h>

#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

std::vector<std::string> Sources(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().string());
    return out;
}

RunResult Burn(const VirtualDrive& drive, const std::string& volume, const std::string& dir) {
    std::vector<std::string> args = {"burn", "-V", volume};
    for (const auto& s : Sources(drive / dir)) args.push_back(s);
    return drive.Cli(args);
}

// What the read-side commands show of the disc, and what they copy.
struct Reading {
    std::string sessions, list, info;
    std::map<std::string, std::string> extracted, firstSession;
    std::string image;
};

Reading ReadDisc(const VirtualDrive& drive, const std::string& tag) {
    Reading r;
    RunResult x = drive.Cli({"sessions"});
    EXPECT_EQ(x.exitCode, 0) << tag << Describe(x);
    r.sessions = x.out;
    x = drive.Cli({"ls", "-R"});
    EXPECT_EQ(x.exitCode, 0) << tag << Describe(x);
    r.list = x.out;
    x = drive.Cli({"info"});
    EXPECT_EQ(x.exitCode, 0) << tag << Describe(x);
    r.info = x.out.substr(x.out.find('\n') + 1);  // the drive line differs
    x = drive.Cli({"extract", (drive / ("all-" + tag)).string()});
    EXPECT_EQ(x.exitCode, 0) << tag << Describe(x);
    r.extracted = TreeDigest(drive / ("all-" + tag));
    x = drive.Cli({"extract", "--session", "1", (drive / ("first-" + tag)).string()});
    EXPECT_EQ(x.exitCode, 0) << tag << Describe(x);
    r.firstSession = TreeDigest(drive / ("first-" + tag));
    x = drive.Cli({"verify"});
    EXPECT_EQ(x.exitCode, 0) << tag << Describe(x);
    EXPECT_NE(x.out.find("Проверка успешно завершена."), std::string::npos) << tag << Describe(x);
    x = drive.Cli({"dump", (drive / ("copy-" + tag + ".iso")).string()});
    EXPECT_EQ(x.exitCode, 0) << tag << Describe(x);
    r.image = peer::ReadFile(drive / ("copy-" + tag + ".iso"));
    return r;
}

// Volume space size of the ISO 9660 volume whose descriptors follow `start` in an image.
uint32_t VolumeSize(const fs::path& image, uint32_t start) {
    const std::string bytes = peer::ReadFile(image);
    const size_t at = (static_cast<size_t>(start) + 16) * 2048 + 80;
    if (bytes.size() < at + 4) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

class ReaderDrive : public testing::TestWithParam<const char*> {};

// Two sessions read in the writer and then in the same drive turned reader.
TEST_P(ReaderDrive, ReadsTwoSessionsAsTheWriterDoes) {
    VirtualDrive drive;
    WriteTree(drive / "first", SampleProject(3));
    WriteTree(drive / "second", {{"второй.txt", "вторая сессия\n"}});
    ASSERT_EQ(drive.Vdrive({"insert", GetParam()}).exitCode, 0);
    RunResult r = Burn(drive, "FIRST", "first");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    r = Burn(drive, "SECOND", "second");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);

    const Reading writer = ReadDisc(drive, "writer");
    ASSERT_EQ(drive.Vdrive({"reader", "on"}).exitCode, 0);
    const Reading reader = ReadDisc(drive, "reader");
    EXPECT_EQ(reader.sessions, writer.sessions);
    EXPECT_NE(writer.sessions.find("Сессия 002"), std::string::npos) << writer.sessions;
    EXPECT_EQ(reader.list, writer.list);
    EXPECT_EQ(reader.extracted, writer.extracted);
    EXPECT_EQ(reader.firstSession, Digest(SampleProject(3)));
    EXPECT_EQ(reader.firstSession, writer.firstSession);
    EXPECT_TRUE(reader.image == writer.image) << reader.image.size() << " " << writer.image.size();
}

INSTANTIATE_TEST_SUITE_P(Media, ReaderDrive, testing::Values("cd-r", "dvd+r"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param) == "cd-r" ? "cd_r" : "dvd_plus_r";
                         });

// Drives that report a closed track's last recorded address as 0 or short of
// its data: verify still reads all of the last session's volume (so that a
// bad sector at its end is found), and the copy of a two-session disc is the
// one made without the fault.
TEST(ShortLastRecorded, VerifyAndCopyCoverTheWholeSession) {
    VirtualDrive drive;
    WriteTree(drive / "first", SampleProject(3));
    WriteTree(drive / "second", SampleProject(4));
    ASSERT_EQ(drive.Vdrive({"insert", "cd-r"}).exitCode, 0);
    ASSERT_EQ(Burn(drive, "FIRST", "first").exitCode, 0);
    ASSERT_EQ(Burn(drive, "SECOND", "second").exitCode, 0);
    const std::vector<uint32_t> starts = drive.SessionStarts();
    ASSERT_EQ(starts.size(), 2u);
    const uint32_t volumeEnd = VolumeSize(drive.Export("disc.img"), starts[1]) - 1;
    ASSERT_GT(volumeEnd, starts[1] + 40);
    RunResult r = drive.Cli({"dump", (drive / "sound.iso").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);

    for (const uint32_t reported : {0u, starts[1] + 20}) {
        const std::string tag = std::to_string(reported);
        ASSERT_EQ(drive.Vdrive({"fault", "last-recorded", tag}).exitCode, 0);
        r = drive.Cli({"dump", (drive / ("copy-" + tag + ".iso")).string()});
        ASSERT_EQ(r.exitCode, 0) << tag << Describe(r);
        EXPECT_TRUE(peer::ReadFile(drive / ("copy-" + tag + ".iso")) ==
                    peer::ReadFile(drive / "sound.iso"))
            << tag;
        ASSERT_EQ(drive.Vdrive({"fault", "medium-error", std::to_string(volumeEnd)}).exitCode, 0);
        r = drive.Cli({"verify", "--retries", "1"});
        EXPECT_EQ(r.exitCode, 1) << tag << Describe(r);
        EXPECT_NE(r.err.find("Ошибка чтения сектора " + std::to_string(volumeEnd)),
                  std::string::npos)
            << tag << Describe(r);
        ASSERT_EQ(drive.Vdrive({"fault", "clear"}).exitCode, 0);
    }
}

// A drive that refuses long transfers: reading steps down to what it takes,
// and bad sectors inside a long run are still found one by one: verify names
// the first, the copy zeroes each and counts them.
TEST(LongReads, RefusedSizeAndBadSectorsInsideARun) {
    VirtualDrive drive;
    WriteTree(drive / "tree", SampleProject(6));
    ASSERT_EQ(drive.Vdrive({"insert", "dvd+r"}).exitCode, 0);
    ASSERT_EQ(Burn(drive, "RUNS", "tree").exitCode, 0);
    RunResult r = drive.Cli({"dump", (drive / "sound.iso").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::string sound = peer::ReadFile(drive / "sound.iso");
    ASSERT_GT(sound.size(), 300u * 2048);

    ASSERT_EQ(drive.Vdrive({"fault", "most-read-blocks", "100"}).exitCode, 0);
    r = drive.Cli({"verify"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    r = drive.Cli({"dump", (drive / "stepped.iso").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(peer::ReadFile(drive / "stepped.iso") == sound);

    ASSERT_EQ(drive.Vdrive({"fault", "medium-error", "277"}).exitCode, 0);
    r = drive.Cli({"verify", "--retries", "2"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("Ошибка чтения сектора 277"), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find("Сектор: 277  Повторов: 2"), std::string::npos) << Describe(r);
    EXPECT_EQ(r.err.find("Сектор: 276"), std::string::npos) << Describe(r);
    r = drive.Cli({"dump", (drive / "bad.iso").string()});
    ASSERT_EQ(r.exitCode, 3) << Describe(r);  // a copy, but not a whole one
    EXPECT_NE(r.err.find("Нечитаемых секторов (записаны нулями): 1"), std::string::npos)
        << Describe(r);
    std::string expected = sound;
    std::fill_n(expected.begin() + 277 * 2048, 2048, '\0');
    EXPECT_TRUE(peer::ReadFile(drive / "bad.iso") == expected);
}

// A track written at once ends with two run-out blocks that never read: the
// copy of a one-session disc ends with its volume, in a writer and a reader.
TEST(DiscCopy, OneSessionCdEndsWithItsVolume) {
    VirtualDrive drive;
    WriteTree(drive / "tree", SampleProject(5));
    std::vector<fs::path> paths;
    for (const auto& s : Sources(drive / "tree")) paths.push_back(s);
    RunResult r = peer::MakeIso(drive / "source.iso", {"-V", "ONE"}, paths);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_EQ(drive.Vdrive({"insert", "cd-r"}).exitCode, 0);
    r = drive.Cli({"burn-image", (drive / "source.iso").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::string source = peer::ReadFile(drive / "source.iso");
    for (const char* mode : {"off", "on"}) {
        ASSERT_EQ(drive.Vdrive({"reader", mode}).exitCode, 0);
        fs::path copy = drive / (std::string("copy-") + mode + ".iso");
        r = drive.Cli({"dump", copy.string()});
        ASSERT_EQ(r.exitCode, 0) << mode << Describe(r);
        EXPECT_EQ(r.err.find("Нечитаем"), std::string::npos) << mode << Describe(r);
        const std::string volume = source.substr(0, VolumeSize(drive / "source.iso", 0) * 2048u);
        EXPECT_TRUE(peer::ReadFile(copy) == volume)
            << mode << ": " << fs::file_size(copy) << " bytes, volume " << volume.size();
    }
}

// A pressed disc in a reader: its capacity is what it holds, and its copy
// is the disc byte for byte.
TEST(PressedDisc, ReaderShowsItsSizeAndCopiesIt) {
    VirtualDrive drive;
    WriteTree(drive / "tree", {{"a.txt", std::string(300000, 'a')}, {"b/c.bin", "c"}});
    // Mastered by a peer, whose volume takes in its padding, as on pressed discs.
    RunResult r = peer::RunTool({"genisoimage", "-quiet", "-J", "-V", "PRESSED", "-o",
                                 (drive / "pressed.iso").string(), (drive / "tree").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_EQ(drive.Vdrive({"reader", "on"}).exitCode, 0);
    ASSERT_EQ(
        drive.Vdrive({"insert", "cd-rom", "--image", (drive / "pressed.iso").string()}).exitCode,
        0);
    const std::string pressed = peer::ReadFile(drive / "pressed.iso");

    r = drive.Cli({"info"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::string size = std::to_string(pressed.size() / 1024);
    EXPECT_NE(r.out.find("Емкость: " + size + "."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Свободно: 0 байт"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Сессия 001"), std::string::npos) << r.out;

    r = drive.Cli({"dump", (drive / "copy.iso").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(peer::ReadFile(drive / "copy.iso") == pressed);
    r = drive.Cli({"ls", "-R"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("b/c.bin"), std::string::npos) << r.out;
}

// What the drives can do, from MODE SENSE's current values when the default
// ones are refused, and from GET CONFIGURATION for DVD+R and DVD+RW.
TEST(DriveAbilities, ReaderAndWriterShowWhatTheyDo) {
    VirtualDrive drive;
    ASSERT_EQ(drive.Vdrive({"insert", "dvd+r"}).exitCode, 0);
    RunResult r = drive.Cli({"devices"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // Named as the user knows the drive, with vendor, product and revision.
    EXPECT_NE(r.out.find("[0] виртуальный привод VORLANE "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("?:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Запись:         CD-R, CD-RW, DVD-R, DVD-RAM, DVD+R, DVD+RW"),
              std::string::npos)
        << r.out;
    r = drive.Cli({"info"});
    EXPECT_NE(r.out.find("Диск: DVD+R (DVD+R)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Привод: виртуальный привод VORLANE "), std::string::npos) << r.out;

    ASSERT_EQ(drive.Vdrive({"reader", "on"}).exitCode, 0);
    r = drive.Cli({"devices"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("Чтение:         CD-R, CD-RW, DVD-ROM"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Запись:         —"), std::string::npos) << r.out;
}

// Reading commands take a drive holding a disc when no writer holds one;
// recording still wants a writer.
TEST(DriveChoice, ReadingTakesTheDriveHoldingADisc) {
    VirtualDrive drive;
    WriteTree(drive / "tree", {{"x.txt", "x\n"}});
    ASSERT_EQ(drive.Vdrive({"insert", "cd-r"}).exitCode, 0);
    RunResult r = Burn(drive, "X", "tree");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_EQ(drive.Vdrive({"reader", "on"}).exitCode, 0);
    r = drive.Cli({"ls"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("x.txt"), std::string::npos) << r.out;
    r = drive.Cli({"burn", (drive / "tree" / "x.txt").string()});
    EXPECT_NE(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.err.find("Нет привода, способного записывать диски"), std::string::npos)
        << Describe(r);

    // An empty writer beside it does not take the reading commands away.
    ASSERT_EQ(drive.Vdrive({"--drive", "1", "eject"}).exitCode, 0);
    r = drive.Cli({"ls"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("x.txt"), std::string::npos) << r.out;
    r = drive.Cli({"ls", "--drive", "1"});
    EXPECT_NE(r.exitCode, 0) << Describe(r);
}

// A drive that cannot record is not asked what only recorders answer (READ
// TRACK INFORMATION, READ FORMAT CAPACITIES): a command armed to hang there
// stays armed through every reading command, which all succeed; long reads
// the drive refuses are stepped down in the session import and extraction.
TEST(ReaderQuestions, NoRecorderQuestionsToAReader) {
    VirtualDrive drive;
    WriteTree(drive / "first", SampleProject(5));
    ASSERT_EQ(drive.Vdrive({"insert", "dvd+r"}).exitCode, 0);
    ASSERT_EQ(Burn(drive, "FIRST", "first").exitCode, 0);
    ASSERT_EQ(drive.Vdrive({"reader", "on"}).exitCode, 0);
    ASSERT_EQ(drive.Vdrive({"fault", "most-read-blocks", "40"}).exitCode, 0);
    for (const char* opcode : {"82", "35"}) {  // 52h and 23h
        SCOPED_TRACE(opcode);
        ASSERT_EQ(drive.Vdrive({"fault", "hang", opcode}).exitCode, 0);
        const fs::path out = drive / (std::string("out-") + opcode);
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"info"},
                                                   {"sessions"},
                                                   {"ls", "-R"},
                                                   {"verify"},
                                                   {"dump", (out / "disc.iso").string()},
                                                   {"extract", (out / "files").string()}}) {
            fs::create_directories(out);
            RunResult r = drive.Cli(args);
            EXPECT_EQ(r.exitCode, 0) << args[0] << Describe(r);
        }
        EXPECT_EQ(TreeDigest(out / "files"), Digest(SampleProject(5)));
        EXPECT_NE(drive.Vdrive({"status"}).out.find("команда не завершится"), std::string::npos);
        ASSERT_EQ(drive.Vdrive({"fault", "clear"}).exitCode, 0);
        ASSERT_EQ(drive.Vdrive({"fault", "most-read-blocks", "40"}).exitCode, 0);
    }
}

}  // namespace
}  // namespace vorlane::scenario
