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

// "--burn-image FILE": record the image file FILE (the file managers' "Open
// with" for image files). Only the first parameter is the switch; a file of
// that name elsewhere, or given by a path, is a path.
inline constexpr char kBurnImageSwitch[] = "--burn-image";
// The image file of a start or of a second start's record that begins with
// the switch and its file; empty otherwise.
QString BurnImageParameter(const QStringList& params);
// The switch given without its file.
bool LacksBurnImageFile(const QStringList& params);
// What a later start hands to the running window, whose working folder may
// differ: every path made absolute against `folder`; a leading switch stays.
QStringList HandOverParameters(const QStringList& params, const QString& folder);

}  // namespace vorlane::app
