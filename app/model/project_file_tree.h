// The project tree as the lines of a project file, and back.
#pragma once

#include <QList>
#include <QStringList>

#include "project_file.h"

namespace vorlane::app {

class ProjectTree;
struct ProjectNode;

// The nodes below the root in tree order (parents before children, siblings
// as shown), previous-session items left out.
QList<ProjectFileItem> ProjectFileItems(const ProjectNode* root);

// What opening a project changed of what its file lists.
struct RestoreReport {
    int skipped = 0;      // files left out: no longer found
    QStringList renamed;  // «name in the file» → «name in the project», one per item
};

// Adds the items of a project file below the tree's root, under the window's
// own name rules: folders by their names, files looked up on disk again. A
// folder name the window would refuse ("a/b", "..") is mended, and an item
// whose name another item of its folder already has is given a free one, so
// that no two items are merged or one lost; each is named in the report.
RestoreReport RestoreProjectItems(ProjectTree& tree, const QList<ProjectFileItem>& items);

// The warning after opening a project: files left out and names changed;
// empty when there is nothing to say.
QString RestoreNotice(const RestoreReport& report);

}  // namespace vorlane::app
