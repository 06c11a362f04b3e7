/*
 * Walks the project tree before a recording and turns each current-session file whose source
 * SourceProblemOf objects to into a SourceIssue. SourceQuestion then puts those issues into one
 * yes-or-no question.
 */
#include "source_review.h"

#include "image/source_check.h"
#include "platform/text.h"
#include "project_tree.h"

namespace vorlane::app {

namespace {

constexpr qsizetype kListedIssues = 30;

void Review(const ProjectNode* folder, QList<SourceIssue>& issues) {
    for (const auto& c : folder->children) {
        // A previous-session node is skipped together with its whole subtree.
        if (c->previousSession) continue;
        if (!c->isFile()) {
            Review(c.get(), issues);
            continue;
        }
        if (c->isLink()) continue;
        const std::string why = SourceProblemOf(c->cat.SourcePath, c->fileSize());
        // An empty reason means the source is fine.
        if (!why.empty())
            issues.append({c.get(), QString::fromStdString(PrintableText(c->cat.SourcePath)) +
                                        QStringLiteral(" — ") + QString::fromStdString(why)});
    }
}

}  // namespace

QList<SourceIssue> ReviewSources(const ProjectNode* root) {
    QList<SourceIssue> issues;
    if (root) Review(root, issues);
    return issues;
}

QString SourceQuestion(const QList<SourceIssue>& issues) {
    QString text = QStringLiteral(
        "Некоторые файлы проекта изменились или недоступны "
        "после добавления в проект:\n");
    // Example: 45 issues list the first 30, then one line counting the other 15.
    for (qsizetype i = 0; i < issues.size() && i < kListedIssues; ++i)
        text += issues[i].text + u'\n';
    if (issues.size() > kListedIssues)
        text += QStringLiteral("…и ещё файлов: %1\n").arg(issues.size() - kListedIssues);
    return text + QStringLiteral("\nЗаписать проект без этих файлов?");
}

}  // namespace vorlane::app
