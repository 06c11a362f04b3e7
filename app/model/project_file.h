// Project files (".vlp"): the project tree as a list of what to gather, with
// the recording options that belong to the project.
//
//   =Vorlane project=
//   [volume name]
//   ISO9660 = True|False
//   Finalize = True|False
//   BootCD = True|False
//   BootImage = <boot image path> | A:\          (A:\ is the floppy)
//   RockRidge = True|False                       (absent: True)
//   <kind><depth-1 tabs><folder name | file source path>   one line per item
//
// Lines end in CR LF; written in UTF-8, read as UTF-8 or, when the file is not
// valid UTF-8, as Windows-1251.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace vorlane::app {

struct ProjectFileItem {
    int depth;     // children of the root have depth 1
    QChar kind;    // '0' folder, '1' file
    QString name;  // folder name, or the file's name taken from its path
    QString path;  // a file's source path; empty for folders
    // Set by the reader: a file whose source is not an existing file given by an
    // absolute path. The project leaves it out and counts it as skipped.
    bool missing = false;
};

struct ProjectOptions {
    bool ISO9660 = false;        // TForm4.cISO9660
    bool Finalize = false;       // TForm4.cFinalize
    bool BootCD = false;         // TForm4.cBoot
    bool BootFromFloppy = true;  // TForm4.rFlop checked (otherwise rFile)
    QString BootImage;           // the boot image file (TForm4.Edit1's hint)
    bool RockRidge = true;       // TForm4.cRockRidge: names, modes and links of Linux
};

// Limits of what the reader takes from a file.
inline constexpr qint64 kMaxProjectFileSize = 512LL * 1024 * 1024;
inline constexpr qsizetype kMaxProjectLineLength = 32 * 1024;
inline constexpr qsizetype kMaxProjectItems = 600000 + 20000;
inline constexpr int kMaxProjectDepth = 1000;

// Writes the project, replacing `file`. Items come in tree order (parents
// before children). Refuses, with the item named in *error, a name or path that
// would read back differently (a tab or line break in it, blanks at its ends).
bool SaveProjectFile(const QString& file, const QString& rootName, const ProjectOptions& options,
                     const QList<ProjectFileItem>& items, QString* error);

// Reads a project. `rootName` changes only when the file's second line names
// the root, and `options` only in the fields the file names (RockRidge, which
// older files do not name, is on unless the file turns it off). False (items
// empty, the reason in *error) on a read error and for a file that is not a
// project: one whose first line is not the header, or that holds a NUL byte.
bool LoadProjectFile(const QString& file, QString& rootName, ProjectOptions& options,
                     QList<ProjectFileItem>& items, QString* error);

// LoadProjectFile on the file's bytes; `file` only names it in messages.
bool ReadProjectBytes(const QByteArray& bytes, const QString& file, QString& rootName,
                      ProjectOptions& options, QList<ProjectFileItem>& items, QString* error);

// The file's bytes as text: UTF-8 (a byte order mark dropped), or Windows-1251
// when they are not valid UTF-8.
QString DecodeProjectText(const QByteArray& bytes);

}  // namespace vorlane::app
