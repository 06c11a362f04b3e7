// What drives and USB bridges answer now and then: UNIT ATTENTION after a
// reset, "becoming ready" while spinning up, fewer bytes than asked reported
// as success, success without data, and a garbled field. Every command either
// does its work right or ends with a message; none ends in success with data
// missing or wrong.
#include <gtest/gtest.h>

#include "scenario_support.h"

namespace vorlane::scenario {
namespace {

struct AnswerFault {
    const char* name;
    std::vector<std::string> fault;  // arguments after "fault"
};

const AnswerFault kFaults[] = {
    {"AttentionOnDiscInformation", {"unit-attention", "1", "0x51"}},
    {"BecomingReadyOnDiscInformation", {"becoming-ready", "3", "0x51"}},
    {"AttentionOnNextCommand", {"unit-attention"}},
    {"BecomingReadyForFiveCommands", {"becoming-ready", "5"}},
    {"ShortDiscInformation", {"short-answer", "0x51", "4"}},
    {"ShortTrackInformation", {"short-answer", "0x52", "20"}},
    {"ShortTableOfContents", {"short-answer", "0x43", "2"}},
    {"ShortConfiguration", {"short-answer", "0x46", "4"}},
    {"ShortModePage", {"short-answer", "0x5A", "8"}},
    {"ShortFormatCapacities", {"short-answer", "0x23", "4"}},
    {"ReadsWithoutData", {"no-data", "0x28"}},
    {"OneReadWithoutData", {"no-data", "0x28", "1"}},
    {"ThirdReadOnWithoutData", {"no-data", "0x28", "4"}},
    {"TrackStartBeyondDisc", {"field", "0x52", "8", "4", "0x00400000"}},
    {"TrackSizeCutShort", {"field", "0x52", "24", "4", "39"}},
    {"NextWritableGarbled", {"field", "0x52", "12", "4", "0x7FFFFFF0"}},
    {"FreeBlocksGarbled", {"field", "0x52", "16", "4", "0xFFFFFFF0"}},
    {"DiscStatusGarbled", {"field", "0x51", "2", "1", "0x00"}},
};

class AnswerFaults : public testing::TestWithParam<AnswerFault> {
  protected:
    void SetUp() override {
        first_ = {{"first/a.txt", peer::Pattern(70000, 1)}, {"first/deep/b.bin", "b"}};
        second_ = {{"second/c.txt", peer::Pattern(30000, 2)}};
        WriteTree(drive_ / "first", first_);
        WriteTree(drive_ / "second", second_);
    }
    void SetFault() {
        std::vector<std::string> args{"fault"};
        const auto& f = GetParam().fault;
        args.insert(args.end(), f.begin(), f.end());
        ASSERT_EQ(drive_.Vdrive(args).exitCode, 0);
    }
    void ClearFault() { ASSERT_EQ(drive_.Vdrive({"fault", "clear"}).exitCode, 0); }
    // Volume space size of the disc's one session, as the exported disc holds it.
    uint32_t VolumeSectors() const {
        const std::string disc = peer::ReadFile(drive_.Export("volume.img"));
        const size_t at = 16 * 2048 + 80;
        if (disc.size() < at + 4) return 0;
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(disc[at + i]);
        return v;
    }
    // A failure ends the program (no crash), says why, and claims no success.
    static void ExpectMessage(const RunResult& r, const std::string& what) {
        EXPECT_TRUE(r.exitCode >= 1 && r.exitCode <= 3) << what << Describe(r);
        EXPECT_FALSE(r.err.empty()) << what << Describe(r);
        EXPECT_EQ(r.out.find("успешно"), std::string::npos) << what << Describe(r);
    }
    std::map<std::string, std::string> Extracted(const std::string& name) {
        fs::path out = drive_ / name;
        RunResult r = drive_.Cli({"extract", out.string()});
        EXPECT_EQ(r.exitCode, 0) << name << Describe(r);
        return TreeDigest(out);
    }
    static std::map<std::string, std::string> Merge(std::map<std::string, std::string> a,
                                                    const std::map<std::string, std::string>& b) {
        a.insert(b.begin(), b.end());
        return a;
    }
    // A disc with one session holding `first_`.
    void BurnFirst(const std::string& medium) {
        ASSERT_EQ(drive_.Vdrive({"insert", medium}).exitCode, 0);
        RunResult r = drive_.Cli({"burn", (drive_ / "first" / "first").string()});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
    }

    VirtualDrive drive_;
    std::map<std::string, std::string> first_, second_;
};

// sessions, extract, verify and dump of a one-session disc.
TEST_P(AnswerFaults, ReadingCommandsAreRightOrSayWhy) {
    BurnFirst("cd-rw");
    const auto expected = Digest(first_);

    SetFault();
    RunResult r = drive_.Cli({"sessions"});
    ClearFault();
    if (r.exitCode == 0)
        EXPECT_NE(r.out.find("Сессия 001"), std::string::npos) << Describe(r);
    else
        ExpectMessage(r, "sessions");

    SetFault();
    r = drive_.Cli({"extract", (drive_ / "out").string()});
    ClearFault();
    if (r.exitCode == 0)
        EXPECT_EQ(TreeDigest(drive_ / "out"), expected) << Describe(r);
    else
        ExpectMessage(r, "extract");

    SetFault();
    r = drive_.Cli({"verify"});
    ClearFault();
    if (r.exitCode == 0) {  // all of the volume was read back
        const std::string said = "Проверено секторов: ";
        const size_t at = r.out.find(said);
        ASSERT_NE(at, std::string::npos) << Describe(r);
        EXPECT_GE(std::stoul(r.out.substr(at + said.size())), VolumeSectors()) << Describe(r);
    } else {
        ExpectMessage(r, "verify");
    }

    SetFault();
    const fs::path copy = drive_ / "copy.iso";
    r = drive_.Cli({"dump", copy.string()});
    ClearFault();
    if (r.exitCode == 0) {
        std::string log;
        EXPECT_EQ(XorrisoFiles(copy, 0, drive_.dir(), &log), expected) << Describe(r) << log;
        const fs::path whole = drive_.Export("disc.img");
        EXPECT_GE(fs::file_size(copy) + 2 * 2048, fs::file_size(whole)) << Describe(r);
    } else {
        ExpectMessage(r, "dump");
    }
    // Whatever happened, the disc is as it was.
    EXPECT_EQ(Extracted("after"), expected);
}

// An append keeps every earlier file, or records nothing and says why.
TEST_P(AnswerFaults, AppendKeepsEarlierFilesOrStops) {
    for (const std::string medium : {"cd-r", "dvd+rw"}) {
        SCOPED_TRACE(medium);
        BurnFirst(medium);
        SetFault();
        RunResult r = drive_.Cli({"burn", (drive_ / "second" / "second").string()});
        ClearFault();
        if (r.exitCode == 0) {
            EXPECT_EQ(Extracted("both-" + medium), Digest(Merge(first_, second_))) << Describe(r);
        } else {
            ExpectMessage(r, "burn");
            EXPECT_EQ(Extracted("kept-" + medium), Digest(first_)) << Describe(r);
        }
    }
}

// An erase empties the disc, or leaves it whole and says why.
TEST_P(AnswerFaults, EraseEmptiesOrSaysWhy) {
    BurnFirst("cd-rw");
    SetFault();
    RunResult r = drive_.Cli({"erase", "--quick", "--drive", "0"});
    ClearFault();
    if (r.exitCode == 0) {
        EXPECT_NE(drive_.DiscStatus().find("пустой"), std::string::npos) << drive_.DiscStatus();
    } else {
        ExpectMessage(r, "erase");
        EXPECT_EQ(Extracted("kept"), Digest(first_));
    }
}

INSTANTIATE_TEST_SUITE_P(Drive, AnswerFaults, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<AnswerFault>& i) { return i.param.name; });

// The faults that lost files or ended in a false success before: each now
// stops with its reason.
TEST(AnswerFaultCases, FailedDiscInformationStopsTheAppend) {
    VirtualDrive drive;
    WriteTree(drive / "a", {{"a.txt", "a"}});
    WriteTree(drive / "b", {{"b.txt", "b"}});
    ASSERT_EQ(drive.Vdrive({"insert", "cd-r"}).exitCode, 0);
    ASSERT_EQ(drive.Cli({"burn", (drive / "a" / "a.txt").string()}).exitCode, 0);
    // Longer than any routine wait: the state stays unknown.
    ASSERT_EQ(drive.Vdrive({"fault", "becoming-ready", "1000", "0x51"}).exitCode, 0);
    RunResult r = drive.Cli({"burn", (drive / "b" / "b.txt").string()});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("Не удалось прочитать сведения о диске"), std::string::npos)
        << Describe(r);
    ASSERT_EQ(drive.Vdrive({"fault", "clear"}).exitCode, 0);
    EXPECT_EQ(drive.SessionStarts().size(), 1u);
}

TEST(AnswerFaultCases, FailedImportStopsTheAppendUnlessNewIsAsked) {
    VirtualDrive drive;
    WriteTree(drive / "a", {{"a.txt", "a"}});
    WriteTree(drive / "b", {{"b.txt", "b"}});
    ASSERT_EQ(drive.Vdrive({"insert", "cd-r"}).exitCode, 0);
    ASSERT_EQ(drive.Cli({"burn", "--no-joliet", (drive / "a" / "a.txt").string()}).exitCode, 0);
    ASSERT_EQ(drive.Vdrive({"fault", "read-errors", "16", "100"}).exitCode, 0);
    RunResult r = drive.Cli({"burn", (drive / "b" / "b.txt").string()});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("Не удалось прочитать последнюю сессию диска; запись отменена."),
              std::string::npos)
        << Describe(r);
    EXPECT_EQ(r.out.find("успешно"), std::string::npos) << Describe(r);
    EXPECT_EQ(drive.SessionStarts().size(), 1u);
    // A new session without the earlier files stays the user's choice.
    r = drive.Cli({"burn", "--new", (drive / "b" / "b.txt").string()});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
}

TEST(AnswerFaultCases, EraseTakesTheSharedOptions) {
    VirtualDrive drive;
    ASSERT_EQ(drive.Vdrive({"insert", "cd-rw"}).exitCode, 0);
    RunResult r = drive.Cli({"erase", "--quick", "--drive", "0", "-v"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    r = drive.Cli({"erase", "--drive", "0"});
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    r = drive.Cli({"erase", "--quick", "--full"});
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
}

// A one-session disc whose descriptor claims 17 sectors while its track
// holds 300: the copy is the whole track, and the log says they differ.
TEST(DiscCopy, WholeTrackWhenTheDescriptorClaimsLess) {
    VirtualDrive drive;
    WriteTree(drive / "tree", {{"a.bin", peer::Pattern(300000, 7)}});
    RunResult r = peer::MakeIso(drive / "disc.iso", {"-V", "SHORT"}, {drive / "tree" / "a.bin"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    std::string image = peer::ReadFile(drive / "disc.iso");
    ASSERT_LE(image.size(), 300u * 2048);
    image.resize(300u * 2048, '\x5A');  // a second file system's data after the volume
    const size_t field = 16 * 2048 + 80;
    const uint8_t both[8] = {17, 0, 0, 0, 0, 0, 0, 17};
    image.replace(field, 8, reinterpret_cast<const char*>(both), 8);
    peer::WriteFile(drive / "disc.iso", image);
    ASSERT_EQ(drive.Vdrive({"insert", "cd-r", "--image", (drive / "disc.iso").string()}).exitCode,
              0);
    r = drive.Cli({"dump", (drive / "copy.iso").string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(peer::ReadFile(drive / "copy.iso") == image)
        << fs::file_size(drive / "copy.iso") << " bytes";
    EXPECT_NE(r.err.find("не совпадает с записанной дорожкой"), std::string::npos) << Describe(r);
}

}  // namespace
}  // namespace vorlane::scenario
