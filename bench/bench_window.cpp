// The window's project tree under load, printing time and peak memory:
//   bench_window add [FILES FOLDERS]  real files (default 100,000 in 2,000
//                                     folders) added through AddFiles, with
//                                     the repaints counted while it runs;
//   bench_window limits               a project at the table limits (600,000
//                                     files in 20,000 folders, synthetic
//                                     records) put into the tree and sorted;
//   bench_window drive [DELAY_MS]     100 add steps of 10 files, 50 renames
//                                     and 50 removals against the virtual
//                                     recorder, each of its commands taking
//                                     DELAY_MS longer (default 300), beside
//                                     the same without the delay: the times
//                                     and the worst lateness of a 10 ms timer
//                                     on the main thread.
// Without arguments both run, each in its own process so that each peak is
// its own. Runs on the offscreen platform unless a display is set.
#include <sys/resource.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

#include "main_window.h"

using namespace vorlane::app;

namespace {

// getrusage reports ru_maxrss in kilobytes on Linux, so dividing by 1024 gives megabytes. The
// value is this process's lifetime peak, which is why main runs each mode in its own process.
long PeakMegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Counts the paint events of the tree while the add runs.
struct PaintCounter : QObject {
    int paints = 0;
    // Returns false so every paint still goes through; the filter only counts.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Writes empty files first, outside the measured add. perFolder is files / folders rounded down,
// so 1000 files in 3 folders gives 333 per folder and 999 files. That product is also the count
// the final check expects. Folder numbers are padded to five digits, as in "folder 00007".
int AddFiles(int files, int folders) {
    QTemporaryDir dir;
    const int perFolder = files / folders;
    QElapsedTimer t;
    t.start();
    for (int d = 0; d < folders; ++d) {
        const QString folder =
            dir.filePath(QStringLiteral("project/folder %1").arg(d, 5, 10, QChar('0')));
        QDir().mkpath(folder);
        for (int f = 0; f < perFolder; ++f) {
            QFile file(folder + QStringLiteral("/document %1.txt").arg(f, 5, 10, QChar('0')));
            // The file is only opened and then closed at the end of the scope, so it stays empty;
            // a failed create ends the run with 1.
            if (!file.open(QIODevice::WriteOnly)) return 1;
        }
    }
    std::printf("fixture: %d files in %d folders written in %.2f s\n", perFolder * folders, folders,
                t.elapsed() / 1000.0);

    // The window is shown and its pending events processed before the counter is installed, so the
    // first paint is not counted.
    MainWindow window;
    window.show();
    QCoreApplication::processEvents();
    PaintCounter counter;
    // Paints are counted on the tree's viewport, the space bar and every widget in the status bar.
    window.tree().viewport()->installEventFilter(&counter);
    window.spaceBar().installEventFilter(&counter);
    for (QWidget* w : window.statusBar()->findChildren<QWidget*>()) w->installEventFilter(&counter);
    t.restart();
    window.addPaths({dir.filePath("project")});
    const double seconds = t.elapsed() / 1000.0;
    window.tree().viewport()->removeEventFilter(&counter);
    const ProjectTree& tree = window.controller().tree();
    std::printf(
        "AddFiles: %d files, %d folders in %.2f s (goal: under 3 s for 100,000 files); "
        "%d repaints during the add; peak memory %ld MB\n",
        tree.projectFiles(), tree.projectFolders(), seconds, counter.paints, PeakMegabytes());
    // The exit status is 0 only when the tree holds exactly the number of files written.
    return tree.projectFiles() == perFolder * folders ? 0 : 1;
}

// Builds 20,000 folders of 30 file nodes each in memory, with no real files. Names count down
// ("folder 20000" first, "document 30" first), so creation order runs against the numbering. All
// folders then go into the tree in one Insert call, and the time of Insert, Sort, the space bar
// update and the expanded display is measured apart from the building.
int Limits() {
    const int folders = 20000, files = 600000, perFolder = files / folders;
    MainWindow window;
    window.show();
    QCoreApplication::processEvents();
    ProjectController& c = window.controller();
    QElapsedTimer t;
    t.start();
    std::vector<NodePtr> top;
    for (int d = 0; d < folders; ++d) {
        NodePtr folder = ProjectTree::NewFolder(QStringLiteral("folder %1").arg(folders - d));
        const std::string base = "/srv/archive/folder " + std::to_string(folders - d) + "/";
        for (int f = 0; f < perFolder; ++f) {
            vorlane::TSearchRec rec;
            rec.Name = "document " + std::to_string(perFolder - f) + " of the project.txt";
            rec.Size = 4096;
            rec.FindData.nFileSizeLow = 4096;
            rec.Attr = vorlane::faArchive;
            std::string path = base + rec.Name;
            // Each file is attached to its folder while the folder is still outside the tree.
            ProjectTree::Adopt(folder.get(), ProjectTree::NewFile(std::move(rec), std::move(path)));
        }
        top.push_back(std::move(folder));
    }
    const double built = t.elapsed() / 1000.0;
    t.restart();
    c.tree().Insert(c.root(), std::move(top));
    c.tree().Sort(c.root(), true);
    window.updateSpaceBar();
    window.tree().expandAll();
    // Processing events here keeps the painting of the expanded tree inside the measured span.
    QCoreApplication::processEvents();
    std::printf(
        "table limits: %d files in %d folders built in %.2f s, inserted, sorted and shown "
        "in %.2f s; peak memory %ld MB (goal: under 1024 MB)\n",
        c.tree().projectFiles(), c.tree().projectFolders(), built, t.elapsed() / 1000.0,
        PeakMegabytes());
    // Every folder selected and removed with the Delete command.
    QItemSelectionModel* selection = window.tree().selectionModel();
    // Selects rows 0 through childCount - 1 under the root, meaning every top-level row, so the
    // remove command gets them all at once.
    const QModelIndex root = window.model().indexOf(c.root());
    selection->select(QItemSelection(window.model().index(0, 0, root),
                                     window.model().index(c.root()->childCount() - 1, 0, root)),
                      QItemSelectionModel::Select);
    t.restart();
    window.action(QStringLiteral("aRemove"))->trigger();
    QCoreApplication::processEvents();
    std::printf("removing all %d folders at once: %.2f s, %d files left\n", folders,
                t.elapsed() / 1000.0, c.tree().projectFiles());
    return 0;
}

// Runs the vorlane-vdrive helper from the benchmark's own directory. This is true only if it
// finishes within 30 s with a normal exit and code 0; a timeout or a failed start gives false.
bool Vdrive(const QStringList& args) {
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + "/vorlane-vdrive", args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The worst lateness of a 10 ms timer on the main thread since the last reset.
struct LatenessProbe {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
    // Each timeout records how far the gap since the previous tick exceeded the 10 ms interval.
    // For example, a tick 37 ms after the last one counts as 27 ms late. Ticks only fire while the
    // event loop runs, so a step that blocks the main thread shows up as one large gap.
    LatenessProbe() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last - 10);
            last = now;
        });
        clock.start();
        timer.start();
    }
    // Drains pending ticks, then restarts the gap at now, so time spent before this call is not
    // blamed on the next step. It returns the worst lateness seen and clears it.
    qint64 Take() {
        QCoreApplication::processEvents();
        last = clock.elapsed();
        return std::exchange(worst, 0);
    }
};

// One run of the steps with every drive command delayed by delayMs.
int DriveSteps(const QString& root, int delayMs) {
    // The delay is set in the helper before the window starts, so every drive command in this run
    // carries it.
    if (!Vdrive({"fault", "delay", QString::number(delayMs)})) return 1;
    MainWindow window;
    window.show();
    window.startUp({});
    if (!window.deviceLayerStarted()) return 1;
    // Waits for the startup drive queries first, so they do not count toward the step timings.
    window.driveQueries().waitIdle();
    ProjectController& c = window.controller();
    LatenessProbe probe;
    // Discards the lateness gathered during startup.
    probe.Take();
    QElapsedTimer t;
    t.start();
    for (int step = 0; step < 100; ++step) {
        QStringList paths;
        for (int f = 0; f < 10; ++f)
            paths << root + QStringLiteral("/step %1/file %1-%2.txt").arg(step).arg(f);
        window.addPaths(paths);
        QCoreApplication::processEvents();
    }
    const double adding = t.elapsed() / 1000.0;
    const qint64 addLate = probe.Take();
    t.restart();
    std::vector<ProjectNode*> files;
    // Walks depth-first and collects files in tree order. The first 50 are renamed and the next 50
    // removed, hence the check for at least 100.
    const std::function<void(ProjectNode*)> collect = [&](ProjectNode* n) {
        for (int i = 0; i < n->childCount(); ++i) {
            if (n->child(i)->isFile()) files.push_back(n->child(i));
            collect(n->child(i));
        }
    };
    collect(c.root());
    if (files.size() < 100) return 1;
    t.restart();
    for (int i = 0; i < 50; ++i) {
        // Renames through the model's setData, the same route as an edit in the view.
        window.model().setData(window.model().indexOf(files[static_cast<size_t>(i)]),
                               QStringLiteral("renamed %1.txt").arg(i));
        QCoreApplication::processEvents();
    }
    const double renaming = t.elapsed() / 1000.0;
    const qint64 renameLate = probe.Take();
    t.restart();
    for (int i = 0; i < 50; ++i) {
        // The file is made current before aRemove is triggered.
        window.tree().setCurrentIndex(window.model().indexOf(files[static_cast<size_t>(50 + i)]));
        window.action(QStringLiteral("aRemove"))->trigger();
        QCoreApplication::processEvents();
    }
    const double removing = t.elapsed() / 1000.0;
    const qint64 removeLate = probe.Take();
    t.restart();
    // The time waitIdle takes is reported as how much later the last drive answer arrived after
    // the steps.
    window.driveQueries().waitIdle();
    std::printf(
        "drive delay %3d ms: 100 add steps (%d files) %.2f s, worst lateness %lld ms; "
        "50 renames %.2f s, %lld ms; 50 removals %.2f s, %lld ms; the last answer %.2f s "
        "later\n",
        delayMs, c.tree().projectFiles() + 50, adding, static_cast<long long>(addLate), renaming,
        static_cast<long long>(renameLate), removing, static_cast<long long>(removeLate),
        t.elapsed() / 1000.0);
    return 0;
}

// Points the helper at a drive directory inside the temporary folder, sets its speed scale
// variable to 0, and inserts a cd-r. It then writes 100 step folders of 10 one-byte files, which
// both runs of DriveSteps add. Both runs are always made, since | does not short-circuit, and a
// nonzero result from either makes the status nonzero.
int DriveBench(int delayMs) {
    QTemporaryDir dir;
    qputenv("VORLANE_VDRIVE_DIR", dir.filePath("drive").toUtf8());
    qputenv("VORLANE_VDRIVE_SPEED_SCALE", "0");
    if (!Vdrive({"insert", "cd-r"})) {
        std::printf("the virtual recorder (vorlane-vdrive) is expected beside bench_window\n");
        return 1;
    }
    const QString root = dir.filePath(QStringLiteral("project"));
    for (int step = 0; step < 100; ++step) {
        const QString folder = root + QStringLiteral("/step %1").arg(step);
        QDir().mkpath(folder);
        for (int f = 0; f < 10; ++f) {
            QFile file(folder + QStringLiteral("/file %1-%2.txt").arg(step).arg(f));
            if (!file.open(QIODevice::WriteOnly)) return 1;
            file.write("x");
        }
    }
    return DriveSteps(root, 0) | DriveSteps(root, delayMs);
}

}  // namespace

int main(int argc, char** argv) {
    // Without an X11 or Wayland display, the offscreen platform is used, so the benchmark can run
    // headless.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() >= 2 && args[1] == "add")
        return AddFiles(args.size() >= 3 ? args[2].toInt() : 100000,
                        args.size() >= 4 ? args[3].toInt() : 2000);
    if (args.size() >= 2 && args[1] == "limits") return Limits();
    if (args.size() >= 2 && args[1] == "drive")
        return DriveBench(args.size() >= 3 ? args[2].toInt() : 300);
    int status = 0;
    // Without a mode argument, only "add" and "limits" run, each in a child process of this same
    // program with its output forwarded. Their exit codes are ORed together, so any failure shows.
    for (const char* mode : {"add", "limits"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode)});
        // A timeout of -1 waits as long as the child runs.
        child.waitForFinished(-1);
        status |= child.exitCode();
    }
    return status;
}
