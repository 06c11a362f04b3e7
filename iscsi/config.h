// Settings of the iSCSI plug-in: which logical units to present, the
// initiator name and the CHAP credentials. Credentials live only in memory
// and are never part of any text this module produces.
#pragma once

#include <string>
#include <vector>

namespace vorlane::iscsi {

struct Credentials {
    std::string user;
    std::string password;
    bool empty() const { return user.empty(); }
};

struct Settings {
    std::vector<std::string>
        targets;  // iscsi://host[:port]/target-iqn/lun, may carry user%password@
    std::string initiatorName;
    Credentials chap;
    std::vector<std::string> notes;  // messages for the user (refused file, bad lines)
};

// The settings file: $XDG_CONFIG_HOME/vorlane/iscsi.conf, else ~/.config/vorlane/iscsi.conf.
std::string SettingsPath();

// Reads the settings: targets from VORLANE_ISCSI_TARGETS when set, else from
// the settings file; the initiator name from the file, else from the kept
// generated one (made and saved on first use). A settings file that others
// may read, or that belongs to another user, is refused whole.
Settings LoadSettings();

// Parses settings text (one "key = value" a line, '#' starts a comment) into
// s; unknown keys and malformed lines become notes.
void ParseSettings(const std::string& text, Settings& s);

// True when a file with this mode and owner may hold credentials: a regular
// file of the running user that neither group nor others can access.
bool PrivateEnough(unsigned mode, unsigned owner, unsigned user);

// The URL as shown to the user, the portal and the target: without
// "user%password@" and without the query (the target's user and password).
std::string DisplayUrl(const std::string& url);

// A fresh initiator name: "iqn.2026-01.org.vorlane:" + host + "-" + 8 hex digits.
std::string GenerateInitiatorName();

}  // namespace vorlane::iscsi
