/*
 * Turns paths chosen by the user into project tree nodes. AddPaths resolves each path and handles
 * one of three cases: a drive root merged into the target, a folder added as a new node, or a
 * single file. AddFolderContents lists a folder recursively and builds file, link and folder nodes
 * into a detached parent. walker_.Enter and Leave bracket each descent and decide whether a
 * subfolder is followed; Tick reports progress and Log notes skipped entries. Sorting and
 * duplicate checks against the target happen before tree_.Insert.
 */
#include "project_adder.h"

#include <sys/stat.h>
#include <QDir>
#include <QFileInfo>

#include "platform/text.h"

namespace vorlane::app {

bool IsMountPoint(const std::string& folder) {
    struct stat self {
    }, up{};
    // Trailing slashes are trimmed, so "/mnt/usb/" is compared with "/mnt/usb/..".
    std::string parent = folder;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    parent += "/..";
    if (::stat(folder.c_str(), &self) != 0 || ::stat(parent.c_str(), &up) != 0) return false;
    // A different device means a file system starts here. The same inode as the parent means the
    // root, where ".." is the folder itself.
    return self.st_dev != up.st_dev || self.st_ino == up.st_ino;
}

bool IsTrashFolderName(const std::string& name) {
    if (name == ".Trash") return true;
    const std::string prefix = ".Trash-";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    // ".Trash-1000" matches; ".Trash-" with no digits and ".Trash-x1" do not.
    return name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

void ProjectAdder::Tick() {
    // onProgress fires on every 256th entry: 256, 512 and so on.
    if (++entries_ % 256 == 0 && onProgress) onProgress(entries_);
}

void ProjectAdder::Log(const std::string& line) {
    if (onLog) onLog(line);
}

void ProjectAdder::AddFolderContents(const std::string& path, ProjectNode* parent) {
    // A trailing slash marks a folder to list; without one, the path is a single entry taken as it
    // is.
    const bool isFolder = !path.empty() && path.back() == '/';
    std::vector<TSearchRec> entries, skipped;
    if (isFolder) {
        if (!ListDirectory(path, entries, nullptr, &skipped)) return;
        for (TSearchRec& rec : skipped) {
            // When links are recorded, dangling links become link nodes instead of being logged as
            // skipped.
            if (links_ && rec.Kind == TEntryKind::DanglingLink) {
                Tick();
                std::string source = path + rec.Name;
                ProjectTree::Adopt(parent, ProjectTree::NewLink(std::move(rec), std::move(source)));
                continue;
            }
            Log(SkippedEntryText(rec, PrintableText(path + rec.Name)));
        }
    } else {
        TSearchRec rec;
        if (!SearchRecForPath(path, rec)) return;
        entries.push_back(std::move(rec));
    }
    // Trash folders are dropped only directly under a mount point.
    const bool topOfFileSystem = isFolder && isMountPoint(path);
    for (TSearchRec& rec : entries) {
        Tick();
        // With links recorded, entries reached through a link inside a folder become link nodes
        // and are not descended into.
        if (links_ && rec.ViaLink && isFolder) {
            std::string source = path + rec.Name;
            ProjectTree::Adopt(parent, ProjectTree::NewLink(std::move(rec), std::move(source)));
            continue;
        }
        if (!(rec.Attr & faDirectory)) {
            // A single-file path is its own source; inside a folder the entry name is appended to
            // the folder path.
            std::string source = isFolder ? path + rec.Name : path;
            ProjectTree::Adopt(parent, ProjectTree::NewFile(std::move(rec), std::move(source)));
            continue;
        }
        if (topOfFileSystem && IsTrashFolderName(rec.Name)) continue;
        // The only place that descends into a folder.
        const std::string sub = path + rec.Name + "/";
        const SourceWalker::TFollow follow = walker_.Enter(rec);
        // Leave is called only after a followed Enter.
        if (follow != SourceWalker::TFollow::Follow) {
            Log(NotFollowedText(follow, PrintableText(path + rec.Name)));
            continue;
        }
        NodePtr folder = ProjectTree::NewFolder(QString::fromStdString(rec.Name));
        folder->cat.SearchRec = rec;  // its attributes for Rock Ridge
        AddFolderContents(sub, folder.get());
        walker_.Leave();
        ProjectTree::Adopt(parent, std::move(folder));
    }
}

int ProjectAdder::AddPaths(const QStringList& paths, ProjectNode* target) {
    int added = 0;
    entries_ = 0;
    // Read once per call, so the whole batch uses one setting.
    links_ = recordLinks && recordLinks();
    for (const QString& given : paths) {
        if (given.isEmpty()) continue;
        const QString absolute = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
        std::string path = QFile::encodeName(absolute).toStdString();
        struct stat st {};
        // stat follows symbolic links, so a link to a folder is handled as a folder here.
        const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        // A root's entries are merged into the target instead of forming one folder named after
        // it. Names already present are skipped, and the root counts as one add if anything
        // remains.
        if (folder && isDriveRoot(path)) {
            // Its entries go straight into the target, each skipped when taken.
            ProjectNode holder;
            holder.cat.Kind = kKindFolder;
            if (path.back() != '/') path += '/';
            walker_.BeginSource(path);
            AddFolderContents(path, &holder);
            // Sorted while still detached, before the duplicate filter and the insertion.
            tree_.SortDetached(&holder);
            std::vector<NodePtr> nodes;
            for (NodePtr& c : holder.children)
                if (!tree_.ChildExists(c->name, target, c->cat.Kind)) nodes.push_back(std::move(c));
            added += nodes.empty() ? 0 : 1;
            tree_.Insert(target, std::move(nodes));
            continue;
        }
        if (folder) {
            const QString name = QFileInfo(absolute).fileName();
            // An existing folder with the same name causes the whole path to be skipped, not
            // merged.
            if (tree_.ChildExists(name, target, kKindFolder)) continue;
            NodePtr node = ProjectTree::NewFolder(name);
            SearchRecForPath(path, node->cat.SearchRec);
            walker_.BeginSource(path);
            // After cleanPath the path has no trailing slash, so one is added to mark a folder
            // listing.
            AddFolderContents(path + "/", node.get());
            tree_.SortDetached(node.get());
            tree_.Insert(target, std::move(node));
            ++added;
            continue;
        }
        // Anything that is not a folder is collected in a throwaway holder; a path that cannot be
        // read adds nothing.
        ProjectNode holder;
        holder.cat.Kind = kKindFolder;
        AddFolderContents(path, &holder);
        if (holder.children.empty()) continue;
        // A file whose name already exists in the target is skipped.
        if (tree_.ChildExists(holder.child(0)->name, target, kKindFile)) continue;
        tree_.Insert(target, std::move(holder.children.front()));
        ++added;
    }
    return added;
}

}  // namespace vorlane::app
