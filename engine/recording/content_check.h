// Proving a recorded session holds the user's files: every file of a tree of
// sources is read back from the disc and compared byte for byte with its
// source, beside the sector read-back of readback.h, which proves only that
// the disc can be read.
//
// The expected tree is a project: the one just recorded (its new files carry
// their source path; files carried over from an earlier session carry none and
// are only looked for), or one built from the paths the disc was made from.
// The session's tree comes from the session import. Names are matched as the
// project matches them (letters a-z in either case), and a file name that the
// dot rule gave a trailing "." matches the same name without it either way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/project.h"
#include "image/sector_reader.h"

namespace vorlane {

class TOmbraBurner;

struct ContentDifference {
    std::string DiscPath;  // "/Folder/file.txt"
    std::string Reason;    // why it failed, for the user
};

struct ContentReport {
    int32_t Matched = 0;                       // files read back equal to their sources
    std::vector<ContentDifference> Differing;  // differ, unreadable, source gone
    std::vector<std::string> NotOnDisc;        // sources the session does not hold
    std::vector<std::string> NotInSources;     // session entries without a source
    std::string Error;                         // the session could not be read at all
    bool Stopped = false;                      // the progress callback asked to stop
    bool Passed() const {
        return Error.empty() && !Stopped && Differing.empty() && NotOnDisc.empty() &&
               NotInSources.empty();
    }
};

// Called before each file and after each block read: the file's disc path and
// bytes compared so far of all bytes to compare. Returning false stops.
using ContentProgress =
    std::function<bool(const std::string& DiscPath, uint64_t Done, uint64_t Total)>;

// Compares the session tree Session (imported from Disc) with Expected.
// Folders that are missing on either side are listed once, without their
// contents. Folder paths end in "/".
ContentReport CompareContent(SectorReader& Disc, const TImageProject& Session,
                             const TImageProject& Expected, const ContentProgress& Progress = {});

// Imports the disc's last session through the burner's drive and compares it
// with Expected (which may be the burner itself, holding the project it just
// recorded).
ContentReport CheckLastSession(TOmbraBurner& Burner, const TImageProject& Expected,
                               const ContentProgress& Progress = {});

// A path read from a disc made safe to show: control characters and bytes
// that are not UTF-8 become \xNN, and a backslash becomes "\\".
std::string ShownPath(const std::string& Path);

}  // namespace vorlane
