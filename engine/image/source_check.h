// The sources of a project looked at once before anything is recorded: every
// file that is gone, cannot be read or no longer has the size the project
// records is found at the start, all of them together, instead of one at a
// time in the middle of a recording.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane {

class TImageProject;

struct SourceProblem {
    std::string Path;    // the source as the file system spells it
    std::string Reason;  // in words for the user
};

// Opens the source once for reading and compares its size with `size`: empty
// when both are fine, otherwise why not.
std::string SourceProblemOf(const std::string& path, int64_t size);

// Every file whose data the project would read (previous-session entries,
// folders and links hold none), in the project's order.
std::vector<SourceProblem> CheckProjectSources(const TImageProject& project);

}  // namespace vorlane
