/*
 * A one-column tree model over SessionNode objects. The top level is sessions_, and each index's
 * internal pointer is its node; parent() and indexOf rebuild indexes from a node's parent pointer
 * and stored row. addSession appends unfilled session nodes, fillSession later attaches a
 * session's children and counters with the matching insert signals, and clear drops every node in
 * a reset.
 */
#include "session_model.h"

#include "format_size.h"
#include "theme_icon.h"

namespace vorlane::app {

SessionModel::SessionModel(QObject* parent) : QAbstractItemModel(parent) {
    // Icons are made only under a QApplication. Otherwise they stay null, and data returns empty
    // icons.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    disc_ = ThemeIcon("media-optical", QStyle::SP_DriveCDIcon);
    folder_ = ThemeIcon("folder", QStyle::SP_DirIcon);
    folderOpen_ = ThemeIcon("folder-open", QStyle::SP_DirOpenIcon);
    file_ = ThemeIcon("text-x-generic", QStyle::SP_FileIcon);
}

SessionNode* SessionModel::node(const QModelIndex& index) const {
    return index.isValid() ? static_cast<SessionNode*>(index.internalPointer()) : nullptr;
}

QModelIndex SessionModel::indexOf(const SessionNode* n) const {
    // The index uses the row stored in the node, so that row must match the node's position under
    // its parent.
    return n ? createIndex(n->row, 0, const_cast<SessionNode*>(n)) : QModelIndex();
}

void SessionModel::addSession(SessionNodePtr session) {
    const int row = sessionCount();
    beginInsertRows({}, row, row);
    session->row = row;
    // A null parent makes parent() return the invalid root index for a session.
    session->parent = nullptr;
    sessions_.push_back(std::move(session));
    endInsertRows();
}

void SessionModel::fillSession(int row, std::vector<SessionNodePtr> children,
                               const PDInfo& counts) {
    // Rows outside the top level are ignored.
    if (row < 0 || row >= sessionCount()) return;
    SessionNode* s = session(row);
    s->info->FileCount = counts.FileCount;
    s->info->FolderCount = counts.FolderCount;
    s->info->TotalBytes = counts.TotalBytes;
    s->filled = true;
    // An empty session sends no insert signals, but it is still marked filled and refreshed.
    if (!children.empty()) {
        beginInsertRows(indexOf(s), 0, static_cast<int>(children.size()) - 1);
        // Each child gets s as its parent so that parent() can climb back up.
        for (SessionNodePtr& c : children) c->parent = s;
        s->children = std::move(children);
        endInsertRows();
    }
    const QModelIndex i = indexOf(s);
    emit dataChanged(i, i);
}

void SessionModel::clear() {
    beginResetModel();
    sessions_.clear();
    endResetModel();
}

QModelIndex SessionModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid())
        return row < sessionCount() ? createIndex(row, 0, session(row)) : QModelIndex();
    const SessionNode* p = node(parent);
    return row < p->childCount() ? createIndex(row, 0, p->child(row)) : QModelIndex();
}

QModelIndex SessionModel::parent(const QModelIndex& child) const {
    const SessionNode* n = node(child);
    return n ? indexOf(n->parent) : QModelIndex();
}

int SessionModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return sessionCount();
    // Only column 0 has children.
    return parent.column() == 0 ? node(parent)->childCount() : 0;
}

int SessionModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool SessionModel::hasChildren(const QModelIndex& parent) const {
    // Going through rowCount means a session shows no expander until fillSession gives it
    // children.
    return rowCount(parent) > 0;
}

QVariant SessionModel::data(const QModelIndex& index, int role) const {
    const SessionNode* n = node(index);
    if (!n) return {};
    switch (role) {
        case Qt::DisplayRole:
            return n->name;
        case Qt::DecorationRole:
            switch (n->kind) {
                case SessionNodeKind::Session:
                    return disc_;
                case SessionNodeKind::Folder:
                    // n->expanded is set from the view's expanded and collapsed signals.
                    return n->expanded ? folderOpen_ : folder_;
                case SessionNodeKind::File:
                    return file_;
            }
            return {};
        case Qt::ToolTipRole:
            // Only files carry a tooltip, which gives their size.
            if (n->isFile()) return FormatSize(true, n->size);
            return {};
        default:
            return {};
    }
}

}  // namespace vorlane::app
