// Helpers of the real-reader tests: scratch folders, running the command-line
// tool and the independent ISO readers, comparing extracted trees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vorlane::peer {

namespace fs = std::filesystem;

// A scratch folder removed with its contents when the object goes.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / fs::path(name); }

  private:
    fs::path path_;
};

struct RunResult {
    int exitCode = -1;  // -1 when the process did not end normally
    std::string out;
    std::string err;
};

// Runs a program with its arguments (no shell), capturing both outputs.
RunResult RunTool(const std::vector<std::string>& argv);

// True when a program of that name is on PATH.
bool HaveTool(const std::string& name);

// The command-line tool built next to the running test binary.
std::string CliPath();

// Runs "vorlane-cli mkiso -o image extra... paths...".
RunResult MakeIso(const fs::path& image, const std::vector<std::string>& extra,
                  const std::vector<fs::path>& paths);

void WriteFile(const fs::path& file, const std::string& bytes);
std::string ReadFile(const fs::path& file);
// Deterministic filler bytes of the given length.
std::string Pattern(size_t length, uint32_t seed);

// Every regular file under root, by path relative to root (generic form,
// UTF-8), with its contents.
std::map<std::string, std::string> TreeContents(const fs::path& root);
// Every folder under root, relative.
std::vector<std::string> TreeFolders(const fs::path& root);

// Extracts the whole image into dest with one reader. Returns the reader's
// output for failure messages; fails the current test when the reader fails.
enum class Reader { Xorriso, SevenZip, Bsdtar };
const char* ReaderName(Reader r);
bool ExtractImage(Reader reader, const fs::path& image, const fs::path& dest, std::string* log);

// Names listed by "isoinfo -l" (with -J for the Joliet tree), directory by
// directory in the order printed: "/DIR/" and its names in record order,
// without "." and "..". Two folders may carry the same primary name, so a
// path can occur twice.
using Listing = std::vector<std::pair<std::string, std::vector<std::string>>>;
// The names of the first listed directory of that path (empty when none).
std::vector<std::string> NamesIn(const Listing& listing, const std::string& dir);
Listing IsoinfoListing(const fs::path& image, bool joliet, std::string* raw);

// Value of one line of "isoinfo -d" ("Volume id: X" -> X for key "Volume id").
std::string IsoinfoField(const std::string& descriptorText, const std::string& key);

}  // namespace vorlane::peer
