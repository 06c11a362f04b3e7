// Settings of the iSCSI plug-in: the settings file, its protection, the kept
// initiator name, and what a user sees when a target cannot be reached.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "iscsi/config.h"
#include "peer_support.h"
#include "tgt_target.h"

namespace vorlane::iscsi {
namespace {

using peer::ScratchDir;
using peer::WriteFile;

// Sets environment variables for one test and restores them afterwards.
class Env {
  public:
    // Remember runs before the change so that the value in force before this call is captured.
    void Set(const char* name, const std::string& value) {
        Remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void Unset(const char* name) {
        Remember(name);
        ::unsetenv(name);
    }
    // Replays each remembered entry in the order it was recorded, putting back a remembered value
    // or removing the variable when none was recorded.
    ~Env() {
        for (auto& [name, value, had] : saved_) {
            if (had)
                ::setenv(name.c_str(), value.c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    // getenv gives null for an unset variable, so `had` tells "unset" apart from "set to empty",
    // and the destructor can remove the variable instead of leaving it set to an empty value.
    void Remember(const char* name) {
        const char* v = std::getenv(name);
        saved_.push_back({name, v ? v : "", v != nullptr});
    }
    // One remembered variable: its name, the value it had, and whether it existed at all.
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

// The input covers two targets on one line split by spaces, stray leading and trailing spaces, a
// value that itself holds '=' (only the first '=' splits), a line with no '=' at all, and a
// misspelled key.
TEST(IscsiSettings, ParsesKeysCommentsAndReportsBadLinesWithoutValues) {
    Settings s;
    ParseSettings(
        "# drives of the burn station\n"
        "target = iscsi://10.1.1.1/iqn.a:b/1 iscsi://h:3261/iqn.c:d/2\n"
        "  target=iscsi://x/iqn.e:f/0  \n"
        "initiator = iqn.2026-01.org.example:me\n"
        "chap-user = alice\n"
        "chap-password = s3cr3t=with=equals\n"
        "no equals sign here\n"
        "chap-pasword = typo-secret\n",
        s);
    // The three targets keep their order, from the first line and then the second.
    EXPECT_EQ(s.targets,
              (std::vector<std::string>{"iscsi://10.1.1.1/iqn.a:b/1", "iscsi://h:3261/iqn.c:d/2",
                                        "iscsi://x/iqn.e:f/0"}));
    EXPECT_EQ(s.initiatorName, "iqn.2026-01.org.example:me");
    EXPECT_EQ(s.chap.user, "alice");
    EXPECT_EQ(s.chap.password, "s3cr3t=with=equals");
    // Exactly two notes: the seventh input line (no '='), and the unknown key "chap-pasword".
    ASSERT_EQ(s.notes.size(), 2u);
    EXPECT_NE(s.notes[0].find("строка 7"), std::string::npos);
    EXPECT_NE(s.notes[1].find("chap-pasword"), std::string::npos);
    // A note names an unknown key but must never echo its value, because a mistyped password key
    // would otherwise put the secret on screen.
    for (const auto& n : s.notes) EXPECT_EQ(n.find("typo-secret"), std::string::npos) << n;
}

// PrivateEnough(mode, owner, user) accepts only a regular file owned by the user with no group or
// other bits: 0600 and 0400 pass, while group read, other read, group execute, a root-owned file
// and a directory are each refused.
TEST(IscsiSettings, OnlyAnOwnersPrivateRegularFileMayHoldCredentials) {
    struct Case {
        unsigned mode, owner, user;
        bool ok;
    } cases[] = {
        {S_IFREG | 0600, 1000, 1000, true},  {S_IFREG | 0400, 1000, 1000, true},
        {S_IFREG | 0640, 1000, 1000, false}, {S_IFREG | 0604, 1000, 1000, false},
        {S_IFREG | 0610, 1000, 1000, false}, {S_IFREG | 0600, 0, 1000, false},
        {S_IFDIR | 0700, 1000, 1000, false},
    };
    // The mode prints in octal so a failing case reads like 100640.
    for (const auto& c : cases)
        EXPECT_EQ(PrivateEnough(c.mode, c.owner, c.user), c.ok) << std::oct << c.mode;
}

// DisplayUrl drops everything before the last '@' of the authority, so "a%b@c@host" shows only the
// host. It also drops the whole query, where target_password can appear.
TEST(IscsiSettings, DisplayedUrlsNeverCarryCredentials) {
    struct Case {
        const char *url, *shown;
    } cases[] = {
        {"iscsi://alice%pw@host:3260/iqn.a:b/1", "iscsi://host:3260/iqn.a:b/1"},
        {"iscsi://alice@host/iqn.a:b/1", "iscsi://host/iqn.a:b/1"},
        {"iscsi://host/iqn.a:b/1", "iscsi://host/iqn.a:b/1"},
        {"iscsi://a%b@c@host/iqn.x/0", "iscsi://host/iqn.x/0"},
        {"iscsi://host:3260/iqn.a:b/1?target_user=t&target_password=secret",
         "iscsi://host:3260/iqn.a:b/1"},
        {"iscsi://alice%pw@host/iqn.a:b/1?header_digest=crc32c", "iscsi://host/iqn.a:b/1"},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayUrl(c.url), c.shown);
}

// Targets from the environment replace those in the file, yet chap-user still comes from the file.
TEST(IscsiSettings, EnvironmentWinsAndInitiatorNameIsKept) {
    ScratchDir dir;
    Env env;
    env.Set("XDG_CONFIG_HOME", dir.path().string());
    env.Set("VORLANE_ISCSI_TARGETS", " iscsi://a/iqn.a:b/1   iscsi://b/iqn.c:d/1 ");
    std::filesystem::create_directories(dir / "vorlane");
    WriteFile(dir / "vorlane/iscsi.conf", "target = iscsi://file/iqn.f:g/1\nchap-user = bob\n");
    ::chmod((dir / "vorlane/iscsi.conf").c_str(), 0600);

    Settings first = LoadSettings();
    EXPECT_EQ(first.targets,
              (std::vector<std::string>{"iscsi://a/iqn.a:b/1", "iscsi://b/iqn.c:d/1"}));
    EXPECT_EQ(first.chap.user, "bob");
    // rfind with position 0 tests only for the prefix "iqn.".
    EXPECT_EQ(first.initiatorName.rfind("iqn.", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "vorlane/iscsi-initiator").c_str(), &st), 0);
    // The stored initiator name must have no group or other permission bits.
    EXPECT_EQ(st.st_mode & 077, 0u);

    // With the variable gone, the second load falls back to the file's target and must reuse the
    // same stored initiator name.
    env.Unset("VORLANE_ISCSI_TARGETS");
    Settings second = LoadSettings();
    EXPECT_EQ(second.initiatorName, first.initiatorName);
    EXPECT_EQ(second.targets, (std::vector<std::string>{"iscsi://file/iqn.f:g/1"}));
}

// A 0644 settings file gives neither targets nor CHAP credentials. The first note tells the user
// to run "chmod 600" and shows the mode as "0644".
TEST(IscsiSettings, FileReadableByOthersIsRefusedWhole) {
    ScratchDir dir;
    Env env;
    env.Set("XDG_CONFIG_HOME", dir.path().string());
    env.Unset("VORLANE_ISCSI_TARGETS");
    std::filesystem::create_directories(dir / "vorlane");
    WriteFile(dir / "vorlane/iscsi.conf",
              "target = iscsi://file/iqn.f:g/1\nchap-user = bob\nchap-password = hunter2\n");
    ::chmod((dir / "vorlane/iscsi.conf").c_str(), 0644);
    Settings s = LoadSettings();
    EXPECT_TRUE(s.targets.empty());
    EXPECT_TRUE(s.chap.empty());
    ASSERT_FALSE(s.notes.empty());
    EXPECT_NE(s.notes[0].find("chmod 600"), std::string::npos) << s.notes[0];
    EXPECT_NE(s.notes[0].find("0644"), std::string::npos) << s.notes[0];
}

// No target on the port: the drive scan ends quickly, says why, and never
// shows the password of the URL.
TEST(IscsiPlugin, UnreachableTargetFailsFastWithoutShowingTheSecret) {
    ScratchDir dir;
    Env env;
    env.Set("XDG_CONFIG_HOME", (dir / "cfg").string());
    // Port 1 on loopback: nothing listens there.
    env.Set("VORLANE_ISCSI_TARGETS", "iscsi://alice%topsecret@127.0.0.1:1/iqn.2026-01.x:y/1");
    // The tool runs with a 60 s limit. The assertions then ask for a non-zero exit within 20 s,
    // and for stderr to show the URL with its user part removed.
    auto o = iscsitest::Run({iscsitest::CliPath(), "devices", "--aspi-library",
                             iscsitest::PluginPath(), "--prefer-library"},
                            dir.path(), 60);
    EXPECT_FALSE(o.timedOut);
    EXPECT_NE(o.exitCode, 0);
    EXPECT_LT(o.seconds, 20);
    EXPECT_NE(o.err.find("iscsi://127.0.0.1:1/iqn.2026-01.x:y/1"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Приводы CD/DVD не найдены"), std::string::npos) << o.err;
    // all() joins stdout and stderr, so the password is absent from both.
    EXPECT_EQ(o.all().find("topsecret"), std::string::npos) << o.all();
}

TEST(IscsiPlugin, NoTargetsConfiguredIsExplained) {
    ScratchDir dir;
    Env env;
    env.Set("XDG_CONFIG_HOME", (dir / "cfg").string());
    // An empty target list, with no settings file in the scratch folder, must produce an error
    // that names the variable.
    env.Set("VORLANE_ISCSI_TARGETS", "");
    auto o = iscsitest::Run({iscsitest::CliPath(), "devices", "--aspi-library",
                             iscsitest::PluginPath(), "--prefer-library"},
                            dir.path(), 60);
    EXPECT_NE(o.exitCode, 0);
    EXPECT_NE(o.err.find("VORLANE_ISCSI_TARGETS"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace vorlane::iscsi
