/*
 * Keeps the project tree consistent under edits: the editing methods update rows, the per-folder
 * name index and the subtree totals together, and bracket each change with begin/end calls when an
 * observer is set. Nodes own their children through unique pointers, so erasing a row destroys its
 * whole subtree. Adopt and Detach are the observer-free steps that Insert and Move build on. Both
 * the index and the totals leave previous-session items out, so ChildExists and the root's
 * counters see project items only.
 */
#include "project_tree.h"

#include <algorithm>

namespace vorlane::app {

namespace {

// Hashes the folded name with the kind as seed, so "Readme" and "README" of one kind share a key;
// because hashes can still collide, ChildExists checks each hit again.
size_t NameKey(const QString& name, QChar kind) {
    return qHash(FoldAscii(name), kind.unicode());
}

}  // namespace

// Only A–Z change, by adding 32: "ReadMe.TXT" becomes "readme.txt", while "Ä" stays as it is.
QString FoldAscii(const QString& name) {
    QString out = name;
    for (QChar& c : out)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    return out;
}

bool IsValidName(const QString& name) {
    // "." and ".." name a folder and its parent in every file system.
    if (name.trimmed().isEmpty() || name == u"." || name == u"..") return false;
    static const QString forbidden = QStringLiteral("\\/:*<>\"|?");
    return std::none_of(name.begin(), name.end(), [](QChar c) { return forbidden.contains(c); });
}

// The walk starts at this node itself, so a node counts as inside itself; Move relies on that to
// refuse the node itself as a target.
bool ProjectNode::isInside(const ProjectNode* other) const {
    for (const ProjectNode* p = this; p; p = p->parent)
        if (p == other) return true;
    return false;
}

ProjectTree::ProjectTree(const QString& rootName) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    root_ = std::make_unique<ProjectNode>();
    root_->name = rootName;
}

ProjectTree::~ProjectTree() = default;

NodePtr ProjectTree::NewFolder(const QString& name) {
    auto node = std::make_unique<ProjectNode>();
    node->name = name;
    node->cat.Kind = kKindFolder;
    return node;
}

NodePtr ProjectTree::NewFile(TSearchRec rec, std::string sourcePath) {
    auto node = std::make_unique<ProjectNode>();
    node->name = QString::fromStdString(rec.Name);
    node->cat.Kind = kKindFile;
    node->cat.SourcePath = std::move(sourcePath);
    node->cat.SearchRec = std::move(rec);
    return node;
}

NodePtr ProjectTree::NewLink(TSearchRec rec, std::string sourcePath) {
    NodePtr node = NewFile(std::move(rec), std::move(sourcePath));
    node->cat.Link = true;
    return node;
}

// Previous-session children never enter the index. The key comes from the current name, so Rename
// unindexes before it changes the name.
void ProjectTree::Index(ProjectNode* parent, ProjectNode* child) {
    if (!child->previousSession)
        parent->nameIndex.insert(NameKey(child->name, child->cat.Kind), child);
}

void ProjectTree::Unindex(ProjectNode* parent, ProjectNode* child) {
    if (!child->previousSession)
        parent->nameIndex.remove(NameKey(child->name, child->cat.Kind), child);
}

// Adds (sign +1) or subtracts (sign -1) the node's subtree totals plus the node itself, on from
// and every ancestor. Example: a folder holding two 10-byte files has bytes 20 and files 2;
// adopting it adds 20 bytes, 2 files and 1 folder to each node up to the root.
void ProjectTree::AddTotals(ProjectNode* from, const ProjectNode* node, int sign) {
    if (node->previousSession) return;
    const int64_t bytes = sign * (node->bytes + node->fileSize());
    const int32_t files = sign * (node->files + (node->isFile() ? 1 : 0));
    const int32_t folders = sign * (node->folders + (node->isFolder() ? 1 : 0));
    for (ProjectNode* p = from; p; p = p->parent) {
        p->bytes += bytes;
        p->files += files;
        p->folders += folders;
    }
}

// The row is the child count before push_back, which is the new last index.
ProjectNode* ProjectTree::Adopt(ProjectNode* parent, NodePtr child) {
    ProjectNode* c = child.get();
    c->parent = parent;
    c->row = parent->childCount();
    Index(parent, c);
    parent->children.push_back(std::move(child));
    AddTotals(parent, c, +1);
    return c;
}

NodePtr ProjectTree::Detach(ProjectNode* node) {
    ProjectNode* parent = node->parent;
    const int row = node->row;
    // Totals and the index entry are taken off while parent and row are still valid.
    AddTotals(parent, node, -1);
    Unindex(parent, node);
    NodePtr owned = std::move(parent->children[static_cast<size_t>(row)]);
    parent->children.erase(parent->children.begin() + row);
    // Later siblings shift up one place and are renumbered so that each row matches its index
    // again.
    for (int i = row; i < parent->childCount(); ++i) parent->child(i)->row = i;
    node->parent = nullptr;
    return owned;
}

bool ProjectTree::ChildExists(const QString& name, const ProjectNode* parent, QChar kind) const {
    const QString folded = FoldAscii(name);
    for (auto it = parent->nameIndex.find(NameKey(name, kind));
         it != parent->nameIndex.end() && it.key() == NameKey(name, kind); ++it) {
        const ProjectNode* c = it.value();
        // A hit under the key may be another name or kind, so both are compared again.
        if (c->cat.Kind == kind && FoldAscii(c->name) == folded) return true;
    }
    return false;
}

// Empty input returns before any observer call; otherwise a parent with 3 children that gets 2
// nodes reports rows 3 to 4.
void ProjectTree::Insert(ProjectNode* parent, std::vector<NodePtr> nodes) {
    if (nodes.empty()) return;
    const int first = parent->childCount();
    if (observer_)
        observer_->beginInsert(parent, first, first + static_cast<int>(nodes.size()) - 1);
    parent->children.reserve(parent->children.size() + nodes.size());
    for (NodePtr& n : nodes) Adopt(parent, std::move(n));
    if (observer_) observer_->endInsert();
}

ProjectNode* ProjectTree::Insert(ProjectNode* parent, NodePtr node) {
    ProjectNode* n = node.get();
    std::vector<NodePtr> one;
    one.push_back(std::move(node));
    Insert(parent, std::move(one));
    return n;
}

void ProjectTree::Remove(ProjectNode* node) {
    if (node->parent) RemoveRows(node->parent, node->row, node->row);
}

// Precondition: 0 <= first <= last < childCount. Totals and index entries go first, because erase
// destroys the nodes.
void ProjectTree::RemoveRows(ProjectNode* parent, int first, int last) {
    if (observer_) observer_->beginRemove(parent, first, last);
    for (int i = first; i <= last; ++i) {
        AddTotals(parent, parent->child(i), -1);
        Unindex(parent, parent->child(i));
    }
    parent->children.erase(parent->children.begin() + first, parent->children.begin() + last + 1);
    for (int i = first; i < parent->childCount(); ++i) parent->child(i)->row = i;
    if (observer_) observer_->endRemove();
}

void ProjectTree::Move(ProjectNode* node, ProjectNode* target) {
    ProjectNode* from = node->parent;
    // The root cannot be moved, and neither can a node into its own subtree, which would form a
    // cycle cut off from the root.
    if (!from || target->isInside(node)) return;
    // When the observer returns false, the move is vetoed and the tree is left unchanged.
    if (observer_ && !observer_->beginMove(from, node->row, target, target->childCount())) return;
    Adopt(target, Detach(node));
    if (observer_) observer_->endMove();
}

void ProjectTree::Rename(ProjectNode* node, const QString& name) {
    if (node->parent) Unindex(node->parent, node);
    node->name = name;
    if (node->parent) Index(node->parent, node);
    Touch(node);
}

void ProjectTree::Touch(ProjectNode* node) {
    if (observer_) observer_->nodeChanged(node);
}

bool ProjectTree::Less(const ProjectNode* a, const ProjectNode* b) const {
    if (a->previousSession != b->previousSession) return a->previousSession;
    // Kinds compare as characters, so '0' folders come before '1' files.
    if (a->cat.Kind != b->cat.Kind) return a->cat.Kind < b->cat.Kind;
    return collator_.compare(a->name, b->name) < 0;
}

void ProjectTree::SortLevel(ProjectNode* parent) const {
    auto& c = parent->children;
    // stable_sort keeps children that compare equal in their present order; the index and totals
    // do not depend on order, so only the rows are renumbered.
    std::stable_sort(c.begin(), c.end(),
                     [this](const NodePtr& a, const NodePtr& b) { return Less(a.get(), b.get()); });
    for (int i = 0; i < parent->childCount(); ++i) parent->child(i)->row = i;
}

void ProjectTree::SortDetached(ProjectNode* node) const {
    SortLevel(node);
    for (auto& c : node->children)
        if (!c->children.empty()) SortDetached(c.get());
}

void ProjectTree::Sort(ProjectNode* parent, bool recursive) {
    // A recursive sort reports a null parent, which means the reorder can be anywhere.
    if (observer_) observer_->beginReorder(recursive ? nullptr : parent);
    if (recursive)
        SortDetached(parent);
    else
        SortLevel(parent);
    if (observer_) observer_->endReorder();
}

void ProjectTree::Reset(const QString& rootName) {
    if (observer_) observer_->beginReset();
    // The old tree is destroyed inside the begin/end pair, and the new root starts with zero
    // totals.
    root_ = std::make_unique<ProjectNode>();
    root_->name = rootName;
    if (observer_) observer_->endReset();
}

}  // namespace vorlane::app
