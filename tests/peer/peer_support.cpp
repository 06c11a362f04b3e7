/*
 * Runs external programs for the peer tests and turns their output into data the tests can
 * compare. RunTool starts a program without a shell, with stdin on /dev/null and stdout and stderr
 * on pipes; MakeIso, ExtractImage and IsoinfoListing build their argument lists on top of it.
 * ScratchDir creates a unique temporary folder and deletes it. Before deleting, both ScratchDir
 * and ExtractImage add owner permissions to every folder so read-only folders can be removed. The
 * remaining helpers write and read files, make repeatable filler bytes, and snapshot trees as maps
 * and sorted lists.
 */
#include "peer_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vorlane::peer {

ScratchDir::ScratchDir() {
    std::string templ = (fs::temp_directory_path() / "vorlane-peer-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why it is given the string's writable buffer.
    // A failure throws instead of leaving path_ empty.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Make read-only folders of a test removable again.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

RunResult RunTool(const std::vector<std::string>& argv) {
    RunResult r;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the child from inheriting the other pipe ends. The dup2 copies on
    // descriptors 1 and 2 stay open in the child.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // With stdin on /dev/null, a tool that reads input sees end of file instead of waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks up argv[0] on PATH and passes the current environment along.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        r.err = "cannot start " + argv[0];
        return r;
    }
    // Both pipes are drained together so a child blocked on a full stderr pipe cannot stall while
    // the parent waits on stdout.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        // Waits without a timeout. A poll error ends the loop with whatever output was gathered so
        // far.
        if (::poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are included so a closed pipe still reaches read, which then
            // returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                // A descriptor of -1 is ignored by poll, so a finished pipe is never read again.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that ended by a signal gives -1, the same value RunResult holds by default.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool HaveTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    // Without PATH, two standard folders are searched. Empty PATH entries are skipped, not treated
    // as the current folder.
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string CliPath() {
    // Reads /proc/self/exe, so the lookup is Linux-only. The tool is expected in the same folder
    // as the test binary.
    return (fs::read_symlink("/proc/self/exe").parent_path() / "vorlane-cli").string();
}

RunResult MakeIso(const fs::path& image, const std::vector<std::string>& extra,
                  const std::vector<fs::path>& paths) {
    // Extra options go before the source paths.
    std::vector<std::string> argv = {CliPath(), "mkiso", "-o", image.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const auto& p : paths) argv.push_back(p.string());
    return RunTool(argv);
}

void WriteFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream f(file, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + file.string());
}

std::string ReadFile(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string instead of an exception.
    s << f.rdbuf();
    return s.str();
}

std::string Pattern(size_t length, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(length, '\0');
    // Keeps the low byte of each mt19937 output. The generator is fully specified by the standard,
    // so a length and seed give the same bytes everywhere.
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::map<std::string, std::string> TreeContents(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::is_directory(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).generic_string()] = ReadFile(e.path());
    }
    return out;
}

std::vector<std::string> TreeFolders(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::is_directory(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory()) out.push_back(fs::relative(e.path(), root).generic_string());
    }
    // Sorted so the result does not depend on directory iteration order.
    std::sort(out.begin(), out.end());
    return out;
}

const char* ReaderName(Reader r) {
    switch (r) {
        case Reader::Xorriso:
            return "xorriso";
        case Reader::SevenZip:
            return "7z";
        case Reader::Bsdtar:
            return "bsdtar";
    }
    return "?";
}

bool ExtractImage(Reader reader, const fs::path& image, const fs::path& dest, std::string* log) {
    fs::create_directories(dest);
    RunResult r;
    switch (reader) {
        case Reader::Xorriso:
            r = RunTool({"xorriso", "-osirrox", "on", "-indev", image.string(), "-extract", "/",
                         dest.string()});
            break;
        case Reader::SevenZip:
            // 7z takes the destination glued to "-o"; -y answers every prompt with yes.
            r = RunTool({"7z", "x", "-y", "-o" + dest.string(), image.string()});
            break;
        case Reader::Bsdtar:
            r = RunTool({"bsdtar", "-xf", image.string(), "-C", dest.string()});
            break;
    }
    // The log is filled whether or not the reader succeeded, so failure messages can show it.
    if (log) *log = r.out + r.err;
    // xorriso extracts read-only folders as they are on the medium; open them up
    // so that the tree can be compared and removed.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // Only exit code 0 counts as success; the permission fix above runs either way.
    return r.exitCode == 0;
}

Listing IsoinfoListing(const fs::path& image, bool joliet, std::string* raw) {
    std::vector<std::string> argv = {"isoinfo", "-l", "-i", image.string()};
    if (joliet) argv.push_back("-J");
    RunResult r = RunTool(argv);
    if (raw) *raw = r.out + r.err;
    Listing out;
    std::istringstream lines(r.out);
    std::string line, dir;
    const std::string head = "Directory listing of ";
    while (std::getline(lines, line)) {
        // A header line starts a new directory entry, with trailing spaces trimmed from its path.
        if (line.rfind(head, 0) == 0) {
            dir = line.substr(head.size());
            while (!dir.empty() && dir.back() == ' ') dir.pop_back();
            out.emplace_back(dir, std::vector<std::string>{});
            continue;
        }
        // "----------   0    0    0   6 Dec 13 2026 [    153 00]  NAME ". A
        // flags byte with bit 7 set is printed sign-extended and without the
        // closing bracket: "[    150 FFFF NAME".
        static const std::regex record(R"(\[\s*-?\d+ [0-9A-F]+\]? +(.*?) ?$)");
        std::smatch m;
        // Lines before the first header are skipped, as are lines that are not records.
        if (dir.empty() || !std::regex_search(line, m, record)) continue;
        std::string name = m[1];
        if (name == "." || name == "..") continue;
        out.back().second.push_back(name);
    }
    return out;
}

std::vector<std::string> NamesIn(const Listing& listing, const std::string& dir) {
    for (const auto& [path, names] : listing) {
        // Only the first directory with that path is returned, even when the path occurs twice.
        if (path == dir) return names;
    }
    return {};
}

std::string IsoinfoField(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            std::string v = line.substr(key.size() + 1);
            // Drops the single space after the colon. A missing key returns a marker naming the
            // key, so a failed comparison shows what was missing.
            if (!v.empty() && v.front() == ' ') v.erase(0, 1);
            return v;
        }
    }
    return "<missing " + key + ">";
}

}  // namespace vorlane::peer
