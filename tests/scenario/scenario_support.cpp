/*
 * Runs the command-line tool and the virtual-drive tool found beside the test executable, and
 * reads their output into what the tests compare. The constructor points the process environment
 * at this object's scratch folder, so every tool started afterwards works on the same drive.
 * StartCli and WaitCli go as a pair: the first starts the tool in the background with its output
 * sent to files, and the second waits for it and collects those files. The free functions read
 * images with peer tools, build sample trees and reduce file contents to comparable digests.
 */
#include "scenario_support.h"

#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace vorlane::scenario {

namespace {

// The path comes from /proc/self/exe, so the tool binaries must sit in the same folder as the
// running test binary.
std::string BinPath(const std::string& name) {
    return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// The output buffer is twice the input plus 16 bytes and is trimmed to what iconv wrote. If the
// converter cannot be opened, the input comes back unchanged.
std::string Koi8ToUtf8(const std::string& in) {
    iconv_t cd = iconv_open("UTF-8", "KOI8-R");
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    std::string out(in.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

}  // namespace

// setenv with overwrite changes the whole process environment. The most recently constructed
// VirtualDrive therefore decides the folder that later tools and any plug-in loaded in process
// will see.
VirtualDrive::VirtualDrive() {
    ::setenv("VORLANE_VDRIVE_DIR", (scratch_ / "drive").c_str(), 1);
    ::setenv("VORLANE_VDRIVE_SPEED_SCALE", "0", 1);
    ::setenv("VORLANE_WAIT_SCALE", "0.01", 1);
}

RunResult VirtualDrive::Cli(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {BinPath("vorlane-cli")};
    argv.insert(argv.end(), args.begin(), args.end());
    return peer::RunTool(argv);
}

RunResult VirtualDrive::Vdrive(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {BinPath("vorlane-vdrive")};
    argv.insert(argv.end(), args.begin(), args.end());
    return peer::RunTool(argv);
}

// The given env entries come before the inherited environment. stdin is /dev/null, and stdout and
// stderr are truncated into files in the scratch folder on every start. The result is -1 if the
// spawn fails.
int VirtualDrive::StartCli(const std::vector<std::string>& args,
                           const std::vector<std::string>& env) const {
    std::vector<std::string> argv = {BinPath("vorlane-cli")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envStrings(env);
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    std::vector<char*> a, e;
    for (auto& x : argv) a.push_back(x.data());
    a.push_back(nullptr);
    for (auto& x : envStrings) e.push_back(x.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (scratch_ / "cli.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch_ / "cli.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// If pid is not positive or waitpid fails, exitCode keeps its default. A run ended by a signal
// gives -1. Both output files are read in every case.
RunResult VirtualDrive::WaitCli(int pid) const {
    RunResult r;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = peer::ReadFile(scratch_ / "cli.out");
    r.err = peer::ReadFile(scratch_ / "cli.err");
    return r;
}

// Lines starting with the write speed or the buffer are dropped, so snapshots taken before and
// after a refused operation compare equal on the disc itself.
std::string VirtualDrive::DiscStatus() const {
    std::istringstream lines(Vdrive({"status"}).out);
    std::string line, out;
    while (std::getline(lines, line)) {
        if (line.rfind("Скорость записи", 0) == 0 || line.rfind("Буфер", 0) == 0) continue;
        out += line + "\n";
    }
    return out;
}

// Each line holding "Начало:" adds one start, in the order the sessions command prints them. stoul
// throws if no number follows the key.
std::vector<uint32_t> VirtualDrive::SessionStarts() const {
    std::istringstream lines(Cli({"sessions"}).out);
    std::string line;
    std::vector<uint32_t> out;
    const std::string key = "Начало:";
    while (std::getline(lines, line)) {
        auto at = line.find(key);
        if (at != std::string::npos)
            out.push_back(static_cast<uint32_t>(std::stoul(line.substr(at + key.size()))));
    }
    return out;
}

// The export command's result is not checked, so the path is returned whether or not the file was
// written.
fs::path VirtualDrive::Export(const std::string& name) const {
    fs::path file = scratch_ / name;
    Vdrive({"export", file.string()});
    return file;
}

// Any earlier extraction for this start is removed first. Owner permissions are then added to
// every extracted directory so that later walks and removals can enter them.
std::map<std::string, std::string> XorrisoFiles(const fs::path& image, uint32_t start,
                                                const fs::path& scratch, std::string* log) {
    fs::path dest = scratch / ("xorriso-" + std::to_string(start));
    fs::remove_all(dest);
    RunResult r =
        peer::RunTool({"xorriso", "-indev", image.string(), "-load", "sbsector",
                       std::to_string(start), "-osirrox", "on", "-extract", "/", dest.string()});
    if (log) *log = r.out + r.err;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    return TreeDigest(dest);
}

// A trailing ";1" is cut from each name and empty lines are skipped. The list is sorted so that
// directory order does not matter.
std::vector<std::string> IsoinfoPaths(const fs::path& image, uint32_t start, std::string* log) {
    RunResult r = peer::RunTool(
        {"isoinfo", "-i", image.string(), "-T", std::to_string(start), "-J", "-j", "koi8-r", "-f"});
    if (log) *log = r.out + r.err;
    std::istringstream lines(Koi8ToUtf8(r.out));
    std::string line;
    std::vector<std::string> out;
    while (std::getline(lines, line)) {
        if (line.size() > 2 && line.compare(line.size() - 2, 2, ";1") == 0)
            line.resize(line.size() - 2);
        if (!line.empty()) out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// big.bin is 700*1024+17 = 716817 bytes, which fills 350 sectors of 2048 bytes and spills 17 bytes
// into a 351st. Each file's pattern uses its own seed offset.
std::map<std::string, std::string> SampleProject(uint32_t seed) {
    return {
        {"readme.txt", "первая сессия\n"},
        {"empty.dat", ""},
        {"big.bin", peer::Pattern(700 * 1024 + 17, seed)},
        {"Документы/Отчёт за третий квартал с очень длинным именем файла.txt",
         peer::Pattern(5000, seed + 1)},
        {"Документы/Вложенная папка/ещё глубже/data.bin", peer::Pattern(70000, seed + 2)},
    };
}

void WriteTree(const fs::path& root, const std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : files) peer::WriteFile(root / fs::path(path), bytes);
}

std::string Describe(const RunResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Each byte is XORed in and then multiplied, wrapping modulo 2^64. The entry is "size:hash", so an
// empty file gives "0:1469598103934665603".
std::map<std::string, std::string> Digest(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : files) {
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
        out[path] = std::to_string(bytes.size()) + ":" + std::to_string(h);
    }
    return out;
}

std::map<std::string, std::string> TreeDigest(const fs::path& root) {
    return Digest(peer::TreeContents(root));
}

}  // namespace vorlane::scenario
