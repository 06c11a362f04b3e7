/*
 * Presents ProjectController's tree to Qt views as a one-column QAbstractItemModel. Each index
 * carries its ProjectNode as the internal pointer. The single top-level row is the root node, and
 * children's rows come from the nodes' own row fields. The constructor registers the model as the
 * tree's observer and the destructor removes it. The tree then calls the begin/end pairs around
 * every change, and these turn into Qt's insert, remove, move, layout and reset signals. Renames
 * from the editor go through the controller, and refusals come back as renameRefused.
 */
#include "project_model.h"

#include <QApplication>
#include <QMimeData>
#include <QPalette>
#include <QStyle>

#include "theme_icon.h"

namespace vorlane::app {

namespace {

// Previous-session items look dimmed: their icon drawn as disabled.
QIcon Dimmed(const QIcon& icon) {
    QIcon out;
    // Takes disabled-mode pixmaps at sizes 16, 22, 32 and 48, so the dimmed icon looks right at
    // the usual view sizes.
    for (int size : {16, 22, 32, 48}) out.addPixmap(icon.pixmap(size, QIcon::Disabled));
    return out;
}

}  // namespace

ProjectModel::ProjectModel(ProjectController& controller, QObject* parent)
    : QAbstractItemModel(parent), controller_(controller) {
    // From here on, the tree reports every change through the TreeObserver overrides below. The
    // destructor clears the observer again, before the model goes away.
    controller_.tree().setObserver(this);
    // Theme and style icons need a GUI application. Under a plain QCoreApplication the icons stay
    // null, and DecorationRole returns empty icons.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        disc_ = ThemeIcon("media-optical", QStyle::SP_DriveCDIcon);
        folder_ = ThemeIcon("folder", QStyle::SP_DirIcon);
        folderOpen_ = ThemeIcon("folder-open", QStyle::SP_DirOpenIcon);
        file_ = ThemeIcon("text-x-generic", QStyle::SP_FileIcon);
        link_ = ThemeIcon("emblem-symbolic-link", QStyle::SP_FileLinkIcon);
        oldFolder_ = Dimmed(folder_);
        oldFolderOpen_ = Dimmed(folderOpen_);
        oldFile_ = Dimmed(file_);
    }
}

ProjectModel::~ProjectModel() {
    controller_.tree().setObserver(nullptr);
}

ProjectNode* ProjectModel::node(const QModelIndex& index) const {
    return index.isValid() ? static_cast<ProjectNode*>(index.internalPointer()) : nullptr;
}

QModelIndex ProjectModel::indexOf(const ProjectNode* n) const {
    if (!n) return {};
    // The root has no parent and sits at row 0 under the invalid index. Every other node uses its
    // stored row, which must match its position among its parent's children.
    return createIndex(n->parent ? n->row : 0, 0, const_cast<ProjectNode*>(n));
}

QModelIndex ProjectModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent)) return {};
    // The invisible top level holds exactly one row, the root.
    if (!parent.isValid()) return indexOf(controller_.root());
    return indexOf(node(parent)->child(row));
}

QModelIndex ProjectModel::parent(const QModelIndex& child) const {
    ProjectNode* n = node(child);
    return n ? indexOf(n->parent) : QModelIndex();
}

int ProjectModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children. The invalid parent reports 1, for the root.
    if (parent.column() > 0) return 0;
    return parent.isValid() ? node(parent)->childCount() : 1;
}

int ProjectModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool ProjectModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

QVariant ProjectModel::data(const QModelIndex& index, int role) const {
    const ProjectNode* n = node(index);
    if (!n) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return n->name;
        case Qt::DecorationRole:
            // The checks run in order: root first, then folders (open or closed by expanded,
            // dimmed for previous-session ones), then links, then files.
            if (n->isRoot()) return disc_;
            if (n->isFolder()) {
                if (n->previousSession) return n->expanded ? oldFolderOpen_ : oldFolder_;
                return n->expanded ? folderOpen_ : folder_;
            }
            if (n->isLink()) return link_;
            return n->previousSession ? oldFile_ : file_;
        case Qt::ForegroundRole:
            if (n->previousSession)
                return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
            return {};
        case Qt::ToolTipRole:
            // Only current-session files show their source path as a tooltip.
            if (n->isFile() && !n->previousSession)
                return QString::fromStdString(n->cat.SourcePath);
            return {};
        default:
            return {};
    }
}

bool ProjectModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    ProjectNode* n = node(index);
    if (!n || role != Qt::EditRole) return false;
    // Rename returns an empty string on success. Otherwise the text is passed on and false is
    // returned, so the editor keeps the old name.
    const QString refusal = controller_.Rename(n, value.toString());
    if (!refusal.isEmpty()) {
        emit renameRefused(refusal);
        return false;
    }
    return true;
}

Qt::ItemFlags ProjectModel::flags(const QModelIndex& index) const {
    const ProjectNode* n = node(index);
    // The empty area below the items accepts drops only.
    if (!n) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (ProjectController::CanEdit(n)) f |= Qt::ItemIsEditable;
    // The root and previous-session nodes cannot be dragged. Files and previous-session nodes
    // cannot take drops.
    if (!n->isRoot() && !n->previousSession) f |= Qt::ItemIsDragEnabled;
    if (!n->isFile() && !n->previousSession) f |= Qt::ItemIsDropEnabled;
    return f;
}

QStringList ProjectModel::mimeTypes() const {
    return {QString::fromLatin1(kNodesMimeType), QStringLiteral("text/uri-list")};
}

QMimeData* ProjectModel::mimeData(const QModelIndexList&) const {
    auto* data = new QMimeData;
    // The payload ignores the indexes and holds only the process id. The moved nodes are read from
    // the view's selection at drop time.
    data->setData(QString::fromLatin1(kNodesMimeType),
                  QByteArray::number(QCoreApplication::applicationPid()));
    return data;
}

Qt::DropActions ProjectModel::supportedDropActions() const {
    return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions ProjectModel::supportedDragActions() const {
    return Qt::MoveAction;
}

void ProjectModel::beginInsert(ProjectNode* parent, int first, int last) {
    beginInsertRows(indexOf(parent), first, last);
}

void ProjectModel::endInsert() {
    endInsertRows();
}

void ProjectModel::beginRemove(ProjectNode* parent, int first, int last) {
    beginRemoveRows(indexOf(parent), first, last);
}

void ProjectModel::endRemove() {
    endRemoveRows();
}

bool ProjectModel::beginMove(ProjectNode* from, int row, ProjectNode* to, int toRow) {
    // Moves exactly one row. Qt refuses, and false is returned, for an invalid move such as a node
    // into its own subtree.
    return beginMoveRows(indexOf(from), row, row, indexOf(to), toRow);
}

void ProjectModel::endMove() {
    endMoveRows();
}

void ProjectModel::beginReorder(ProjectNode* parent) {
    reorderParents_.clear();
    // A null parent sends an empty parent list, so views treat the whole layout as changing.
    if (parent) reorderParents_.append(QPersistentModelIndex(indexOf(parent)));
    emit layoutAboutToBeChanged(reorderParents_, QAbstractItemModel::VerticalSortHint);
    // Keeps each persistent index together with its node before the tree reorders. endReorder then
    // rebuilds the indexes from the nodes' new rows and remaps the persistent ones.
    reorderFrom_ = persistentIndexList();
    reorderNodes_.clear();
    for (const QModelIndex& i : reorderFrom_) reorderNodes_.append(node(i));
}

void ProjectModel::endReorder() {
    QModelIndexList to;
    for (ProjectNode* n : reorderNodes_) to.append(indexOf(n));
    changePersistentIndexList(reorderFrom_, to);
    reorderFrom_.clear();
    reorderNodes_.clear();
    emit layoutChanged(reorderParents_, QAbstractItemModel::VerticalSortHint);
}

void ProjectModel::beginReset() {
    beginResetModel();
}

void ProjectModel::endReset() {
    endResetModel();
    // After a reset the root may be a different node, so its name is announced again.
    emit rootRenamed(controller_.root()->name);
}

void ProjectModel::nodeChanged(ProjectNode* n) {
    const QModelIndex i = indexOf(n);
    emit dataChanged(i, i);
    // A root change also updates whatever shows the project's name.
    if (n->isRoot()) emit rootRenamed(n->name);
}

}  // namespace vorlane::app
