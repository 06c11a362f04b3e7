#include "project_file_tree.h"

#include <QFile>
#include <vector>

#include "project_tree.h"

namespace vorlane::app {

namespace {

void Collect(const ProjectNode* node, int depth, QList<ProjectFileItem>& out) {
    for (const auto& c : node->children) {
        if (c->previousSession) continue;
        if (c->isFolder()) {
            out.append({depth, kKindFolder, c->name, {}});
            Collect(c.get(), depth + 1, out);
        } else {
            out.append({depth, kKindFile, c->name, QString::fromStdString(c->cat.SourcePath)});
        }
    }
}

}  // namespace

QList<ProjectFileItem> ProjectFileItems(const ProjectNode* root) {
    QList<ProjectFileItem> items;
    Collect(root, 1, items);
    return items;
}

int RestoreProjectItems(ProjectTree& tree, const QList<ProjectFileItem>& items) {
    // Built detached, then inserted at once: the view hears one insertion.
    ProjectNode holder;
    holder.cat.Kind = kKindFolder;
    std::vector<ProjectNode*> folders{&holder};  // the open folder of each depth
    int skipped = 0;
    for (const ProjectFileItem& item : items) {
        const auto depth = static_cast<size_t>(item.depth);
        if (depth < 1 || depth > folders.size()) continue;  // the reader keeps them in place
        folders.resize(depth);
        ProjectNode* parent = folders.back();
        if (item.kind == kKindFolder) {
            folders.push_back(ProjectTree::Adopt(parent, ProjectTree::NewFolder(item.name)));
            continue;
        }
        TSearchRec rec;
        const std::string path = QFile::encodeName(item.path).toStdString();
        if (item.missing || !SearchRecForPath(path, rec) || (rec.Attr & faDirectory)) {
            ++skipped;
            continue;
        }
        ProjectTree::Adopt(parent, ProjectTree::NewFile(std::move(rec), path));
    }
    std::vector<NodePtr> nodes;
    for (NodePtr& c : holder.children) nodes.push_back(std::move(c));
    holder.children.clear();
    tree.Insert(tree.root(), std::move(nodes));
    tree.Sort(tree.root(), true);
    return skipped;
}

}  // namespace vorlane::app
