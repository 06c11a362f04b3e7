// Copying files and folders of an imported session to a local folder: the walk
// that the command line and the session browser share.
//
// Names come from the disc and are never followed as paths: SafeLocalName
// turns each one into a single local name. A file is written under a
// temporary name and renamed into place only when complete, so a file whose
// data cannot be read leaves nothing behind, and a local file of the same
// name is never replaced unless the caller asks for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/project.h"
#include "image/sector_reader.h"

namespace vorlane {

// One local name for a name read from a disc: "/", NUL and every other control
// character (below 0x20, DEL) become "_", "." and ".." become "_" and "__", an
// empty name "_"; the result is cut to 255 bytes (never inside a UTF-8 sequence).
std::string SafeLocalName(const std::string& name);

// The name of an entry as listed and extracted: its Rock Ridge name when it
// has one, else a file's long name without a
// single dot at its end, the one the dot rule adds to names without an
// extension ("Makefile." is shown as "Makefile"), as other readers of the
// disc show it. The project keeps the recorded name, so that a later session
// records it again unchanged.
std::string ShownName(const TFEntry& entry);

// The path of a project directory or entry on the disc, "/"-separated, in the
// names' own letter case ("/" for the root).
std::string DiscPath(const TDEntry* dir);

// What a disc path names: a folder (Dir set; Entry is null for the root) or a
// file (Entry set, Dir null). Both null when nothing matches.
struct DiscPathMatch {
    const TDEntry* Dir = nullptr;
    const TFEntry* Entry = nullptr;
    bool Found() const { return Dir || Entry; }
};
// Finds "/Folder/sub/file.txt" ("/" or "\" separated) in the project, letter
// case a-z ignored as FindFile does; a name also finds the file recorded with
// a dot added at its end ("Makefile" finds "Makefile.").
DiscPathMatch FindDiscPath(const TImageProject& Project, const std::string& Path);

struct ExtractFailure {
    std::string DiscPath;  // the entry on the disc
    std::string Reason;
};

struct ExtractReport {
    int32_t Extracted = 0;                 // files written
    std::vector<ExtractFailure> Failures;  // files and folders not extracted
    bool Stopped = false;                  // the progress callback asked to stop
};

// Called before each file with its path on the disc; returning false stops
// the walk.
using TExtractProgress = std::function<bool(const std::string& DiscPath)>;

// Creates DestFolder and extracts every file and folder of Dir into it,
// recursively. When DestFolder cannot be created (also when it exists already,
// unless Overwrite) nothing is extracted and that is reported. A folder that
// cannot be created is reported and its contents are left out; a file that
// cannot be extracted (also one whose name is taken, unless Overwrite) is
// reported and the walk goes on. With Overwrite existing folders are used
// and existing files replaced.
ExtractReport ExtractTree(SectorReader& Disc, TImageProject& Project, const TDEntry* Dir,
                          const std::string& DestFolder, const TExtractProgress& OnFile = {},
                          bool Overwrite = false);

// Extracts what a disc path names (FindDiscPath) into the existing folder
// DestFolder: a file or a folder under its safe name (a folder as ExtractTree
// does), the root ("/" or empty) as its contents straight into DestFolder.
ExtractReport ExtractPath(SectorReader& Disc, TImageProject& Project, const std::string& Path,
                          const std::string& DestFolder, const TExtractProgress& OnFile = {},
                          bool Overwrite = false);

}  // namespace vorlane
