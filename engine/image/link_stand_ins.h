// The Joliet side of the symbolic links recorded in a Rock Ridge project. A
// link is an entry of the ISO 9660 tree only; the Joliet tree shows in its
// place the file or folder it leads to, when that is in the project too. Whoever
// fills a project tells this piece what it added, then places the stand-ins
// once every source is in, so that a link may lead to anything added later.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "image/project.h"

namespace vorlane {

class TLinkStandIns {
  public:
    // A file added from a source (rec as listed, after links).
    void FileAdded(const TSearchRec& rec);
    // A folder added from a source, as the project folder dir.
    void FolderAdded(const TSearchRec& rec, TDEntry* dir);
    // A link recorded in dir; target is its listing (what it leads to), path
    // its source path.
    void LinkAdded(TDEntry* dir, const TFEntry* link, const TSearchRec& target,
                   const std::string& path);
    // Adds the stand-ins of every link recorded so far; returns the number of
    // links whose target is not in the project (they stay out of Joliet).
    int32_t AddStandIns(TImageProject& project);
    // Whether the Joliet tree below from, stand-ins included, holds to: a
    // stand-in for from placed in to would make that tree a loop.
    static bool Reaches(const TDEntry* from, const TDEntry* to);

  private:
    struct Pending {
        TDEntry* dir;
        const TFEntry* link;
        TSearchRec target;
        std::string path;
    };

    std::unordered_set<TFileId, TFileIdHash> files_;
    std::unordered_map<TFileId, TDEntry*, TFileIdHash> folders_;
    std::vector<Pending> links_;
};

}  // namespace vorlane
