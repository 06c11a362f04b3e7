// The tree view of the project (TreeView1): moving nodes by drag and drop
// inside the tree, files dropped from a file manager, the root kept open.
#pragma once

#include <QTreeView>

#include "project_model.h"

namespace vorlane::app {

class ProjectView : public QTreeView {
    Q_OBJECT
  public:
    ProjectView(ProjectModel& model, ProjectController& controller, QWidget* parent = nullptr);

    ProjectNode* currentNode() const;
    // The selected nodes in the order they were selected.
    QList<ProjectNode*> selectedNodes() const;
    // DropNode while a drag is over an accepting folder.
    ProjectNode* dropNode() const { return dropNode_; }

  signals:
    // Local files and folders dropped onto the tree (other URLs are left out).
    void filesDropped(const QStringList& paths);
    // Nodes were moved into target by a drop.
    void nodesMoved(ProjectNode* target);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    bool internalDrag(const QDropEvent* event) const;
    ProjectModel& model_;
    ProjectController& controller_;
    ProjectNode* dropNode_ = nullptr;
};

// The local paths of a drop ("text/uri-list" of file: URLs).
QStringList LocalPaths(const QMimeData* data);

}  // namespace vorlane::app
