// Fills the burner's project from paths given on the command line.
#pragma once

#include <string>
#include <vector>

#include "recording/burner.h"

namespace vorlane::cli {

struct VolumeOptions {
    std::string volume;  // empty: today's date
    std::string preparer, publisher, copyright;
    bool joliet = true;
    std::string bootImage;
};

// Adds every path as the window does: a folder becomes a folder of that name
// at the root with its whole contents, a file goes to the root. Problems
// (unreadable folders, names too long) are reported on stderr. Returns false
// when a path does not exist.
bool AddPaths(TOmbraBurner& burner, const std::vector<std::string>& paths);
// Sets the volume identifiers and options before the layout.
void ApplyVolumeOptions(TOmbraBurner& burner, const VolumeOptions& options);
// Today's date as the project's root is named ("13 дек 2026").
std::string DefaultVolumeName();
// The first n characters of a text, trimmed of blanks.
std::string FirstCharsTrimmed(const std::string& text, size_t n);

}  // namespace vorlane::cli
