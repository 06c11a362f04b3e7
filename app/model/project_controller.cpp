/*
 * Applies the project's editing rules to a ProjectTree and hands path additions to a ProjectAdder
 * that works on the same tree. The root and previous-session nodes are never renamed, removed or
 * moved, and a previous-session selection sends additions to the root. Most changes end by sorting
 * the parent they touched. ClearAll resets both the tree and the adder, so the adder forgets the
 * folders it already added.
 */
#include "project_controller.h"

#include <QLocale>
#include <algorithm>
#include <unordered_set>

#include "platform/datetime.h"

namespace vorlane::app {

QString DefaultRootName() {
    return QString::fromStdString(DefaultVolumeLabel());
}

// tree_ is declared before adder_, so it is built first and the adder's reference points at a
// constructed tree.
ProjectController::ProjectController() : tree_(DefaultRootName()), adder_(tree_) {}

ProjectNode* ProjectController::TargetFor(ProjectNode* selected) const {
    if (!selected || selected->previousSession) return tree_.root();
    // A selected file sends additions to the folder that holds it.
    if (selected->isFile()) return selected->parent;
    return selected;
}

void ProjectController::AddFiles(const QStringList& paths, ProjectNode* selected) {
    ProjectNode* target = TargetFor(selected);
    adder_.AddPaths(paths, target);
    tree_.Sort(target, false);
}

ProjectNode* ProjectController::CreateFolder(ProjectNode* selected) {
    ProjectNode* target = TargetFor(selected);
    const QString base = QStringLiteral("Новая папка");
    QString name = base;
    // If "Новая папка" is taken, i=1 tries "Новая папка 1"; if that is also taken, i=2 gives
    // "Новая папка 2".
    for (int i = 1; tree_.ChildExists(name, target, kKindFolder); ++i)
        name = base + u' ' + QString::number(i);
    ProjectNode* node = tree_.Insert(target, ProjectTree::NewFolder(name));
    tree_.Sort(target, false);
    return node;
}

bool ProjectController::CanEdit(const ProjectNode* node) {
    return node && !node->isFile() && !node->previousSession;
}

QString ProjectController::Rename(ProjectNode* node, const QString& text) {
    if (!CanEdit(node)) return QString();
    if (node->isRoot()) {
        // The root name is only shortened to 32 characters and trimmed; it is not checked with
        // IsValidName.
        tree_.Rename(node, text.left(32).trimmed());
        return QString();
    }
    const QString s = text.trimmed();
    if (!IsValidName(s))
        return QStringLiteral("Недопустимое имя ") +
               (node->isFolder() ? QStringLiteral("папки") : QStringLiteral("файла")) +
               QStringLiteral(": \"") + s + u'"';
    // The node itself counts: an unchanged name or a change of letter case is
    // refused as taken.
    if (tree_.ChildExists(s, node->parent, node->cat.Kind))
        return QStringLiteral("Имя \"") + s + QStringLiteral("\" уже существует.");
    tree_.Rename(node, s);
    tree_.Sort(node->parent, false);
    return QString();
}

bool ProjectController::ToDiskName(ProjectNode* node) {
    if (!node || node->isRoot()) return false;
    QString name = node->name;
    const int dot = name.lastIndexOf(u'.');
    // Only the last extension goes: "a.tar.gz" becomes "a.tar". A name starting with its only dot,
    // such as ".cfg", leaves an empty volume name.
    if (dot >= 0) name.truncate(dot);
    name = name.left(32).trimmed();
    if (!name.isEmpty()) name = QLocale().toUpper(name.left(1)) + name.mid(1);
    tree_.Rename(root(), name);
    return true;
}

void ProjectController::Remove(const QList<ProjectNode*>& selected) {
    std::unordered_set<const ProjectNode*> chosen;
    for (const ProjectNode* n : selected)
        if (!n->isRoot() && !n->previousSession) chosen.insert(n);
    // Nodes inside another chosen folder go with it.
    QList<ProjectNode*> removable;
    for (ProjectNode* n : selected) {
        if (n->isRoot() || n->previousSession) continue;
        bool inside = false;
        // A node is kept only when no ancestor is among the chosen ones.
        for (const ProjectNode* p = n->parent; p && !inside; p = p->parent)
            inside = chosen.count(p);
        if (!inside) removable.append(n);
    }
    // Each run of neighbours goes at once, the last rows first, so that the
    // rows still to remove keep their numbers.
    std::sort(removable.begin(), removable.end(), [](const ProjectNode* a, const ProjectNode* b) {
        // Sorting by parent pointer, then row, puts siblings next to each other in row order, so
        // runs can be found from the end.
        return a->parent != b->parent ? a->parent < b->parent : a->row < b->row;
    });
    while (!removable.isEmpty()) {
        ProjectNode* last = removable.takeLast();
        int first = last->row;
        // For rows 2, 3, 4 and 7 under one parent, row 7 goes alone, then rows 2 to 4 go in one
        // RemoveRows call.
        while (!removable.isEmpty() && removable.back()->parent == last->parent &&
               removable.back()->row == first - 1) {
            removable.removeLast();
            --first;
        }
        tree_.RemoveRows(last->parent, first, last->row);
    }
}

bool ProjectController::HasProjectItems() const {
    // Only the root's direct children are checked.
    for (const auto& c : root()->children)
        if (!c->previousSession) return true;
    return false;
}

void ProjectController::ClearAll() {
    tree_.Reset(DefaultRootName());
    adder_.Reset();
}

bool ProjectController::AcceptsDrop(const ProjectNode* current, const ProjectNode* target) const {
    // Dropping onto the current parent is refused because it would move nothing.
    return current && target && !current->isRoot() && target != current &&
           (target->isRoot() || target->isFolder()) && target != current->parent &&
           !current->previousSession && !target->previousSession;
}

QList<ProjectNode*> ProjectController::Drop(const QList<ProjectNode*>& selected,
                                            ProjectNode* target) {
    QList<ProjectNode*> moved;
    for (ProjectNode* n : selected) {
        // A folder cannot go inside itself, and a node whose name and kind are already in target
        // stays where it is.
        if (n->isRoot() || n->previousSession || n->parent == target || target->isInside(n) ||
            tree_.ChildExists(n->name, target, n->cat.Kind))
            continue;
        tree_.Move(n, target);
        moved.append(n);
    }
    tree_.Sort(target, false);
    return moved;
}

}  // namespace vorlane::app
