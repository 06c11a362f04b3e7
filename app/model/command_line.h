// Splitting a command-line text into its parameters.
#pragma once

#include <QStringList>

namespace vorlane::app {

// Blanks separate tokens; a token in double quotes runs to the next quote
// (or the end) and may hold blanks; empty tokens are left out.
QStringList SplitCommandLine(const QString& text);

// The paths of a start: every parameter after the program's name that is not
// empty. (The shell has split the line already; quotes inside names stay.)
QStringList StartParameters(const QStringList& arguments);

// True when the parameters are exactly one project file (".vlp", any case).
bool IsSingleProjectFile(const QStringList& params);

}  // namespace vorlane::app
