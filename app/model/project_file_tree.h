// The project tree as the lines of a project file, and back.
#pragma once

#include <QList>

#include "project_file.h"

namespace vorlane::app {

class ProjectTree;
struct ProjectNode;

// The nodes below the root in tree order (parents before children, siblings
// as shown), previous-session items left out.
QList<ProjectFileItem> ProjectFileItems(const ProjectNode* root);

// Adds the items of a project file below the tree's root: folders as they are,
// files looked up on disk again. Returns the files left out (missing ones).
int RestoreProjectItems(ProjectTree& tree, const QList<ProjectFileItem>& items);

}  // namespace vorlane::app
