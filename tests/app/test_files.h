// Small fixtures of the window's tests: files of a given size in a scratch folder.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace vorlane::app::test {

// Creates the file (and its folders) with `size` bytes; sparse when large.
inline QString MakeFile(const QString& path, qint64 size = 0) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        if (size > 0 && size <= 4096)
            f.write(QByteArray(static_cast<int>(size), 'x'));
        else if (size > 0)
            f.resize(size);
    }
    return path;
}

inline QString MakeFolder(const QString& path) {
    QDir().mkpath(path);
    return path;
}

}  // namespace vorlane::app::test
