// Bootable images started by a PC BIOS under QEMU: the boot code writes a
// marker to the first serial port and halts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <thread>

#include "peer_support.h"

extern char** environ;

namespace vorlane::peer {
namespace {

// Position-independent real-mode code: "mov dx, 0x3F8", then "mov al, c;
// out dx, al" for every character, then "cli; hlt; jmp hlt". It runs the same
// at 07C0:0000 and at 0000:7C00.
std::string BootCode(const std::string& marker) {
    std::string code = "\xBA\xF8\x03";
    for (char c : marker + "\r\n") {
        code += '\xB0';
        code += c;
        code += '\xEE';
    }
    code += "\xFA\xF4\xEB\xFD";
    return code;
}

// A boot image of the given size whose first sector holds the code and the
// 55 AA signature at its end.
std::string BootImage(const std::string& marker, size_t size) {
    std::string image(size, '\0');
    const std::string code = BootCode(marker);
    image.replace(0, code.size(), code);
    image[510] = '\x55';
    image[511] = '\xAA';
    return image;
}

// Boots the image from the CD drive and returns what reached the serial
// port once the marker appeared or the time ran out.
std::string BootAndCapture(const fs::path& image, const fs::path& dir, const std::string& marker) {
    const fs::path serial = dir / "serial.txt";
    std::vector<std::string> argv = {"qemu-system-x86_64",
                                     "-cdrom",
                                     image.string(),
                                     "-boot",
                                     "d",
                                     "-display",
                                     "none",
                                     "-serial",
                                     "file:" + serial.string(),
                                     "-monitor",
                                     "none",
                                     "-no-reboot",
                                     "-m",
                                     "32"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "qemu.log").c_str(), O_WRONLY | O_CREAT,
                                     0644);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return "<qemu did not start>";
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
        seen = ReadFile(serial);
        if (seen.find(marker) != std::string::npos) break;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    seen = ReadFile(serial);
    return seen + ReadFile(dir / "qemu.log");
}

struct BootCase {
    const char* name;
    size_t imageSize;
    const char* marker;
    const char* mediaText;  // how isoinfo names the emulation
    int loadSegment;
    int sectorCount;
};

void PrintTo(const BootCase& c, std::ostream* os) {
    *os << c.name;
}

class BootedByBios : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootedByBios, BootCodeRuns) {
    if (!HaveTool("qemu-system-x86_64")) GTEST_SKIP() << "qemu-system-x86_64 is not installed";
    const BootCase& c = GetParam();
    ScratchDir dir;
    const std::string bootBytes = BootImage(c.marker, c.imageSize);
    WriteFile(dir / "boot.img", bootBytes);
    WriteFile(dir / "content" / "readme.txt", "a bootable disc\n");
    const fs::path image = dir / "boot.iso";
    RunResult r =
        MakeIso(image, {"--boot", (dir / "boot.img").string(), "-V", "BOOT"}, {dir / "content"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // The catalogue as another reader sees it, and the image where it points.
    if (HaveTool("isoinfo")) {
        RunResult d = RunTool({"isoinfo", "-d", "-i", image.string()});
        EXPECT_NE(d.out.find("El Torito VD version 1 found"), std::string::npos) << d.out;
        EXPECT_NE(d.out.find(c.mediaText), std::string::npos) << d.out;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(d.out, m, std::regex(R"(Load segment ([0-9A-Fa-f]+))")))
            << d.out;
        EXPECT_EQ(std::stoi(m[1], nullptr, 16), c.loadSegment) << d.out;
        ASSERT_TRUE(std::regex_search(d.out, m, std::regex(R"(Nsect ([0-9A-Fa-f]+))"))) << d.out;
        EXPECT_EQ(std::stoi(m[1], nullptr, 16), c.sectorCount) << d.out;
        ASSERT_TRUE(std::regex_search(d.out, m, std::regex(R"(Bootoff ([0-9A-Fa-f]+))"))) << d.out;
        const long sector = std::stol(m[1], nullptr, 16);
        const std::string iso = ReadFile(image);
        ASSERT_GE(iso.size(), static_cast<size_t>(sector) * 2048 + bootBytes.size());
        EXPECT_TRUE(iso.compare(static_cast<size_t>(sector) * 2048, bootBytes.size(), bootBytes) ==
                    0)
            << "the catalogue does not point at the boot image";
    }

    const std::string serial = BootAndCapture(image, dir.path(), c.marker);
    EXPECT_NE(serial.find(c.marker), std::string::npos) << "serial output: " << serial;
}

INSTANTIATE_TEST_SUITE_P(
    Images, BootedByBios,
    ::testing::Values(BootCase{"NoEmulation2048", 2048, "VORLANE NO-EMULATION BOOT OK",
                               "No Emulation Boot", 0x7C0, 4},
                      BootCase{"Floppy144", 1474560, "VORLANE FLOPPY 1.44 BOOT OK", "1.44MB Floppy",
                               0, 1}),
    [](const ::testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlane::peer
