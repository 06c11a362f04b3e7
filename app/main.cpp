// The program: one window per user over the engine. A second start hands its
// parameters to the window that runs and ends.
#include <QApplication>
#include <cstdio>

#include "command_line.h"
#include "main_thread_dispatcher.h"
#include "program_instance.h"

int main(int argc, char** argv) {
    using namespace vorlane::app;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorlane"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("media-optical")));

    const QStringList params = StartParameters(QApplication::arguments());
    if (LacksBurnImageFile(params)) {
        std::fprintf(stderr, "%s: не указан файл образа\n", kBurnImageSwitch);
        return 2;
    }
    if (const int status = HandOverToRunningInstance(params); status >= 0) return status;

    InstallQtDispatcher();
    int status = 0;
    {
        ProgramInstance program;
        program.start(params);
        status = QApplication::exec();
    }
    vorlane::SetMainThreadDispatcher(nullptr);
    return status;
}
