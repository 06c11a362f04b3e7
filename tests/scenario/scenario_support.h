// Helpers of the recording scenarios: a private virtual recorder per test,
// running vorlane-cli and vorlane-vdrive against it, reading the exported disc
// with isoinfo and xorriso.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "peer_support.h"

namespace vorlane::scenario {

using peer::RunResult;
using peer::ScratchDir;
namespace fs = std::filesystem;

// A scratch folder whose drive state directory the tools use: the
// environment of this process points the recorder at it, instant and with
// short engine waits.
class VirtualDrive {
  public:
    VirtualDrive();
    const fs::path& dir() const { return scratch_.path(); }
    fs::path operator/(const std::string& name) const { return scratch_ / name; }

    RunResult Cli(const std::vector<std::string>& args) const;
    RunResult Vdrive(const std::vector<std::string>& args) const;
    // "vorlane-vdrive status" without the lines that change without a write.
    std::string DiscStatus() const;
    // Start sector of each session, from "vorlane-cli sessions".
    std::vector<uint32_t> SessionStarts() const;
    // Starts vorlane-cli with extra environment settings, its output going to
    // files of the scratch folder; returns the process id.
    int StartCli(const std::vector<std::string>& args, const std::vector<std::string>& env) const;
    // Waits for a process started by StartCli; its exit code and output.
    RunResult WaitCli(int pid) const;
    // The virtual disc as a flat image file.
    fs::path Export(const std::string& name) const;

  private:
    ScratchDir scratch_;
};

// Digest of every file of the volume starting at `start` in an image, read by xorriso.
std::map<std::string, std::string> XorrisoFiles(const fs::path& image, uint32_t start,
                                                const fs::path& scratch, std::string* log);
// Joliet paths of the volume at `start`, as isoinfo -f lists them (UTF-8).
std::vector<std::string> IsoinfoPaths(const fs::path& image, uint32_t start, std::string* log);

// A project folder: nested folders, Cyrillic and long names, an empty file.
std::map<std::string, std::string> SampleProject(uint32_t seed);
void WriteTree(const fs::path& root, const std::map<std::string, std::string>& files);

std::string Describe(const RunResult& r);

// Path -> "size:hash" of a file map, so that a difference prints short.
std::map<std::string, std::string> Digest(const std::map<std::string, std::string>& files);
// The same, of every file under a folder.
std::map<std::string, std::string> TreeDigest(const fs::path& root);

}  // namespace vorlane::scenario
