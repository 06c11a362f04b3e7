// What the comparison of the disc's files with their sources found, in the
// words of the message line and of the message box that lists what differs.
#pragma once

#include <QString>

namespace vorlane {
struct ContentReport;
}

namespace vorlane::app {

// One line: every file alike, the counts of what differs, the reason the
// session could not be read, or that the user stopped.
QString ContentSummary(const ContentReport& report);
// What differs, one entry a line (paths shown safely), at most maxLines of
// them followed by how many more there are; empty when nothing differs.
QString ContentDetails(const ContentReport& report, int maxLines = 20);

}  // namespace vorlane::app
