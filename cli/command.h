// Subcommands of vorlane-cli. Each subcommand lives in its own file and
// registers itself with a static Command object.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace vorlane::cli {

// Exit status of a command that finished but left items out, each named in a
// warning: entries it could not read from the disc, files it could not extract,
// sources it could not record (the image or disc is still written). 0 is done,
// 1 failed, 2 a usage error.
inline constexpr int kExitIncomplete = 3;
// Exit status of a usage error: bad options, values or paths.
inline constexpr int kExitUsage = 2;

// Options every subcommand shares.
struct GlobalOptions {
    int drive = -1;              // index into the device list; -1: the first drive that can write
    std::string aspiLibrary;     // --aspi-library
    bool preferLibrary = false;  // --prefer-library
    bool verbose = false;        // --verbose: every log line of the drive layer
};

// A subcommand: setup adds it (and its options) to the application and
// returns the function that runs it; that function returns the exit status.
struct Command {
    using Setup = std::function<std::function<int()>(CLI::App& app, GlobalOptions& global)>;
    Command(int order, Setup setup);
};

}  // namespace vorlane::cli
