#include "image/link_stand_ins.h"

namespace vorlane {

void TLinkStandIns::FileAdded(const TSearchRec& rec) {
    // Inode 0 means the identity is unknown, so such records are never stored and never matched.
    if (rec.Inode != 0) files_.insert({rec.Device, rec.Inode});
}

void TLinkStandIns::FolderAdded(const TSearchRec& rec, TDEntry* dir) {
    if (rec.Inode != 0 && dir) folders_.emplace(TFileId{rec.Device, rec.Inode}, dir);
}

void TLinkStandIns::LinkAdded(TDEntry* dir, const TFEntry* link, const TSearchRec& target,
                              const std::string& path) {
    links_.push_back({dir, link, target, path});
}

// Depth-first walk over directory entries; seen keeps folders reachable by several paths from
// being visited twice.
bool TLinkStandIns::Reaches(const TDEntry* from, const TDEntry* to) {
    std::vector<const TDEntry*> pending{from};
    std::unordered_set<const TDEntry*> seen{from};
    while (!pending.empty()) {
        const TDEntry* d = pending.back();
        pending.pop_back();
        if (d == to) return true;
        for (const TFEntry* e = d->FirstEntry; e; e = e->Next)
            if (e->IsDirectory() && e->Dir && e->Dir != d && seen.insert(e->Dir).second)
                pending.push_back(e->Dir);
    }
    return false;
}

int32_t TLinkStandIns::AddStandIns(TImageProject& project) {
    int32_t outside = 0;
    for (const Pending& l : links_) {
        const TFileId key{l.target.Device, l.target.Inode};
        bool shown = false;
        if (l.target.Kind == TEntryKind::Folder) {
            auto it = folders_.find(key);
            if (it != folders_.end() && !Reaches(it->second, l.dir))
                shown = project.AddStandIn(l.dir, l.link, l.target, "", it->second) != nullptr;
        } else if (l.target.Kind == TEntryKind::File && files_.count(key)) {
            shown = project.AddStandIn(l.dir, l.link, l.target, l.path, nullptr) != nullptr;
        }
        if (!shown) ++outside;
    }
    links_.clear();
    return outside;
}

}  // namespace vorlane
