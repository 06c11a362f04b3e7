/*
 * Builds the Russian notice that names the groups the user must join to use the drives, each
 * quoted in the text and comma-joined for the usermod example. TakeDriveAccessNotice hands it out
 * at most once per process.
 */
#include "drive_access.h"

#include <atomic>

#include "device/sg_layer.h"

namespace vorlane::app {

QString DriveAccessNotice(const QStringList& groups) {
    if (groups.isEmpty()) return {};
    QStringList quoted;
    for (const QString& g : groups) quoted << QStringLiteral("«%1»").arg(g);
    // One group follows "группу"; two or more follow "группы", separated by commas.
    const QString which = groups.size() == 1 ? QStringLiteral("группу ") + quoted.front()
                                             : QStringLiteral("группы ") + quoted.join(", ");
    return QStringLiteral(
               "Нет доступа к приводам CD/DVD: пользователь не входит в %1.\n"
               "Чтобы записывать диски, добавьте пользователя в %1 "
               "(например: sudo usermod -aG %2 $USER) и войдите в систему заново.")
        .arg(which, groups.join(','));
}

QString TakeDriveAccessNotice() {
    static std::atomic<bool> said{false};
    QStringList groups;
    for (const std::string& g : sg::GroupsToJoin()) groups << QString::fromStdString(g);
    // The flag is exchanged only when groups exist, so a run with nothing refused never uses up
    // the single notice.
    if (groups.isEmpty() || said.exchange(true)) return {};
    return DriveAccessNotice(groups);
}

}  // namespace vorlane::app
