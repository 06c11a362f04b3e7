/*
 * Runs the settings test classes in one process: with no suite name all four run, with a name as
 * the first argument only that one, the remaining arguments going to QTest. A first argument equal
 * to kHandOverArgument instead makes the process send the rest of its arguments to a running
 * instance and exit with that result.
 */
#include <QApplication>
#include <QTest>

#include <cstring>
#include <memory>

#include "single_instance.h"
#include "test_support.h"

using namespace vorlane::app;

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kHandOverArgument) == 0) {
        QCoreApplication app(argc, argv);
        const QStringList params = app.arguments().mid(2);
        return int(SingleInstance::SendToRunning(params));
    }
    QApplication app(argc, argv);
    const struct {
        const char* name;
        QObject* (*make)();
    } suites[] = {{"SettingsTest", MakeSettingsTest},
                  {"SendToTest", MakeSendToTest},
                  {"SingleInstanceTest", MakeSingleInstanceTest},
                  {"ProjectFileTest", MakeProjectFileTest}};
    // "<binary> Suite [qtest options]" runs one class; without a name, all of them.
    const bool one = argc > 1 && argv[1][0] != '-';
    int status = 0;
    for (const auto& suite : suites) {
        if (one && std::strcmp(argv[1], suite.name) != 0) continue;
        std::unique_ptr<QObject> test(suite.make());
        QStringList args = app.arguments().mid(one ? 2 : 1);
        args.prepend(app.arguments().first());
        // Results are OR-ed, so one failing suite makes the exit code non-zero.
        status |= QTest::qExec(test.get(), args);
    }
    return status;
}
