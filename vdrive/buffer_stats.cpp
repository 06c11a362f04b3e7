/*
 * Saves and reloads the write buffer's figures as a small text file named buffer-stats in the
 * drive directory, with one "key value" line per figure. Saving writes a temporary file and
 * renames it over the old one only when the stream reported no error. Loading returns nothing
 * unless the file opens and exactly four recognized key lines were read.
 */
#include "vdrive/buffer_stats.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vorlane::vdrive {

namespace {
std::string StatsPath(const std::string& dir) {
    return dir + "/buffer-stats";
}
}  // namespace

void SaveBufferStats(const std::string& dir, const BufferStats& stats) {
    const std::string path = StatsPath(dir);
    const std::string temp = path + ".tmp";
    {
        std::ofstream f(temp, std::ios::trunc);
        f << "lowest " << stats.lowestFill << "\nwrites " << stats.writes << "\nunderruns "
          << stats.underruns << "\nfilled " << (stats.filled ? 1 : 0) << "\n";
        // A failed write leaves the temporary file behind and the previous figures untouched.
        if (!f) return;
    }
    std::rename(temp.c_str(), path.c_str());
}

std::optional<BufferStats> LoadBufferStats(const std::string& dir) {
    std::ifstream f(StatsPath(dir));
    if (!f) return std::nullopt;
    BufferStats s;
    std::string key;
    uint64_t value = 0;
    int seen = 0;
    // Reading stops at the first pair that does not parse as a word and an unsigned number;
    // unknown keys are skipped without counting.
    while (f >> key >> value) {
        if (key == "lowest")
            s.lowestFill = value;
        else if (key == "writes")
            s.writes = static_cast<uint32_t>(value);
        else if (key == "underruns")
            s.underruns = static_cast<uint32_t>(value);
        else if (key == "filled")
            s.filled = value != 0;
        else
            continue;
        ++seen;
    }
    // A repeated key counts again, so this tests for four recognized lines, not four distinct
    // keys.
    if (seen != 4) return std::nullopt;
    return s;
}

}  // namespace vorlane::vdrive
