/*
 * Shows the last session of the disc as previous-session nodes and removes them again.
 * ReadDiscItems empties the burner's project with more room and imports the last session into the
 * burner's root. AddDiscItems then copies every imported entry below a local holder, whose
 * children are handed out detached before the project is emptied again. RemoveDiscItems removes
 * the leading run of such items as one range and then any others one at a time.
 */
#include "disc_view.h"

#include "image/extraction.h"
#include "image/project.h"
#include "platform/datetime.h"
#include "recording/burner.h"

namespace vorlane::app {

void AddDiscItems(ProjectNode* parent, const TDEntry* dir, const std::string& profileName) {
    // Entries are visited in the order of their Next links; a directory whose Dir is not loaded
    // becomes an empty folder.
    for (const TFEntry* e = dir->FirstEntry; e; e = e->Next) {
        NodePtr n;
        if (e->IsDirectory()) {
            n = ProjectTree::NewFolder(QString::fromStdString(e->LongName));
            n->previousSession = true;
            if (e->Dir) AddDiscItems(n.get(), e->Dir, profileName);
        } else {
            TSearchRec rec;
            rec.Name = ShownName(*e);
            // The size is kept as its low 32 bits, stored unchanged in the signed field.
            rec.Size = static_cast<int32_t>(static_cast<uint32_t>(e->IsoSize));
            rec.FindData.nFileSizeLow = static_cast<uint32_t>(e->IsoSize);
            rec.Time = static_cast<int32_t>(DateTimeToFileDate(e->DateTime));
            n = ProjectTree::NewFile(std::move(rec), profileName + "/" + ShownName(*e));
            n->previousSession = true;
        }
        ProjectTree::Adopt(parent, std::move(n));
    }
}

bool ReadDiscItems(TOmbraBurner& burner, std::vector<NodePtr>& out) {
    out.clear();
    if (!burner.TestUnitReady(5000)) return false;
    // Room for the largest project a recording holds.
    burner.ClearProject(600000, 600000);
    TDisc disc;
    burner.GetDiscInfo(disc);
    // A LastSession of 0 means the disc has no session, so nothing is imported.
    if (!disc.Ready || disc.LastSession == 0 ||
        !burner.ImportSession(disc.LastSession, burner.Root))
        return false;
    ProjectNode holder;
    holder.cat.Kind = kKindFolder;
    AddDiscItems(&holder, burner.Root, disc.ProfileName);
    out = std::move(holder.children);
    // The holder is local, so each node's parent link to it is cleared before the nodes are handed
    // out.
    for (NodePtr& n : out) n->parent = nullptr;
    burner.ClearProject(600000, 20000);
    return true;
}

void RemoveDiscItems(ProjectTree& tree) {
    ProjectNode* root = tree.root();
    int lead = 0;
    while (lead < root->childCount() && root->child(lead)->previousSession) ++lead;
    if (lead > 0) tree.RemoveRows(root, 0, lead - 1);
    for (int i = root->childCount() - 1; i >= 0; --i)
        if (root->child(i)->previousSession) tree.Remove(root->child(i));
}

}  // namespace vorlane::app
