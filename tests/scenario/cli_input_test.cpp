// What the command line takes from the user and from the disc: values out of
// range are usage errors, disc text reaches the terminal escaped, extraction
// never replaces or leaves behind what it was not asked to, a session that
// was not read whole is not recorded again, and an image file that cannot be
// one never reaches the disc.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

// Expected exit statuses: 2 for a usage error; 3 when a command runs but leaves something out (an
// existing file left alone, or a session not read whole). Plain failures in this file end with
// status 1.
constexpr int kUsage = 2, kIncomplete = 3;

// Each case must end with status 2 and name its option on stderr. The values cover a number past
// any 64-bit range, zero, "nan", negatives, session 0, a volume label holding the byte 0xff, and a
// publisher text with a line feed.
TEST(CliInput, OutOfRangeValuesAreUsageErrorsNamingTheOption) {
    VirtualDrive drive;
    WriteTree(drive / "src", {{"a.txt", "a\n"}});
    const std::string src = (drive / "src").string();
    // Taken before any command runs, so the last check can show that none of the refused burns
    // wrote to the disc.
    const std::string blank = drive.DiscStatus();
    struct Case {
        std::vector<std::string> args;
        const char* option;
    };
    for (const Case& c : std::vector<Case>{
             {{"burn", "--speed", "99999999999999999999", src}, "--speed"},
             {{"burn", "--speed", "0", src}, "--speed"},
             {{"burn", "--speed", "nan", src}, "--speed"},
             {{"burn-image", "--speed", "-4", src}, "--speed"},
             {{"burn", "--drive", "-1", src}, "--drive"},
             {{"burn", "--retries", "-1", src}, "--retries"},
             {{"verify", "--retries", "-1"}, "--retries"},
             {{"ls", "--session", "0"}, "--session"},
             {{"ls", "--session", "-1"}, "--session"},
             {{"extract", "--session", "0", (drive / "d").string()}, "--session"},
             {{"burn", "-V", "bad\xff", src}, "--volume"},
             {{"burn", "--publisher", "line\nfeed", src}, "--publisher"},
         }) {
        // Every case has at least three arguments, so index 2 is always in range.
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        RunResult r = drive.Cli(c.args);
        EXPECT_EQ(r.exitCode, kUsage) << Describe(r);
        EXPECT_NE(r.err.find(c.option), std::string::npos) << Describe(r);
    }
    // The refused "extract --session 0" named this folder; it must not have been created before
    // the refusal.
    EXPECT_FALSE(fs::exists(drive / "d"));
    EXPECT_EQ(drive.DiscStatus(), blank);
}

// Volume texts of a disc can hold anything: none of it reaches the terminal raw.
TEST(CliInput, DiscTextIsPrintedEscaped) {
    VirtualDrive drive;
    WriteTree(drive / "src", {{"plain.txt", "x\n"}});
    ASSERT_EQ(
        peer::MakeIso(drive / "t.iso",
                      {"-V", "LABEL_PLACE_HOLDER_0123456789ABC", "--publisher", "PUBLISHER_PLACE"},
                      {drive / "src" / "plain.txt"})
            .exitCode,
        0);
    // Each placeholder is overwritten in place with control sequences, copying only min(old, new)
    // bytes so the image keeps its length and every offset. The label placeholder is 32 bytes and
    // its replacement 17, so the last 15 placeholder bytes stay. The search resumes at at + 1, so
    // every copy of the bytes is changed.
    std::string image = peer::ReadFile(drive / "t.iso");
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"LABEL_PLACE_HOLDER_0123456789ABC", "\x1b]0;owned\x07\x1b[2J\rX\n"},
             {"PUBLISHER_PLACE", "pub\x1b[31m"}}) {
        for (size_t at = image.find(from); at != std::string::npos; at = image.find(from, at + 1))
            std::memcpy(image.data() + at, to.data(), std::min(from.size(), to.size()));
    }
    peer::WriteFile(drive / "t.iso", image);
    ASSERT_EQ(drive.Vdrive({"insert", "cd-rom", "--image", (drive / "t.iso").string()}).exitCode,
              0);
    // stdout and stderr are checked together, so a raw byte on either stream fails the test.
    for (const char* command : {"sessions", "info"}) {
        RunResult r = drive.Cli({command});
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        const std::string all = r.out + r.err;
        EXPECT_EQ(all.find('\x1b'), std::string::npos) << command << ": " << all;
        EXPECT_EQ(all.find('\x07'), std::string::npos) << command;
        EXPECT_EQ(all.find('\r'), std::string::npos) << command;
        // The escaped form keeps printable bytes and writes ESC, BEL, CR and LF as \x1b, \x07,
        // \x0d and \x0a.
        EXPECT_NE(all.find("\\x1b]0;owned\\x07\\x1b[2J\\x0dX\\x0a"), std::string::npos) << all;
    }
}

// A tree deeper than 64 folders written by ourselves: listed, extracted and
// kept by an appended session; the dot of "Makefile." is not part of its name.
TEST(CliInput, DeepTreeAndDotlessNamesRoundTrip) {
    VirtualDrive drive;
    std::string deep = "top";
    // "top" plus 80 "/d" segments gives 81 folder levels, past the 64 named in the test's caption.
    for (int i = 0; i < 80; ++i) deep += "/d";
    WriteTree(drive / "src", {{deep + "/bottom.txt", "bottom\n"}, {"Makefile", "all:\n"}});
    ASSERT_EQ(drive.Cli({"burn", (drive / "src/top").string(), (drive / "src/Makefile").string()})
                  .exitCode,
              0);
    RunResult ls = drive.Cli({"ls", "-R"});
    EXPECT_EQ(ls.exitCode, 0) << Describe(ls);
    EXPECT_NE(ls.out.find(deep + "/bottom.txt"), std::string::npos) << ls.out;
    // The two leading spaces and the line end pin the listed name to exactly "Makefile", with no
    // trailing dot.
    EXPECT_NE(ls.out.find("  Makefile\n"), std::string::npos) << ls.out;

    WriteTree(drive / "more", {{"new.txt", "new\n"}});
    RunResult burn = drive.Cli({"burn", (drive / "more/new.txt").string()});
    ASSERT_EQ(burn.exitCode, 0) << Describe(burn);
    // The append imports the first session, so a full extract must hold the deep file and Makefile
    // beside new.txt.
    RunResult r = drive.Cli({"extract", (drive / "out").string()});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(
        TreeDigest(drive / "out"),
        Digest({{deep + "/bottom.txt", "bottom\n"}, {"Makefile", "all:\n"}, {"new.txt", "new\n"}}));
}

TEST(CliInput, ExtractKeepsTheUsersFilesAndCleansUpAfterFailing) {
    VirtualDrive drive;
    WriteTree(drive / "src", {{"a.txt", "from the disc\n"}});
    ASSERT_EQ(drive.Cli({"burn", (drive / "src/a.txt").string()}).exitCode, 0);

    // An existing file is refused, and replaced only with --overwrite.
    WriteTree(drive / "dest", {{"a.txt", "mine\n"}});
    // "/a.txt" is a path on the disc; dest already holds a.txt with other content.
    RunResult r = drive.Cli({"extract", "/a.txt", (drive / "dest").string()});
    EXPECT_EQ(r.exitCode, kIncomplete) << Describe(r);
    EXPECT_NE(r.err.find("уже существует"), std::string::npos) << Describe(r);
    EXPECT_EQ(peer::ReadFile(drive / "dest/a.txt"), "mine\n");
    r = drive.Cli({"extract", "--overwrite", "/a.txt", (drive / "dest").string()});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(peer::ReadFile(drive / "dest/a.txt"), "from the disc\n");
    // One entry in dest shows the overwrite left no second file behind.
    EXPECT_EQ(peer::TreeContents(drive / "dest").size(), 1u);  // no temporary file left

    // A failed command removes the folder it created, never one that was there.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--session", "7"}, std::vector<std::string>{"/nope"}}) {
        std::vector<std::string> cmd = {"extract"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        cmd.push_back((drive / "made").string());
        r = drive.Cli(cmd);
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        EXPECT_FALSE(fs::exists(drive / "made")) << args[0];
        // Only the target changes; the failing arguments stay as they are.
        cmd.back() = (drive / "dest").string();
        EXPECT_EQ(drive.Cli(cmd).exitCode, 1);
        EXPECT_TRUE(fs::is_directory(drive / "dest"));
    }
}

// A disc whose last session cannot be read whole: listing and extraction say
// so with their own status, and appending is refused before anything is
// recorded.
TEST(CliInput, IncompleteSessionIsNotRecordedAgain) {
    VirtualDrive drive;
    WriteTree(drive / "src", {{"DIRA/DIRB/INNER.TXT", "inner\n"}, {"GOOD.TXT", "good\n"}});
    // Without Joliet or Rock Ridge only the ISO 9660 records name the files, so there is one
    // directory tree to alter.
    ASSERT_EQ(peer::MakeIso(drive / "plain.iso", {"--no-joliet", "--no-rock-ridge"},
                            {drive / "src/DIRA", drive / "src/GOOD.TXT"})
                  .exitCode,
              0);
    // DIRB's record points back at the root folder: a loop the import leaves out.
    std::string image = peer::ReadFile(drive / "plain.iso");
    // The directory record (length 38, identifier length 4), not the path table entry.
    size_t dirb = image.find("DIRB");
    // In an ISO 9660 directory record the identifier starts at byte 33, its length sits at byte 32
    // and the record length at byte 0; 33 + 4 is padded to 38. Path table entries also hold "DIRB"
    // but fail this test.
    while (dirb != std::string::npos && !(image[dirb - 1] == 4 && image[dirb - 33] == 38))
        dirb = image.find("DIRB", dirb + 1);
    ASSERT_NE(dirb, std::string::npos);
    const size_t rec = dirb - 33;
    // Bytes 2 to 9 of a record hold the extent location in both byte orders. The source is the
    // root directory record inside the primary volume descriptor (sector 16, offset 156), so DIRB
    // now points at the root folder.
    std::memcpy(image.data() + rec + 2, image.data() + 16 * 2048 + 156 + 2, 8);
    peer::WriteFile(drive / "plain.iso", image);
    ASSERT_EQ(drive.Vdrive({"insert", "dvd+r", "--image", (drive / "plain.iso").string()}).exitCode,
              0);

    RunResult ls = drive.Cli({"ls", "-R"});
    EXPECT_EQ(ls.exitCode, kIncomplete) << Describe(ls);
    EXPECT_NE(ls.err.find("DIRB"), std::string::npos) << Describe(ls);
    RunResult ex = drive.Cli({"extract", (drive / "out").string()});
    EXPECT_EQ(ex.exitCode, kIncomplete) << Describe(ex);
    // Extraction goes on past the loop and still writes the readable file.
    EXPECT_EQ(peer::ReadFile(drive / "out/GOOD.TXT"), "good\n");

    // The disc state before the refused append; an equal state afterwards shows nothing was
    // recorded.
    const std::string before = drive.DiscStatus();
    WriteTree(drive / "more", {{"new.txt", "new\n"}});
    RunResult burn = drive.Cli({"burn", (drive / "more/new.txt").string()});
    EXPECT_EQ(burn.exitCode, 1) << Describe(burn);
    EXPECT_NE(burn.err.find("прочитана не полностью"), std::string::npos) << Describe(burn);
    EXPECT_EQ(drive.DiscStatus(), before);
}

TEST(CliInput, BurnImageTakesOnlyWholeSectorFiles) {
    VirtualDrive drive;
    ASSERT_EQ(drive.Vdrive({"insert", "cd-r"}).exitCode, 0);
    const std::string blank = drive.DiscStatus();
    // A FIFO is not a regular file, so burn-image must refuse it, like the folder.
    ASSERT_EQ(::mkfifo((drive / "fifo").c_str(), 0600), 0);
    peer::WriteFile(drive / "empty.iso", "");
    // 2048 * 3 + 5 = 6149 bytes, not a whole number of 2048-byte sectors.
    peer::WriteFile(drive / "odd.iso", std::string(2048 * 3 + 5, 'x'));
    fs::create_directories(drive / "folder");
    for (const char* name : {"fifo", "empty.iso", "odd.iso", "folder", "missing.iso"}) {
        RunResult r = drive.Cli({"burn-image", (drive / name).string()});
        EXPECT_EQ(r.exitCode, kUsage) << name << ": " << Describe(r);
        // The message names the refused file.
        EXPECT_NE(r.err.find(name), std::string::npos) << Describe(r);
    }
    EXPECT_EQ(drive.DiscStatus(), blank);
}

TEST(CliInput, BootImageThatTheCatalogueCannotDescribeIsRefused) {
    VirtualDrive drive;
    ASSERT_EQ(drive.Vdrive({"insert", "cd-r"}).exitCode, 0);
    const std::string blank = drive.DiscStatus();
    WriteTree(drive / "src", {{"a.txt", "a\n"}});
    peer::WriteFile(drive / "empty.img", "");
    peer::WriteFile(drive / "big.img", "");
    // One byte past 65535 sectors of 512 bytes, the limit the expected message names.
    fs::resize_file(drive / "big.img", 65535 * 512 + 1);
    struct Case {
        fs::path boot;
        const char* says;
    };
    for (const Case& c : std::vector<Case>{{drive / "empty.img", "пуст"},
                                           {drive / "big.img", "65535 секторов по 512 байт"},
                                           {drive / "src", "не является обычным файлом"},
                                           {"/dev/null", "не является обычным файлом"},
                                           {drive / "none.img", "не найден"}}) {
        // Each boot file is tried with burn and with mkiso; mkiso also gets an output file, which
        // must never appear.
        for (const char* command : {"burn", "mkiso"}) {
            std::vector<std::string> args = {command, "--boot", c.boot.string()};
            if (std::string(command) == "mkiso") {
                args.push_back("-o");
                args.push_back((drive / "boot.iso").string());
            }
            args.push_back((drive / "src/a.txt").string());
            RunResult r = drive.Cli(args);
            EXPECT_EQ(r.exitCode, kUsage) << command << " " << c.boot << ": " << Describe(r);
            EXPECT_NE(r.err.find(c.says), std::string::npos) << Describe(r);
        }
    }
    EXPECT_FALSE(fs::exists(drive / "boot.iso"));
    EXPECT_EQ(drive.DiscStatus(), blank);
}

}  // namespace
}  // namespace vorlane::scenario
