// Adding paths to the project tree: files, folders with their whole contents
// and a file system's root, with the names already present skipped.
#pragma once

#include <QStringList>
#include <functional>
#include <string>

#include "platform/source_walk.h"
#include "project_tree.h"

namespace vorlane::app {

// True when folder is the root of a mounted file system.
bool IsMountPoint(const std::string& folder);
// True for the trash folders that a desktop keeps at the top of a mounted
// file system: ".Trash" and ".Trash-<uid>".
bool IsTrashFolderName(const std::string& name);

class ProjectAdder {
  public:
    explicit ProjectAdder(ProjectTree& tree) : tree_(tree) {}

    // Which folders are mount points, and which one is the root whose entries
    // go straight into the target. Tests point them at scratch folders.
    std::function<bool(const std::string&)> isMountPoint = IsMountPoint;
    std::function<bool(const std::string&)> isDriveRoot = [](const std::string& p) {
        return p == "/";
    };
    // Called now and then while folders are read, with the number of entries
    // read so far, so that the window repaints and shows how far it got.
    std::function<void(int entries)> onProgress;
    // A line about a source that is not added as it is: a folder link that
    // is not followed again, a dangling link, a pipe, socket or device.
    std::function<void(const std::string& line)> onLog;
    // Asked once per AddPaths: whether symbolic links inside added folders
    // become link nodes (Rock Ridge on, links not followed) instead of the
    // files and folders they lead to. Unset: they are followed.
    std::function<bool()> recordLinks;

    // AddFiles: every path in order into target. A folder becomes a folder of
    // its own name with its contents; "/" puts its entries into target; a
    // name present in target with the same kind is skipped; paths that name
    // nothing add nothing. Returns the number of paths added.
    int AddPaths(const QStringList& paths, ProjectNode* target);

    // The contents of folder (a path ending in "/") or the one file named by
    // path, appended below parent. parent may be detached.
    void AddFolderContents(const std::string& path, ProjectNode* parent);

    // Forgets the folders added so far (the project was cleared).
    void Reset() { walker_.Reset(); }

  private:
    void Tick();
    void Log(const std::string& line);
    ProjectTree& tree_;
    SourceWalker walker_;
    int entries_ = 0;
    bool links_ = false;  // recordLinks' answer for this AddPaths
};

}  // namespace vorlane::app
