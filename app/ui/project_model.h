// The item model of the project tree: one column over the nodes of
// ProjectTree, rows and parents straight from the nodes.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>

#include "project_controller.h"

namespace vorlane::app {

class ProjectModel : public QAbstractItemModel, private TreeObserver {
    Q_OBJECT
  public:
    // The MIME type of nodes dragged inside the tree (the nodes themselves
    // are the view's selection).
    static constexpr const char* kNodesMimeType = "application/x-vorlane-project-nodes";

    explicit ProjectModel(ProjectController& controller, QObject* parent = nullptr);
    ~ProjectModel() override;

    ProjectNode* node(const QModelIndex& index) const;
    QModelIndex indexOf(const ProjectNode* node) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;

  signals:
    // A rename was refused; text is the message for the user.
    void renameRefused(const QString& text);
    // The root's name changed (Label10 shows it).
    void rootRenamed(const QString& name);

  private:
    void beginInsert(ProjectNode* parent, int first, int last) override;
    void endInsert() override;
    void beginRemove(ProjectNode* parent, int first, int last) override;
    void endRemove() override;
    bool beginMove(ProjectNode* from, int row, ProjectNode* to, int toRow) override;
    void endMove() override;
    void beginReorder(ProjectNode* parent) override;
    void endReorder() override;
    void beginReset() override;
    void endReset() override;
    void nodeChanged(ProjectNode* node) override;

    ProjectController& controller_;
    QList<QPersistentModelIndex> reorderParents_;
    QModelIndexList reorderFrom_;
    QList<ProjectNode*> reorderNodes_;
    QIcon disc_, folder_, folderOpen_, file_, link_;
    QIcon oldFolder_, oldFolderOpen_, oldFile_;
};

}  // namespace vorlane::app
