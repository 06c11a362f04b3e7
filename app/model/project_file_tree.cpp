#include "project_file_tree.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <vector>

#include "project_tree.h"

namespace vorlane::app {

namespace {

void Collect(const ProjectNode* node, int depth, QList<ProjectFileItem>& out) {
    for (const auto& c : node->children) {
        if (c->previousSession) continue;
        if (c->isFolder()) {
            out.append({depth, kKindFolder, c->name, {}});
            Collect(c.get(), depth + 1, out);
        } else {
            out.append({depth, kKindFile, c->name, QString::fromStdString(c->cat.SourcePath)});
        }
    }
}

// A folder name the window accepts, made from one it would refuse: the
// forbidden characters and a name of dots only become underscores.
QString MendedFolderName(const QString& name) {
    if (IsValidName(name)) return name;
    static const QString forbidden = QStringLiteral("\\/:*<>\"|?");
    QString mended = name.trimmed();
    for (QChar& c : mended)
        if (forbidden.contains(c)) c = u'_';
    if (!mended.isEmpty() && mended.count(u'.') == mended.size()) mended.fill(u'_');
    return IsValidName(mended) ? mended : QStringLiteral("Новая папка");
}

// True when an item of either kind below parent has this name.
bool NameTaken(const ProjectTree& tree, const ProjectNode* parent, const QString& name) {
    return tree.ChildExists(name, parent, kKindFolder) || tree.ChildExists(name, parent, kKindFile);
}

// Numbers already handed out, per folder and name: many items of one name
// are numbered in one pass, not each from 2 again.
using NextNumbers = QHash<QPair<quintptr, QString>, int>;

// The name itself when free, otherwise "name (2)", "name (3)", ... (for a
// file before its extension).
QString FreeName(const ProjectTree& tree, const ProjectNode* parent, const QString& name, bool file,
                 NextNumbers& next) {
    if (!NameTaken(tree, parent, name)) return name;
    const qsizetype dot = file ? name.lastIndexOf(u'.') : -1;
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    int& n = next[{reinterpret_cast<quintptr>(parent), FoldAscii(name)}];
    for (n = std::max(n, 2);; ++n) {
        const QString candidate = stem + QStringLiteral(" (%1)").arg(n) + ext;
        if (!NameTaken(tree, parent, candidate)) return candidate;
    }
}

QString Quoted(const QString& name) {
    QString shown = name;
    shown.replace(u'\t', u'\u2409');
    return u'«' + shown + u'»';
}

}  // namespace

QList<ProjectFileItem> ProjectFileItems(const ProjectNode* root) {
    QList<ProjectFileItem> items;
    Collect(root, 1, items);
    return items;
}

RestoreReport RestoreProjectItems(ProjectTree& tree, const QList<ProjectFileItem>& items) {
    // Built detached, then inserted at once: the view hears one insertion.
    ProjectNode holder;
    holder.cat.Kind = kKindFolder;
    std::vector<ProjectNode*> folders{&holder};  // the open folder of each depth
    RestoreReport report;
    NextNumbers next;
    const auto place = [&](ProjectNode* parent, NodePtr node, const QString& listed) {
        const QString name = FreeName(tree, parent, node->name, node->isFile(), next);
        if (name != listed) report.renamed << Quoted(listed) + QStringLiteral(" → ") + Quoted(name);
        node->name = name;
        return ProjectTree::Adopt(parent, std::move(node));
    };
    for (const ProjectFileItem& item : items) {
        const auto depth = static_cast<size_t>(item.depth);
        if (depth < 1 || depth > folders.size()) continue;  // the reader keeps them in place
        folders.resize(depth);
        ProjectNode* parent = folders.back();
        if (item.kind == kKindFolder) {
            folders.push_back(
                place(parent, ProjectTree::NewFolder(MendedFolderName(item.name)), item.name));
            continue;
        }
        TSearchRec rec;
        const std::string path = QFile::encodeName(item.path).toStdString();
        if (item.missing || !SearchRecForPath(path, rec) || (rec.Attr & faDirectory)) {
            ++report.skipped;
            continue;
        }
        NodePtr file = ProjectTree::NewFile(std::move(rec), path);
        const QString listed = file->name;
        place(parent, std::move(file), listed);
    }
    std::vector<NodePtr> nodes;
    for (NodePtr& c : holder.children) nodes.push_back(std::move(c));
    holder.children.clear();
    tree.Insert(tree.root(), std::move(nodes));
    tree.Sort(tree.root(), true);
    return report;
}

QString RestoreNotice(const RestoreReport& report) {
    QStringList parts;
    if (report.skipped > 0)
        parts << QStringLiteral("Пропущено файлов: %1.\nВозможно они были удалены или перемещены.")
                     .arg(report.skipped);
    if (!report.renamed.isEmpty()) {
        constexpr qsizetype kListed = 30;
        QString text = QStringLiteral(
                           "Имена, недопустимые или повторяющиеся в своей папке, "
                           "изменены:\n") +
                       report.renamed.mid(0, kListed).join(u'\n');
        if (report.renamed.size() > kListed)
            text += QStringLiteral("\n…и ещё: %1").arg(report.renamed.size() - kListed);
        parts << text;
    }
    return parts.join(QStringLiteral("\n\n"));
}

}  // namespace vorlane::app
