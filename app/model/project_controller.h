// The project's editing rules over the tree: where additions go, creating,
// renaming, removing, clearing and moving nodes, and the volume name. The
// window asks; this class decides and changes the tree.
#pragma once

#include <QList>
#include <QStringList>

#include "project_adder.h"
#include "project_tree.h"

namespace vorlane::app {

// Today's date as the root of a new project is named ("13.12.2026", whatever
// the system's locale).
QString DefaultRootName();

class ProjectController {
  public:
    ProjectController();

    ProjectTree& tree() { return tree_; }
    ProjectAdder& adder() { return adder_; }
    ProjectNode* root() const { return tree_.root(); }

    // The folder that additions and new folders go into for a selection
    // (null: nothing selected).
    ProjectNode* TargetFor(ProjectNode* selected) const;

    // AddFiles: the paths into the target of the selection, then that
    // target's children sorted.
    void AddFiles(const QStringList& paths, ProjectNode* selected);

    // mCreateFoldClick: "Новая папка", or the first free "Новая папка N".
    ProjectNode* CreateFolder(ProjectNode* selected);

    // Only the root and folders of the project are renamed.
    static bool CanEdit(const ProjectNode* node);
    // TreeView1Edited: empty when the name was taken, else the refusal shown
    // to the user (the node keeps its name).
    QString Rename(ProjectNode* node, const QString& text);
    // mToNameClick: the selected node's name without its extension as the
    // volume name. False when nothing changed.
    bool ToDiskName(ProjectNode* node);

    // mRemoveClick: the selected nodes; the root and previous-session items
    // stay, and nodes inside a selected folder go with it.
    void Remove(const QList<ProjectNode*>& selected);
    // True when the project holds anything but previous-session items.
    bool HasProjectItems() const;
    // mClearAllClick's work: a new root named by today's date, counters 0.
    void ClearAll();

    // TreeView1DragOver: may the selection be dropped on target?
    bool AcceptsDrop(const ProjectNode* current, const ProjectNode* target) const;
    // TreeView1EndDrag: moves every selected node that may go to target;
    // returns the nodes moved.
    QList<ProjectNode*> Drop(const QList<ProjectNode*>& selected, ProjectNode* target);

    // LastFolder: the folder last chosen in a file or folder dialog.
    QString LastFolder;

  private:
    ProjectTree tree_;
    ProjectAdder adder_;
};

}  // namespace vorlane::app
