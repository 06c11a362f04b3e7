// The test classes of this executable, made by name, and small file helpers.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>

QObject* MakeSettingsTest();
QObject* MakeSendToTest();
QObject* MakeSingleInstanceTest();
QObject* MakeProjectFileTest();

// Run as a second start: hands the remaining arguments to the running
// instance; the exit status is the SingleInstance::HandOverResult.
inline const char kHandOverArgument[] = "--hand-over";

inline QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
