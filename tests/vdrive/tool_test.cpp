// The vorlane-vdrive tool: argument errors, status, and an image recorded through
// the plug-in, exported and read back by isoinfo and xorriso.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "aspi_client.h"
#include "vdrive/medium.h"

namespace vdrive_test {
namespace {

// code stays -1 when popen fails or the command does not exit normally.
struct ToolRun {
    int code = -1;
    std::string output;
};

// Merges stderr into the output through 2>&1 and reads until end of stream. The exit code comes
// from pclose's wait status.
ToolRun Shell(const std::string& command) {
    ToolRun r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// dir is wrapped in single quotes, so it must not contain one itself.
ToolRun Tool(const std::string& dir, const std::string& args) {
    return Shell(std::string(VDRIVE_TOOL_PATH) + " --dir '" + dir + "' " + args);
}

// command -v exits 0 only when the program is found.
bool Have(const char* program) {
    return Shell(std::string("command -v ") + program + " >/dev/null").code == 0;
}

// Returns the whole file as raw bytes; a missing file gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A small ISO 9660 + Joliet image with two files.
std::string MakeIso(const std::string& dir) {
    // blob.bin is 300000 bytes cycling a–z, about 147 sectors, so it spans many sectors. -J adds
    // Joliet names and -V sets the volume identifier that isoinfo is later searched for.
    std::filesystem::create_directories(dir + "/tree/docs");
    std::ofstream(dir + "/tree/hello.txt") << "hello from the virtual recorder\n";
    std::string blob(300000, 'x');
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>('a' + i % 26);
    std::ofstream(dir + "/tree/docs/blob.bin", std::ios::binary) << blob;
    std::string iso = dir + "/source.iso";
    ToolRun r =
        Shell("xorriso -as mkisofs -quiet -J -V VORLANE_TEST -o '" + iso + "' '" + dir + "/tree'");
    EXPECT_EQ(r.code, 0) << r.output;
    return iso;
}

// Usage errors must exit with code 2 and the unopenable image with 1. Each case must also print
// its expected message fragment.
TEST(Tool, RejectsBadArgumentsClearly) {
    std::string dir = MakeTempDir();
    struct Case {
        const char* args;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"", 2, "не указана команда"},
        {"frobnicate", 2, "неизвестная команда"},
        {"insert", 2, "не указан носитель"},
        {"insert dvd-xl", 2, "неизвестный носитель"},
        {"insert cd-rom", 2, "нужен образ"},
        {"insert cd-r --image /nonexistent/x.iso", 1, "не удаётся открыть образ"},
        {"export", 2, "export ФАЙЛ"},
        {"speed-scale fast", 2, "speed-scale X"},
        {"speed-scale -1", 2, "speed-scale X"},
        {"fault", 2, "не указана неисправность"},
        {"fault busy-writes many", 2, "busy-writes N"},
        {"fault hang 300", 2, "fault hang"},
        {"fault melt", 2, "неизвестная неисправность"},
        {"fault becoming-ready", 2, "becoming-ready N"},
        {"fault unit-attention 0", 2, "unit-attention"},
        {"fault short-answer 0x52", 2, "short-answer КОД БАЙТ"},
        {"fault no-data 0x100", 2, "no-data КОД"},
        {"fault field 0x52 8 5 1", 2, "field КОД"},
        {"fault delay", 2, "fault delay МС"},
        {"fault spin-up 3", 2, "fault spin-up N МС"},
        {"--drive 7 status", 2, "--drive"},
    };
    for (const auto& c : cases) {
        ToolRun r = Tool(dir, c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
}

// The status output must mark the disc "дополняемый" (appendable). Track 1 must start at 0 with a
// size two sectors above the image. Track 2 must start 11402 sectors past it: a 160-sector image
// gives size 162 and a start of 11562.
TEST(Tool, StatusListsSessionsAndTracksOfAnInsertedImage) {
    if (!Have("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    std::string dir = MakeTempDir();
    std::string iso = MakeIso(dir + "/src");
    uint32_t sectors = static_cast<uint32_t>(std::filesystem::file_size(iso) / 2048);
    ASSERT_EQ(Tool(dir + "/vd", "insert cd-r --image '" + iso + "'").code, 0);
    ToolRun st = Tool(dir + "/vd", "status");
    ASSERT_EQ(st.code, 0) << st.output;
    EXPECT_NE(st.output.find("дополняемый"), std::string::npos) << st.output;
    EXPECT_NE(
        st.output.find("Дорожка 1 (сессия 1): начало 0, размер " + std::to_string(sectors + 2)),
        std::string::npos)
        << st.output;
    EXPECT_NE(st.output.find("Дорожка 2 (сессия 2): начало " + std::to_string(sectors + 11402)),
              std::string::npos)
        << st.output;

    // Export must reproduce the inserted image byte for byte. After eject, status reports no
    // medium.
    ASSERT_EQ(Tool(dir + "/vd", "export '" + dir + "/copy.iso'").code, 0);
    EXPECT_EQ(ReadFile(dir + "/copy.iso"), ReadFile(iso));
    ASSERT_EQ(Tool(dir + "/vd", "eject").code, 0);
    EXPECT_NE(Tool(dir + "/vd", "status").output.find("Носитель: нет"), std::string::npos);
}

TEST(Tool, ImageRecordedThroughThePlugInReadsBackWithPeerTools) {
    if (!Have("xorriso") || !Have("isoinfo")) GTEST_SKIP() << "xorriso or isoinfo missing";
    std::string dir = MakeTempDir();
    std::string iso = MakeIso(dir);
    std::string image = ReadFile(iso);
    ASSERT_EQ(image.size() % 2048, 0u);
    uint32_t sectors = static_cast<uint32_t>(image.size() / 2048);

    Reset(vorlane::vdrive::MediumKind::CdR);
    ASSERT_TRUE(SetWritePage(0x01, 0x04).Ok());
    AspiClient& aspi = AspiClient::Instance();
    // Writes go out in 27-sector pieces, with the LBA only in bytes 4–5, so the image must stay
    // under 65536 sectors. The last piece is shorter: 150 sectors give five writes of 27 and one
    // of 15.
    for (uint32_t lba = 0; lba < sectors; lba += 27) {
        uint32_t n = std::min<uint32_t>(27, sectors - lba);
        std::vector<uint8_t> cdb{0x2A,
                                 0,
                                 0,
                                 0,
                                 static_cast<uint8_t>(lba >> 8),
                                 static_cast<uint8_t>(lba),
                                 0,
                                 0,
                                 static_cast<uint8_t>(n),
                                 0};
        ASSERT_TRUE(
            aspi.Run(cdb, image.data() + static_cast<size_t>(lba) * 2048, n * 2048, Dir::Out).Ok());
    }
    ASSERT_TRUE(SetWritePage(0x01, 0xC4).Ok());
    ASSERT_TRUE(Close(2, 0).Ok());

    // The export comes from the plug-in's own drive directory. isoinfo -d must show the volume
    // identifier and -J -l the Joliet name. xorriso must extract blob.bin equal to its source.
    std::string out = dir + "/exported.iso";
    ToolRun ex = Tool(PluginDir(), "export '" + out + "'");
    ASSERT_EQ(ex.code, 0) << ex.output;
    EXPECT_EQ(ReadFile(out), image);

    ToolRun pvd = Shell("isoinfo -d -i '" + out + "'");
    EXPECT_EQ(pvd.code, 0);
    EXPECT_NE(pvd.output.find("VORLANE_TEST"), std::string::npos) << pvd.output;
    ToolRun joliet = Shell("isoinfo -J -l -i '" + out + "'");
    EXPECT_NE(joliet.output.find("hello.txt"), std::string::npos) << joliet.output;
    ToolRun extract = Shell("xorriso -indev '" + out + "' -osirrox on -extract /docs/blob.bin '" +
                            dir + "/blob.out'");
    ASSERT_EQ(extract.code, 0) << extract.output;
    EXPECT_EQ(ReadFile(dir + "/blob.out"), ReadFile(dir + "/tree/docs/blob.bin"));
}

}  // namespace
}  // namespace vdrive_test
