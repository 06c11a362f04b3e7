/*
 * A tree view over ProjectModel that handles two kinds of drop. Drags inside the view move the
 * selected nodes through the controller and emit nodesMoved. Local files dropped from outside are
 * emitted as filesDropped. dragMoveEvent chooses and stores the drop target in dropNode_, and
 * dropEvent acts only on that stored target. Selection helpers give the controller the nodes to
 * act on, and the root is kept expanded.
 */
#include "project_view.h"

#include <QDragMoveEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>

namespace vorlane::app {

// Only local file URLs with a non-empty path are kept. Null data or data without URLs gives an
// empty list.
QStringList LocalPaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.append(url.toLocalFile());
    return paths;
}

ProjectView::ProjectView(ProjectModel& model, ProjectController& controller, QWidget* parent)
    : QTreeView(parent), model_(model), controller_(controller) {
    setObjectName(QStringLiteral("TreeView1"));
    setAccessibleName(QStringLiteral("Проект диска"));
    setModel(&model_);
    header()->hide();
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Only the platform's edit key starts a rename, never a click.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setAutoScroll(true);
    setAutoExpandDelay(-1);  // a folder under the mouse does not unfold while dragging
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The root never collapses.
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        ProjectNode* n = model_.node(index);
        // Re-expands the root as soon as it collapses.
        if (n && n->isRoot()) expand(index);
    });
}

ProjectNode* ProjectView::currentNode() const {
    const QModelIndex current = currentIndex();
    // Prefers the current index when it is selected. Otherwise it takes the last selected index,
    // or null if nothing is selected.
    if (current.isValid() && selectionModel()->isSelected(current)) return model_.node(current);
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? nullptr : model_.node(selected.back());
}

QList<ProjectNode*> ProjectView::selectedNodes() const {
    QList<ProjectNode*> nodes;
    for (const QModelIndex& i : selectionModel()->selectedIndexes()) nodes.append(model_.node(i));
    return nodes;
}

bool ProjectView::internalDrag(const QDropEvent* event) const {
    // The drag counts as internal only when it comes from this very view and carries the node
    // format. Nodes dragged from any other widget count as external.
    return event->source() == this &&
           event->mimeData()->hasFormat(QString::fromLatin1(ProjectModel::kNodesMimeType));
}

void ProjectView::dragEnterEvent(QDragEnterEvent* event) {
    if (internalDrag(event) || !LocalPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ProjectView::dragMoveEvent(QDragMoveEvent* event) {
    // The base call runs first, because the acceptance set below must override whatever it
    // decided.
    QTreeView::dragMoveEvent(event);  // scrolls near the edges, draws the indicator
    // Cleared on every move, so a refused position never leaves an earlier target in place.
    dropNode_ = nullptr;
    if (internalDrag(event)) {
        ProjectNode* target = model_.node(indexAt(event->position().toPoint()));
        // The controller judges the current node against the node under the pointer. A null target
        // means the empty area.
        if (controller_.AcceptsDrop(currentNode(), target)) {
            dropNode_ = target;
            event->setDropAction(Qt::MoveAction);
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    if (!LocalPaths(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ProjectView::dragLeaveEvent(QDragLeaveEvent* event) {
    dropNode_ = nullptr;
    QTreeView::dragLeaveEvent(event);
}

void ProjectView::dropEvent(QDropEvent* event) {
    // The drop is handled here without QTreeView::dropEvent, so the auto-scroll and the drag state
    // it would end are ended by hand.
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
    if (internalDrag(event)) {
        ProjectNode* target = dropNode_;
        dropNode_ = nullptr;
        // No target means the last position was refused.
        if (!target) {
            event->ignore();
            return;
        }
        const QList<ProjectNode*> moved = controller_.Drop(selectedNodes(), target);
        for (ProjectNode* n : moved)
            selectionModel()->select(model_.indexOf(n), QItemSelectionModel::Deselect);
        scrollTo(model_.indexOf(target));
        // The nodes are moved already: the drag's source keeps its rows.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        emit nodesMoved(target);
        return;
    }
    const QStringList paths = LocalPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    // Outside files are always copied in. The paths go out through filesDropped.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit filesDropped(paths);
}

}  // namespace vorlane::app
