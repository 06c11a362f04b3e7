/*
 * Installs and removes three user-level desktop entries that start this program with the selected
 * paths, and reports which program the installed entries start. Every entry it writes carries a
 * marker key in its [Desktop Entry] group, and ReadOwnEntry checks that marker before any
 * overwrite, removal or check, so files written by others are left alone. The program path enters
 * the Exec key through DesktopExecArgument and comes back through DesktopExecProgram, which
 * CheckSendTo compares with the given program path.
 */
#include "send_to.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "ini_text.h"

namespace vorlane::app {

namespace {

const QString kCaption = QStringLiteral("Записать на диск (Vorlane)");
const QString kMarker = QStringLiteral("X-Vorlane-SendTo");
const QString kEntryGroup = QStringLiteral("Desktop Entry");
const QString kKdeAction = QStringLiteral("vorlaneBurn");
const QString kFileName = QStringLiteral("vorlane-sendto.desktop");
constexpr qint64 kMaxEntrySize = 64 * 1024;

enum Entry { Application, KdeServiceMenu, ThunarSendTo, EntryCount };

QString DataHome() {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // An empty or relative XDG_DATA_HOME is ignored, and ~/.local/share is used instead.
    if (!data.isEmpty() && !QDir::isRelativePath(data)) return data;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QString EntryFile(int entry) {
    static const char* const folders[EntryCount] = {"applications", "kio/servicemenus",
                                                    "Thunar/sendto"};
    // Each entry lives in its own folder under the data home; all three use the same file name.
    return DataHome() + u'/' + QLatin1String(folders[entry]) + u'/' + kFileName;
}

// The group of an entry that holds its command.
QString ExecGroup(int entry) {
    // The service menu keeps its command in its action group; the other two entries keep it in
    // [Desktop Entry].
    return entry == KdeServiceMenu ? QStringLiteral("Desktop Action ") + kKdeAction : kEntryGroup;
}

QString EntryText(int entry, const QString& programPath) {
    const QString exec =
        QStringLiteral("Exec=") + DesktopExecArgument(programPath) + QStringLiteral(" %F\n");
    const QString common =
        QStringLiteral("Name=") + kCaption + QStringLiteral("\nIcon=media-optical\n");
    const QString mime = QStringLiteral("MimeType=inode/directory;application/octet-stream;\n");
    const QString marker = kMarker + QStringLiteral("=true\n");
    switch (entry) {
        case Application:
            return QStringLiteral("[Desktop Entry]\nType=Application\n") + common + exec + mime +
                   QStringLiteral("NoDisplay=true\nTerminal=false\n") + marker;
        case KdeServiceMenu:
            return QStringLiteral("[Desktop Entry]\nType=Service\n") + mime +
                   QStringLiteral("Actions=") + kKdeAction +
                   QStringLiteral(";\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\n") + marker +
                   QStringLiteral("\n[") + ExecGroup(entry) + QStringLiteral("]\n") + common + exec;
        default:
            return QStringLiteral("[Desktop Entry]\nType=Application\n") + common + exec + marker;
    }
}

// The entry's text when it exists and was written by this program.
bool ReadOwnEntry(const QString& file, QString& text) {
    QFile f(file);
    // A file that cannot be opened for reading, or that is larger than 64 KiB, counts as not ours.
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxEntrySize) return false;
    text = QString::fromUtf8(f.readAll());
    return IniLookup(text, kEntryGroup, kMarker) == QStringLiteral("true");
}

bool SameFile(const QString& a, const QString& b) {
    if (a == b) return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    // Canonical paths resolve links and relative parts; they are empty for files that do not
    // exist, so the isEmpty check stops two missing paths from matching.
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

bool WriteEntry(int entry, const QString& programPath) {
    const QString file = EntryFile(entry);
    QString old;
    // An existing file without our marker is never overwritten; this counts as a failure.
    if (QFileInfo::exists(file) && !ReadOwnEntry(file, old)) return false;
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(EntryText(entry, programPath).toUtf8());
    // Dolphin runs service menus in the user's folders only when they are executable.
    const QFile::Permissions readable =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions executable =
        readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    return out.setPermissions(entry == KdeServiceMenu ? executable : readable) && out.commit();
}

bool RemoveEntry(int entry) {
    const QString file = EntryFile(entry);
    QString text;
    if (!QFileInfo::exists(file)) return true;
    // A missing file counts as removed; a foreign file is kept and reported as a failure.
    return ReadOwnEntry(file, text) && QFile::remove(file);
}

}  // namespace

QStringList SendToEntryFiles() {
    QStringList files;
    for (int e = 0; e < EntryCount; ++e) files << EntryFile(e);
    return files;
}

QString DesktopExecArgument(const QString& arg) {
    // Example: a$b%c becomes "a\$b%%c" under the Exec rules, and the string escapes below then
    // double the backslash, giving "a\\$b%%c".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : arg) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        else if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    // The string escapes of the entry file come on top of the Exec quoting.
    QString value;
    for (const QChar c : quoted) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

QString DesktopExecProgram(const QString& execValue) {
    // String escapes first, then "%%", then the quoting of the Exec key.
    QString exec;
    // Undoes both layers in one pass: the value "a\\$b%%c" becomes "a\$b%c", and the quoted parse
    // below drops the remaining backslash, giving a$b%c.
    for (qsizetype i = 0; i < execValue.size(); ++i) {
        QChar c = execValue[i];
        if (c == u'\\' && i + 1 < execValue.size()) {
            const QChar n = execValue[++i];
            c = n == u's' ? u' ' : n == u'n' ? u'\n' : n == u't' ? u'\t' : n == u'r' ? u'\r' : n;
        } else if (c == u'%' && i + 1 < execValue.size() && execValue[i + 1] == u'%') {
            ++i;
        }
        exec += c;
    }
    exec = exec.trimmed();
    // An unquoted command ends at the first space.
    if (!exec.startsWith(u'"')) return exec.section(u' ', 0, 0);
    QString program;
    for (qsizetype i = 1; i < exec.size(); ++i) {
        if (exec[i] == u'"') return program;
        if (exec[i] == u'\\' && i + 1 < exec.size()) ++i;
        program += exec[i];
    }
    return {};  // no closing quote
}

SendToState CheckSendTo(const QString& programPath) {
    SendToState state = SendToState::Absent;
    for (int e = 0; e < EntryCount; ++e) {
        QString text;
        if (!ReadOwnEntry(EntryFile(e), text)) continue;
        const QString program =
            DesktopExecProgram(IniLookup(text, ExecGroup(e), QStringLiteral("Exec")));
        // A single entry of ours that starts another program decides the result at once; absent
        // and foreign files are skipped.
        if (!SameFile(program, programPath)) return SendToState::OtherProgram;
        state = SendToState::SameProgram;
    }
    return state;
}

bool CreateSendTo(bool on, const QString& programPath) {
    bool ok = true;
    for (int e = 0; e < EntryCount; ++e)
        ok = (on ? WriteEntry(e, programPath) : RemoveEntry(e)) && ok;
    return ok;
}

}  // namespace vorlane::app
