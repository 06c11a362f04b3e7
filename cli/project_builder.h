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

enum class AddResult {
    Complete,    // every source is in the project
    Incomplete,  // some sources are left out (each named on stderr)
    Failed,      // a path given does not exist or cannot be added
};

// Adds every path as the window does: a folder becomes a folder of that name
// at the root with its whole contents, a file goes to the root. Symbolic links
// follow the shared walking rules (links that lead back into their own path
// or to a folder already added are not followed, dangling links are skipped;
// both are logged). Sources left out (unreadable folders, names too long,
// names that clash with another one in letter case only, a second path of the
// same name, pipes, sockets and devices) are each named on stderr.
//
// With the burner's RockRidge on, a symbolic link inside a folder is recorded
// as a link unless followLinks is set; in the Joliet tree it shows the file
// or folder it leads to when that is in the project (a line counts the links
// left out of Joliet). Names that differ in letter case only, and names too
// long for Joliet, are all kept: their ISO 9660 and Joliet names are made
// distinct, the Rock Ridge names stay exact.
AddResult AddPaths(TOmbraBurner& burner, const std::vector<std::string>& paths,
                   bool followLinks = false);
// A path or name made safe for a terminal: control characters (and the
// backslash that introduces the escapes) are shown as \xNN.
std::string PrintablePath(const std::string& path);
// Sets the volume identifiers and options before the layout.
void ApplyVolumeOptions(TOmbraBurner& burner, const VolumeOptions& options);
// The first n characters of a text, trimmed of blanks.
std::string FirstCharsTrimmed(const std::string& text, size_t n);

}  // namespace vorlane::cli
