// The project tree of the main window: plain nodes, each folder with its
// children in order (every node knows its row), a name index per folder and
// the totals of each subtree, so that the project's counters are the root's.
#pragma once

#include <QCollator>
#include <QMultiHash>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/search.h"

namespace vorlane::app {

inline constexpr QChar kKindRoot = u'-';
inline constexpr QChar kKindFolder = u'0';
inline constexpr QChar kKindFile = u'1';

// The record attached to every node.
struct PCat {
    QChar Kind = kKindRoot;  // '-' the root, '0' a folder, '1' a file
    std::string SourcePath;  // a file's source path, as the file system spells it
    TSearchRec SearchRec;    // the search record of a file or of a folder added from disk
    // A file node that is a symbolic link recorded as a link (Rock Ridge):
    // SearchRec lists what it leads to, with the link's own attributes.
    bool Link = false;
};

struct ProjectNode {
    QString name;  // the name on the disc (the volume name for the root)
    PCat cat;
    ProjectNode* parent = nullptr;
    std::vector<std::unique_ptr<ProjectNode>> children;
    int row = 0;
    bool previousSession = false;  // an item of the disc's last session, never counted or edited
    bool expanded = false;
    // Totals of the project items below this node (previous-session items left out).
    int64_t bytes = 0;
    int32_t files = 0;
    int32_t folders = 0;
    // Project-item children by folded name and kind.
    QMultiHash<size_t, ProjectNode*> nameIndex;

    bool isRoot() const { return cat.Kind == kKindRoot; }
    bool isFolder() const { return cat.Kind == kKindFolder; }
    bool isFile() const { return cat.Kind == kKindFile; }
    bool isLink() const { return isFile() && cat.Link; }
    int64_t fileSize() const { return isFile() && !cat.Link ? cat.SearchRec.Size64() : 0; }
    int childCount() const { return static_cast<int>(children.size()); }
    ProjectNode* child(int i) const { return children[static_cast<size_t>(i)].get(); }
    // True when this node is `other` or lies below it.
    bool isInside(const ProjectNode* other) const;
};

using NodePtr = std::unique_ptr<ProjectNode>;

// What a view over the tree hears about its changes, before and after each.
class TreeObserver {
  public:
    virtual ~TreeObserver() = default;
    virtual void beginInsert(ProjectNode* parent, int first, int last) = 0;
    virtual void endInsert() = 0;
    virtual void beginRemove(ProjectNode* parent, int first, int last) = 0;
    virtual void endRemove() = 0;
    virtual bool beginMove(ProjectNode* from, int row, ProjectNode* to, int toRow) = 0;
    virtual void endMove() = 0;
    // The order of children changed (below parent, or anywhere when null).
    virtual void beginReorder(ProjectNode* parent) = 0;
    virtual void endReorder() = 0;
    virtual void beginReset() = 0;
    virtual void endReset() = 0;
    virtual void nodeChanged(ProjectNode* node) = 0;
};

// ASCII letters A-Z folded to lower case, every other character kept.
QString FoldAscii(const QString& name);
// True when the name is not blank, not "." or "..", and holds none of
// \ / : * < > " | ?.
bool IsValidName(const QString& name);

class ProjectTree {
  public:
    explicit ProjectTree(const QString& rootName = QString());
    ~ProjectTree();
    ProjectTree(const ProjectTree&) = delete;
    ProjectTree& operator=(const ProjectTree&) = delete;

    void setObserver(TreeObserver* observer) { observer_ = observer; }

    ProjectNode* root() const { return root_.get(); }
    int64_t projectBytes() const { return root_->bytes; }
    int32_t projectFiles() const { return root_->files; }
    int32_t projectFolders() const { return root_->folders; }

    // A new, detached node.
    static NodePtr NewFolder(const QString& name);
    static NodePtr NewFile(TSearchRec rec, std::string sourcePath);
    // A symbolic link kept as a link: shown and counted as a file of size 0.
    static NodePtr NewLink(TSearchRec rec, std::string sourcePath);
    // Appends child (with its subtree) to parent's children, its totals
    // passed up the chain; no observer is told, so it builds detached
    // subtrees that Insert puts into the tree later.
    static ProjectNode* Adopt(ProjectNode* parent, NodePtr child);
    // Sorts a detached subtree (TreeView1Compare's order).
    void SortDetached(ProjectNode* node) const;

    // True when a project item (not a previous-session item) below parent has
    // this name, ASCII letters compared without case, and this kind.
    bool ChildExists(const QString& name, const ProjectNode* parent, QChar kind) const;

    // Appends nodes (each possibly a whole subtree) to parent's children;
    // the totals pass up the chain.
    void Insert(ProjectNode* parent, std::vector<NodePtr> nodes);
    ProjectNode* Insert(ProjectNode* parent, NodePtr node);
    // Deletes a node (not the root) with its subtree.
    void Remove(ProjectNode* node);
    // Deletes the children first..last of parent with their subtrees.
    void RemoveRows(ProjectNode* parent, int first, int last);
    // Moves a node with its subtree to the end of target's children.
    void Move(ProjectNode* node, ProjectNode* target);
    void Rename(ProjectNode* node, const QString& name);
    // Sorts parent's children, one level or the whole subtree.
    void Sort(ProjectNode* parent, bool recursive);
    // TreeView1Compare: previous-session items first, then folders before
    // files, then names by the locale's case-insensitive order.
    bool Less(const ProjectNode* a, const ProjectNode* b) const;
    // Deletes every node and starts again from a new root.
    void Reset(const QString& rootName);
    // Tells the observer that a node's look changed (e.g. expanded).
    void Touch(ProjectNode* node);

  private:
    static void Index(ProjectNode* parent, ProjectNode* child);
    static void Unindex(ProjectNode* parent, ProjectNode* child);
    static void AddTotals(ProjectNode* from, const ProjectNode* node, int sign);
    // Takes a node with its subtree out of its parent (the totals follow).
    static NodePtr Detach(ProjectNode* node);
    void SortLevel(ProjectNode* parent) const;

    NodePtr root_;
    TreeObserver* observer_ = nullptr;
    QCollator collator_;
};

}  // namespace vorlane::app
