/*
 * Builds the browsable tree of a disc's sessions from the entries the burner imports, and maps a
 * chosen node back to those entries so it can be extracted. AddSessionContents copies an imported
 * directory tree into SessionNodes and records each entry's position in its directory list.
 * ShownEntryOf turns a node into that chain of positions with names and folder flags. FindImported
 * follows the chain through a fresh import and rejects it on any mismatch; ExtractShown first
 * re-imports the node's own session, then extracts what FindImported finds.
 */
#include "session_tree.h"

#include <algorithm>

#include "format_size.h"
#include "image/project.h"
#include "platform/text.h"
#include "recording/burner.h"

namespace vorlane::app {

namespace {

// The same conversion names the nodes and is compared again in FindImported, so both sides match
// only while both use it.
QString ShownText(const std::string& s) {
    return QString::fromStdString(PrintableText(s));
}

}  // namespace

// Walks up to the top node; for a session node, that is the node itself.
const SessionNode* SessionNode::session() const {
    const SessionNode* n = this;
    while (n->parent) n = n->parent;
    return n;
}

QString SessionCaption(const PDInfo& info) {
    // The number is padded to three digits: session 7 reads "Сессия 007 - " followed by the size
    // text.
    return QStringLiteral("Сессия %1 - %2")
        .arg(info.SessionNumber, 3, 10, QLatin1Char('0'))
        .arg(QString::fromStdString(info.SizeText));
}

SessionNodePtr NewSessionNode(PDInfo info) {
    auto n = std::make_unique<SessionNode>();
    n->kind = SessionNodeKind::Session;
    n->name = SessionCaption(info);
    n->info = std::make_unique<PDInfo>(std::move(info));
    return n;
}

bool ImportShownSession(TOmbraBurner& burner, const PDInfo& info) {
    // Room for the largest project a recording holds: a session is not listed
    // short for want of room.
    burner.ClearProject(600000, 600000);
    const int n = info.SessionNumber;
    // The engine reads a number past the last session as the last one: a
    // node must never show another session than its own.
    if (n < 1 || n > 254 || n > burner.GetSessionCount()) return false;
    return burner.ImportSession(static_cast<uint8_t>(n), burner.Root);
}

void AddSessionContents(const TDEntry* dir, SessionNode* into, PDInfo& counts,
                        const std::atomic<bool>* stop) {
    int index = 0;
    // index counts every entry in the directory's list, so it is the position that FindImported
    // walks to later.
    for (const TFEntry* e = dir->FirstEntry; e; e = e->Next, ++index) {
        // A set stop flag ends the walk early and leaves the tree and the counts partly filled.
        if (stop && *stop) return;
        auto n = std::make_unique<SessionNode>();
        n->name = ShownText(ShownName(*e));
        n->entryIndex = index;
        n->parent = into;
        n->date = e->DateTime;
        if (e->IsDirectory()) {
            n->kind = SessionNodeKind::Folder;
            ++counts.FolderCount;
            if (e->Dir) AddSessionContents(e->Dir, n.get(), counts, stop);
        } else {
            n->kind = SessionNodeKind::File;
            n->location = e->IsoLocation;
            n->size = e->IsoSize;
            ++counts.FileCount;
            counts.TotalBytes += e->IsoSize;
        }
        into->children.push_back(std::move(n));
    }
    // Rows follow the disc's order here; SortSessionTree renumbers them but leaves entryIndex
    // unchanged.
    for (size_t i = 0; i < into->children.size(); ++i) into->children[i]->row = static_cast<int>(i);
}

QCollator SessionCollator() {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
}

void SortSessionTree(SessionNode* node, const QCollator& collator) {
    auto& c = node->children;
    std::stable_sort(c.begin(), c.end(), [&](const SessionNodePtr& a, const SessionNodePtr& b) {
        // Nodes of different kinds are ordered by SessionNodeKind's values; nodes of the same kind
        // are ordered by name without case.
        if (a->kind != b->kind) return a->kind < b->kind;
        return collator.compare(a->name, b->name) < 0;
    });
    for (size_t i = 0; i < c.size(); ++i) {
        c[i]->row = static_cast<int>(i);
        if (!c[i]->children.empty()) SortSessionTree(c[i].get(), collator);
    }
}

ShownEntry ShownEntryOf(const SessionNode* node) {
    ShownEntry shown;
    // One step per node from the node up to, but not including, the session node; after reversing,
    // the steps run from the top directory down. A session node gives no steps.
    for (const SessionNode* n = node; n && !n->isSession(); n = n->parent)
        shown.steps.push_back({n->entryIndex, n->name, n->kind == SessionNodeKind::Folder});
    std::reverse(shown.steps.begin(), shown.steps.end());
    // A null node yields empty steps and a default session.
    if (node && node->session()->info) shown.session = *node->session()->info;
    return shown;
}

DiscPathMatch FindImported(const TImageProject& project, const ShownEntry& shown) {
    DiscPathMatch m{project.Root, nullptr};
    if (!m.Dir) return {};
    for (const ShownEntry::Step& step : shown.steps) {
        // A negative index, or a step below a file, cannot be followed.
        if (!m.Dir || step.index < 0) return {};  // a file has no entries below it
        const TFEntry* e = m.Dir->FirstEntry;
        for (int i = 0; e && i < step.index; ++i) e = e->Next;
        // The entry at that position must still be a folder or a file as before and carry the same
        // shown name; otherwise nothing is found.
        if (!e || e->IsDirectory() != step.folder || ShownText(ShownName(*e)) != step.name)
            return {};
        if (e->IsDirectory() && !e->Dir) return {};
        m.Entry = e;
        // A file leaves Dir null, so any further step fails.
        m.Dir = e->IsDirectory() ? e->Dir : nullptr;
    }
    return m;
}

std::string SessionFolderName(const PDInfo& info) {
    // Example: with no volume id, session 3 gives "Сессия 003".
    if (!info.VolumeId.empty()) return SafeLocalName(info.VolumeId);
    return QStringLiteral("Сессия %1")
        .arg(info.SessionNumber, 3, 10, QLatin1Char('0'))
        .toStdString();
}

ExtractReport ExtractShown(TOmbraBurner& burner, const ShownEntry& shown, const std::string& dest,
                           const TExtractProgress& onFile) {
    ExtractReport report;
    if (!ImportShownSession(burner, shown.session)) {
        report.Failures.push_back({"/", "Ошибка получения информации о сессии."});
        return report;
    }
    std::string path;  // the entry's path on the disc, for the error list
    // Example: the steps docs and a.txt give "/docs/a.txt".
    for (const ShownEntry::Step& step : shown.steps) path += "/" + step.name.toStdString();
    const DiscPathMatch m = FindImported(burner, shown);
    if (!m.Found()) {
        report.Failures.push_back({path, "Файл или папка не найдены на диске"});
        return report;
    }
    std::string folder = dest;
    // A trailing slash is added so that names can be appended directly.
    if (folder.empty() || folder.back() != '/') folder += '/';
    SectorReader& disc = burner.ExtractReader();
    // A session has no steps, so m.Dir is the imported root, and it is extracted whole into a
    // folder named after the session.
    if (shown.isSession())
        return ExtractTree(disc, burner, m.Dir, folder + SessionFolderName(shown.session), onFile);
    const std::string target = folder + SafeLocalName(ShownName(*m.Entry));
    if (m.Dir) return ExtractTree(disc, burner, m.Dir, target, onFile);
    // onFile may return false to stop before the single file is extracted.
    if (onFile && !onFile(path)) {
        report.Stopped = true;
        return report;
    }
    std::string reason;
    if (burner.ExtractFile(disc, m.Entry, target, &reason))
        ++report.Extracted;
    else
        report.Failures.push_back({path, reason});
    return report;
}

}  // namespace vorlane::app
