// The session browser's storage: one node per recorded session, below it the
// folders and files of its volume, each session filled from one import of it.
// Nodes remember where their entry stood in the import, so that an
// extraction finds the very entry again in a new import of the same session.
#pragma once

#include <QCollator>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/extraction.h"
#include "platform/types.h"
#include "recording/session_list.h"

namespace vorlane {
class TOmbraBurner;
}

namespace vorlane::app {

// The order is the browser's sort key: sessions, folders, then files.
enum class SessionNodeKind : uint8_t { Session = 0, Folder = 1, File = 2 };

struct SessionNode {
    QString name;  // as shown: the long name, control characters made visible
    SessionNodeKind kind = SessionNodeKind::File;
    SessionNode* parent = nullptr;
    std::vector<std::unique_ptr<SessionNode>> children;
    int row = 0;
    int entryIndex = -1;  // position in its folder's entry list of the import
    // SessionFileRec: a file's data on the disc and its recorded date.
    uint32_t location = 0;
    int64_t size = 0;
    TDateTime date = 0;
    bool expanded = false;
    std::unique_ptr<PDInfo> info;  // a session node's descriptor and counters
    bool filled = false;           // a session node's contents were read

    bool isSession() const { return kind == SessionNodeKind::Session; }
    bool isFile() const { return kind == SessionNodeKind::File; }
    int childCount() const { return static_cast<int>(children.size()); }
    SessionNode* child(int i) const { return children[static_cast<size_t>(i)].get(); }
    // The session node this node belongs to.
    const SessionNode* session() const;
};

using SessionNodePtr = std::unique_ptr<SessionNode>;

// A session's top-level node: "Сессия 001 - 1.23 MБ".
SessionNodePtr NewSessionNode(PDInfo info);
QString SessionCaption(const PDInfo& info);

// Reads the session a node shows into the burner's emptied project (its
// SessionNumber, never its place in the list). False when it cannot be read.
bool ImportShownSession(TOmbraBurner& burner, const PDInfo& info);

// AddSessionContents: the entries of an imported directory as children of a
// detached node, recursively, counting folders, files and bytes into counts.
// Stops early when stop is set. The children are sorted (SortSessionTree).
void AddSessionContents(const TDEntry* dir, SessionNode* into, PDInfo& counts,
                        const std::atomic<bool>* stop = nullptr);

// TreeView1Compare over a subtree: by kind, then by name in the locale's
// order without letter case; rows follow.
void SortSessionTree(SessionNode* node, const QCollator& collator);
// The collator of that order.
QCollator SessionCollator();

// What a node shows, copied out of the tree so that a worker thread can use
// it while the tree changes: its session and the way down to its entry.
struct ShownEntry {
    struct Step {
        int index = -1;  // entryIndex
        QString name;
        bool folder = false;
    };
    PDInfo session;
    std::vector<Step> steps;  // empty for the session itself
    bool isSession() const { return steps.empty(); }
};
ShownEntry ShownEntryOf(const SessionNode* node);

// The entry of a fresh import of the node's session that the node shows (for
// a session node: its root, Dir set and Entry null). Nothing found when the
// import does not hold it at the same place under the same name.
DiscPathMatch FindImported(const TImageProject& project, const ShownEntry& shown);

// The local folder a whole session goes to: its volume name made safe, or,
// when it has none, "Сессия NNN" after its number.
std::string SessionFolderName(const PDInfo& info);

// Extracts what the node shows into the existing folder dest: a file under
// its name, a folder or a session into a new folder of its name (an existing
// one is left alone and reported). Imports the node's session first.
ExtractReport ExtractShown(TOmbraBurner& burner, const ShownEntry& shown, const std::string& dest,
                           const TExtractProgress& onFile = {});

}  // namespace vorlane::app
