// The program: the main window over the engine.
#include <QApplication>

#include "command_line.h"
#include "main_thread_dispatcher.h"
#include "main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorlane"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("media-optical")));
    vorlane::app::InstallQtDispatcher();
    int status = 0;
    {
        vorlane::app::MainWindow window;
        window.show();
        window.startUp(vorlane::app::StartParameters(QApplication::arguments()));
        status = QApplication::exec();
    }
    vorlane::SetMainThreadDispatcher(nullptr);
    return status;
}
