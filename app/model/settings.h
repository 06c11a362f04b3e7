// The preferences kept between runs: section "SETTING" of the settings file.
#pragma once

#include <QString>

namespace vorlane::app {

struct Settings {
    bool EjectCD = false;
    bool PerformOPC = true;
    bool TestCD = true;
    // After a recording, the files read back from the disc and compared
    // with their sources, beside TestCD's reading of every sector.
    bool TestContent = false;
    int ReadRetry = 10;
    // Symbolic links added to a Rock Ridge project are followed (their files
    // and folders recorded) instead of recorded as links.
    bool FollowLinks = false;
    QString Preparer, Publisher, Copyright;
};

// Widths of the volume descriptor fields the identifiers go into.
inline constexpr int kPreparerLength = 128;
inline constexpr int kPublisherLength = 128;
inline constexpr int kCopyrightLength = 37;
// Bounds of the read retry count (the settings dialog's spin edit).
inline constexpr int kReadRetryMin = 0;
inline constexpr int kReadRetryMax = 100;

// The settings file of this program: "<name>.ini" beside the program when that
// file exists and is writable (a portable install), otherwise
// $XDG_CONFIG_HOME/vorlane/vorlane.ini (default ~/.config).
QString SettingsFilePath();
QString SettingsFilePath(const QString& programPath);

// Reads the nine keys; a missing file, key or unreadable value gives the default.
Settings ReadSettings(const QString& path);
// Writes the nine keys (identifiers cut to their field widths and trimmed),
// keeping every other text line of an existing file (binary garbage goes).
// False, with the reason for the user in *error, when the file could not be
// written (it is then left as it was).
bool WriteSettings(const QString& path, const Settings& s, QString* error = nullptr);

// The first `width` characters of `text`, line breaks and other control
// characters turned into blanks, trimmed: what an identifier is stored as.
QString CutIdentifier(const QString& text, int width);

}  // namespace vorlane::app
