#pragma once

#include <string>

#include "image/project.h"
#include "platform/datetime.h"

namespace vorlane::test {

// A search record as a listing would give it (no alternate name unless given).
inline TSearchRec FileRec(const std::string& name, int64_t size, const std::string& alt = "",
                          int32_t attr = faArchive) {
    TSearchRec r;
    r.Name = name;
    r.Attr = attr;
    r.FindData.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);
    r.FindData.nFileSizeLow = static_cast<uint32_t>(size);
    r.Size = static_cast<int32_t>(r.FindData.nFileSizeLow);
    r.Time = static_cast<int32_t>(DateTimeToFileDate(EncodeDateTime({2020, 5, 17, 10, 30, 0, 0})));
    r.SetAlternateName(alt);
    return r;
}

// A project that records what it logs.
class LoggingProject : public TImageProject {
  public:
    std::vector<std::pair<std::string, int>> log;

  protected:
    void ProjectLog(const std::string& m, uint8_t t) override { log.emplace_back(m, t); }
};

}  // namespace vorlane::test
