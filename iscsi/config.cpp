/*
 * Loads the iSCSI settings. The config folder comes from XDG_CONFIG_HOME or HOME, and a settings
 * file that is not private to the running user is refused. Its "key = value" lines are parsed into
 * targets, the initiator name and CHAP credentials, and VORLANE_ISCSI_TARGETS, when set, replaces
 * the targets. When no initiator name is given, one is read from, or generated and saved into, the
 * iscsi-initiator file. Problems become notes rather than failures, and notes never quote values.
 */
#include "iscsi/config.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vorlane::iscsi {

namespace {

std::string Trim(const std::string& s) {
    // A line of only spaces, tabs or carriage returns yields an empty string.
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string ConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME. With neither set, the path is
    // empty, so no settings file is read and no initiator name is kept.
    if (xdg && *xdg == '/') return std::string(xdg) + "/vorlane";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config/vorlane";
    return {};
}

bool ReadWhole(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        // Input over 1 MiB counts as a read failure.
        if (out.size() > (1u << 20)) return false;  // no settings file is that large
    }
}

void SplitTargets(const std::string& text, std::vector<std::string>& out) {
    // Targets are whitespace-separated, so one line may list several, and repeated target keys
    // append.
    std::istringstream in(text);
    std::string url;
    while (in >> url) out.push_back(url);
}

// The kept initiator name: read it, or make one and save it (owner only).
std::string KeptInitiatorName(const std::string& folder, std::vector<std::string>& notes) {
    if (folder.empty()) return GenerateInitiatorName();
    std::string path = folder + "/iscsi-initiator";
    // O_NOFOLLOW makes a symbolic link at this path fail to open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        std::string text;
        bool ok = ReadWhole(fd, text);
        ::close(fd);
        // Only the trimmed first line counts. Unless it starts with "iqn.", a new name is
        // generated and the file is rewritten.
        std::string name = Trim(text.substr(0, text.find('\n')));
        if (ok && name.rfind("iqn.", 0) == 0) return name;
    }
    std::string name = GenerateInitiatorName();
    // Both folders may be missing; each is made for the owner only.
    std::string parent = folder.substr(0, folder.find_last_of('/'));
    ::mkdir(parent.c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    // Writing to a temporary file and renaming it means the kept file is never seen half-written.
    std::string tmp = path + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        notes.push_back("iSCSI: не удалось сохранить имя инициатора в " + path + ": " +
                        std::strerror(errno));
        return name;
    }
    std::string line = name + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // A failed close counts as a failed save too, since write errors may surface only there.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        notes.push_back("iSCSI: не удалось сохранить имя инициатора в " + path);
    }
    return name;
}

}  // namespace

std::string SettingsPath() {
    std::string folder = ConfigFolder();
    return folder.empty() ? std::string() : folder + "/iscsi.conf";
}

bool PrivateEnough(unsigned mode, unsigned owner, unsigned user) {
    // Mode 0100600 owned by the user passes. 0100644 fails because its group and other bits (044)
    // are set.
    return S_ISREG(mode) && (mode & 077) == 0 && owner == user;
}

void ParseSettings(const std::string& text, Settings& s) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string t = Trim(line);
        // Only a line whose first non-blank character is '#' is a comment; in "a = b # c" the
        // value is "b # c".
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            s.notes.push_back("iSCSI: строка " + std::to_string(number) +
                              " файла настроек не имеет вида «ключ = значение»");
            continue;
        }
        std::string key = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        // Keys match exactly and case-sensitively. A later line overwrites the same key, except
        // target, which appends.
        if (key == "target")
            SplitTargets(value, s.targets);
        else if (key == "initiator")
            s.initiatorName = value;
        else if (key == "chap-user")
            s.chap.user = value;
        else if (key == "chap-password")
            s.chap.password = value;
        else  // the value may be a secret: never repeat it
            s.notes.push_back("iSCSI: неизвестный ключ «" + key + "» в строке " +
                              std::to_string(number) + " файла настроек");
    }
}

Settings LoadSettings() {
    Settings s;
    std::string path = SettingsPath();
    if (!path.empty()) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            struct stat st {};
            std::string text;
            // fstat on the open descriptor checks the very file that is then read.
            if (::fstat(fd, &st) != 0) {
                s.notes.push_back("iSCSI: файл настроек " + path + " не читается");
            } else if (!PrivateEnough(st.st_mode, st.st_uid, ::geteuid())) {
                char mode[8];
                // The permission bits are printed in octal, for example "0644".
                std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
                s.notes.push_back("iSCSI: файл настроек " + path + " (права " + mode +
                                  ") доступен не только владельцу и не используется; "
                                  "выполните: chmod 600 " +
                                  path);
            } else if (!ReadWhole(fd, text)) {
                s.notes.push_back("iSCSI: файл настроек " + path + " не читается");
            } else {
                ParseSettings(text, s);
            }
            ::close(fd);
        } else if (errno != ENOENT) {
            s.notes.push_back("iSCSI: файл настроек " + path +
                              " не открывается: " + std::strerror(errno));
        }
    }
    // A set variable replaces the file's targets even when it is empty.
    if (const char* env = std::getenv("VORLANE_ISCSI_TARGETS")) {
        s.targets.clear();
        SplitTargets(env, s.targets);
    }
    // An initiator name from the settings file takes precedence over the kept one.
    if (s.initiatorName.empty()) {
        std::string folder = ConfigFolder();
        s.initiatorName = KeptInitiatorName(folder, s.notes);
    }
    return s;
}

std::string DisplayUrl(const std::string& full) {
    const std::string scheme = "iscsi://";
    // The query may carry the target's own user and password.
    const std::string url = full.substr(0, full.find('?'));
    if (url.rfind(scheme, 0) != 0) return url;
    size_t hostEnd = url.find('/', scheme.size());
    size_t at = url.rfind('@', hostEnd == std::string::npos ? url.size() : hostEnd);
    if (at == std::string::npos || at < scheme.size()) return url;
    return scheme + url.substr(at + 1);
}

std::string GenerateInitiatorName() {
    char host[256] = {};
    // The buffer is zero-filled and one byte shorter is passed, so the name always ends with a
    // terminator.
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "host");
    std::string h;
    for (const char* p = host; *p; ++p) {
        char c = *p;
        // Lowercase letters, digits, '-' and '.' are kept, uppercase is lowered, and anything else
        // is dropped: "My_Box" becomes "mybox".
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')
            h += c;
        else if (c >= 'A' && c <= 'Z')
            h += static_cast<char>(c - 'A' + 'a');
    }
    if (h.empty()) h = "host";
    uint32_t r = 0;
    // When getrandom does not fill all four bytes, the tail is derived from the process id
    // instead.
    if (::getrandom(&r, sizeof r, 0) != sizeof r)
        r = static_cast<uint32_t>(::getpid()) * 2654435761u;
    char tail[16];
    // The tail is always eight zero-padded hex digits.
    std::snprintf(tail, sizeof tail, "%08x", r);
    return "iqn.2026-01.org.vorlane:" + h + "-" + tail;
}

}  // namespace vorlane::iscsi
