// Fuzz target: the input is read as a project file and as a settings file.
// A project the reader takes keeps its bounds, saves, and opens again as the
// same root name, options and items. The settings read from the input stay in
// their ranges, are written back over it and read again unchanged, and other
// values written over it read back as written.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include "project_file.h"
#include "settings.h"

namespace {

using namespace vorlane::app;

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

// A folder in memory when there is one: the writers sync what they save.
const QString& Scratch() {
    static const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                    ? QStringLiteral("/dev/shm")
                                    : QDir::tempPath();
    static QTemporaryDir dir(base + QStringLiteral("/vl-fuzz-XXXXXX"));
    Check(dir.isValid());
    static const QString path = dir.path();
    return path;
}

bool WriteBytes(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray ReadBytes(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The boot image file is saved only while it is the boot source.
bool SameOptions(const ProjectOptions& a, const ProjectOptions& b) {
    return a.ISO9660 == b.ISO9660 && a.Finalize == b.Finalize && a.BootCD == b.BootCD &&
           a.BootFromFloppy == b.BootFromFloppy && (a.BootFromFloppy || a.BootImage == b.BootImage);
}

bool SameItems(const QList<ProjectFileItem>& a, const QList<ProjectFileItem>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].depth != b[i].depth || a[i].kind != b[i].kind || a[i].name != b[i].name ||
            a[i].path != b[i].path || a[i].missing != b[i].missing)
            return false;
    return true;
}

// The reader's items form a tree in order: each one at most one level below
// the folder before it, files holding nothing, names as the window shows them.
void CheckTree(const QList<ProjectFileItem>& items) {
    Check(items.size() <= kMaxProjectItems);
    int folderDepth = 0;
    for (const ProjectFileItem& item : items) {
        Check(item.depth >= 1 && item.depth <= folderDepth + 1 && item.depth <= kMaxProjectDepth);
        Check(item.kind == u'0' || item.kind == u'1');
        if (item.kind == u'0') {
            Check(!item.name.isEmpty() && item.path.isEmpty());
            Check(item.name.size() <= kMaxProjectLineLength);
            folderDepth = item.depth;
        } else {
            Check(!item.path.isEmpty() && item.path.size() <= kMaxProjectLineLength);
            Check(item.name == QFileInfo(item.path).fileName());
            Check(item.missing || QFileInfo(item.path).isFile());
            folderDepth = item.depth - 1;
        }
    }
}

void Project(const QByteArray& bytes) {
    const QString initialRoot = QStringLiteral("Диск");
    QString root = initialRoot;
    ProjectOptions options;
    QList<ProjectFileItem> items;
    QString error;
    if (!ReadProjectBytes(bytes, QStringLiteral("input.vlp"), root, options, items, &error)) {
        Check(items.isEmpty() && !error.isEmpty());
        return;
    }
    CheckTree(items);
    Check(options.BootImage.isEmpty() || QFileInfo(options.BootImage).isAbsolute());

    // Saved as it was read (missing files included), it opens as the same project.
    const QString file = Scratch() + QStringLiteral("/project.vlp");
    error.clear();
    Check(SaveProjectFile(file, root, options, items, &error));
    QString root2 = initialRoot;
    ProjectOptions options2;
    QList<ProjectFileItem> items2;
    Check(LoadProjectFile(file, root2, options2, items2, &error));
    Check(root2 == root);
    Check(SameOptions(options2, options));
    Check(SameItems(items2, items));
}

bool SameSettings(const Settings& a, const Settings& b) {
    return a.EjectCD == b.EjectCD && a.PerformOPC == b.PerformOPC && a.TestCD == b.TestCD &&
           a.ReadRetry == b.ReadRetry && a.Preparer == b.Preparer && a.Publisher == b.Publisher &&
           a.Copyright == b.Copyright && a.FollowLinks == b.FollowLinks &&
           a.TestContent == b.TestContent;
}

// A settings file beyond this size is not read whole and never rewritten.
constexpr qsizetype kSettingsReadLimit = 64 * 1024;

void CheckIdentifier(const QString& id, int width) {
    Check(id.size() <= width && id == CutIdentifier(id, width));
}

void SettingsFile(const QByteArray& bytes) {
    const QString file = Scratch() + QStringLiteral("/vorlane.ini");
    Check(WriteBytes(file, bytes));
    const Settings s = ReadSettings(file);
    Check(s.ReadRetry >= kReadRetryMin && s.ReadRetry <= kReadRetryMax);
    CheckIdentifier(s.Preparer, kPreparerLength);
    CheckIdentifier(s.Publisher, kPublisherLength);
    CheckIdentifier(s.Copyright, kCopyrightLength);

    // Writing back what was read changes nothing that is read, and a second
    // write leaves the file as the first one did.
    WriteSettings(file, s);
    Check(SameSettings(ReadSettings(file), s));
    const QByteArray once = ReadBytes(file);
    WriteSettings(file, s);
    Check(ReadBytes(file) == once);

    // Other values, identifiers made from the file's own text, read back as
    // written, unless the file is beyond what the reader takes (then it is left
    // alone).
    if (once.size() > kSettingsReadLimit) {
        Check(once == bytes);
        return;
    }
    Settings other;
    other.EjectCD = !s.EjectCD;
    other.PerformOPC = !s.PerformOPC;
    other.TestCD = !s.TestCD;
    other.TestContent = !s.TestContent;
    other.ReadRetry = (s.ReadRetry + 37) % (kReadRetryMax + 1);
    const QString text = QString::fromUtf8(bytes.left(4096));
    other.Preparer = CutIdentifier(text, kPreparerLength);
    other.Publisher = CutIdentifier(text.mid(kPreparerLength), kPublisherLength);
    other.Copyright = CutIdentifier(text.mid(2 * kPreparerLength), kCopyrightLength);
    WriteSettings(file, other);
    Check(SameSettings(ReadSettings(file), other));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Project(bytes);
    SettingsFile(bytes);
    return 0;
}
