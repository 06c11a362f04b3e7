// The test classes of this executable, made by name.
#pragma once

#include <QObject>

QObject* MakeSettingsTest();
QObject* MakeSendToTest();
QObject* MakeSingleInstanceTest();
QObject* MakeProjectFileTest();

// Run as a second start: hands the remaining arguments to the running
// instance; the exit status is the SingleInstance::HandOverResult.
inline const char kHandOverArgument[] = "--hand-over";
