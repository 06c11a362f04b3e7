// The disc view: the files of the disc's last session in the project tree,
// as previous-session items (dimmed, never counted or edited), so that the
// user sees what an appended session will continue.
#pragma once

#include <string>
#include <vector>

#include "project_tree.h"

namespace vorlane {
class TOmbraBurner;
struct TDEntry;
}  // namespace vorlane

namespace vorlane::app {

// AddDiscItems: a previous-session node for every entry of an imported
// directory, appended below parent (detached), folders filled recursively.
// A file's source path is the disc's profile name and its name, so that the
// selection details show the disc as its folder.
void AddDiscItems(ProjectNode* parent, const TDEntry* dir, const std::string& profileName);

// Reads the disc's last session through the burner (off the main thread is
// fine: it touches no tree of the window): the nodes for the root, or false
// when there is no disc, no session or the session cannot be read.
bool ReadDiscItems(TOmbraBurner& burner, std::vector<NodePtr>& out);

// Removes every previous-session item from the root's children.
void RemoveDiscItems(ProjectTree& tree);

}  // namespace vorlane::app
