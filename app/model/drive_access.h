// The window's notice when drives exist that this user may not open: the
// groups to join, said once in a run.
#pragma once

#include <QString>
#include <QStringList>

namespace vorlane::app {

// The notice for the groups; empty when there are none.
QString DriveAccessNotice(const QStringList& groups);

// The notice for the groups the device layer found, the first time it is
// asked in this process; empty afterwards or when nothing was refused.
QString TakeDriveAccessNotice();

}  // namespace vorlane::app
