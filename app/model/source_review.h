// The project's files looked at once before a recording: those that are gone,
// unreadable or of another size than when they were added, all named in one
// question, so that the user may leave them out or stop before the disc is
// written.
#pragma once

#include <QList>
#include <QString>

namespace vorlane::app {

struct ProjectNode;

struct SourceIssue {
    const ProjectNode* node;
    QString text;  // the source and what is wrong with it, printable
};

// Every file node below root (previous-session items and links left out),
// in tree order.
QList<SourceIssue> ReviewSources(const ProjectNode* root);

// The question that lists the issues (the first few dozen, then how many
// more) and asks whether to record without them.
QString SourceQuestion(const QList<SourceIssue>& issues);

}  // namespace vorlane::app
