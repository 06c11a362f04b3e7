// The window against a slow drive: every command of the virtual recorder
// takes 300 ms. The window keeps answering meanwhile, and the counters, the
// space bar, the capacity and the message line end as with a drive that
// answers at once.
#include <QLabel>
#include <QtTest>
#include <algorithm>

#include "main_thread_dispatcher.h"
#include "main_window.h"
#include "recording/burner.h"
#include "test_files.h"

using namespace vorlane;
using namespace vorlane::app;

namespace {

// The worst lateness of a 10 ms timer on the main thread.
class LatenessProbe : public QObject {
  public:
    LatenessProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.elapsed();
            worst_ = std::max(worst_, now - last_ - 10);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    qint64 worst() const { return worst_; }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

// What the window shows of the project and the disc.
struct Shown {
    QString folders, files, size, capacity, message;
    SpaceBarState bar;
};

}  // namespace

class SlowDriveWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanup();
    void barEndsRightAfterABurst();
    void commandWaitsForOneDriveCommandAtMost();

  private:
    bool vdrive(const QStringList& args);
    void open();
    // Adds files in ten steps, renames five items, removes five, then adds a
    // file larger than the disc.
    void burst(const QString& folder);
    Shown shown() const;
    QString label(const char* name) const { return window_->findChild<QLabel*>(name)->text(); }

    QTemporaryDir dir_;
    MainWindow* window_ = nullptr;
};

bool SlowDriveWindowTest::vdrive(const QStringList& args) {
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + "/vorlane-vdrive", args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void SlowDriveWindowTest::initTestCase() {
    QVERIFY(dir_.isValid());
    qputenv("VORLANE_VDRIVE_DIR", dir_.filePath("drive").toUtf8());
    qputenv("VORLANE_VDRIVE_SPEED_SCALE", "0");
    qputenv("VORLANE_WAIT_SCALE", "0.01");
    InstallQtDispatcher();
    QVERIFY(vdrive({"insert", "cd-r"}));
}

void SlowDriveWindowTest::open() {
    window_ = new MainWindow;
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    window_->startUp({});
    QVERIFY(window_->deviceLayerStarted());
    window_->driveQueries().waitIdle();
    QVERIFY(window_->spaceBar().disc().answered);
}

void SlowDriveWindowTest::cleanup() {
    QVERIFY(vdrive({"fault", "clear"}));
    delete window_;
    window_ = nullptr;
}

void SlowDriveWindowTest::burst(const QString& folder) {
    ProjectController& c = window_->controller();
    for (int step = 0; step < 10; ++step) {
        QStringList paths;
        for (int f = 0; f < 3; ++f)
            paths << test::MakeFile(
                dir_.filePath(QStringLiteral("%1/f%2-%3.txt").arg(folder).arg(step).arg(f)),
                1000 * (step + 1));
        window_->addPaths(paths);
        QTest::qWait(5);
    }
    for (int i = 0; i < 5; ++i) {
        const QModelIndex item = window_->model().indexOf(c.root()->child(i));
        QVERIFY(window_->model().setData(item, QStringLiteral("renamed %1.txt").arg(i)));
        QTest::qWait(5);
    }
    for (int i = 0; i < 5; ++i) {
        window_->tree().setCurrentIndex(window_->model().indexOf(c.root()->child(0)));
        window_->action("aRemove")->trigger();
        QTest::qWait(5);
    }
    window_->tree().setCurrentIndex(window_->model().indexOf(c.root()));
    const DiscSpace disc = window_->spaceBar().disc();
    window_->addPaths(
        {test::MakeFile(dir_.filePath(folder + "/big.bin"), (disc.capacity + 1000) * 2048)});
}

Shown SlowDriveWindowTest::shown() const {
    return {label("Label11"), label("Label12"),       label("Label13"),
            label("Label19"), label("StatusMessage"), window_->spaceBar().state()};
}

void SlowDriveWindowTest::barEndsRightAfterABurst() {
    open();
    burst("quick");
    window_->driveQueries().waitIdle();
    const Shown quick = shown();
    const ProjectTree& tree = window_->controller().tree();
    QCOMPARE(quick.files, QStringLiteral("26"));  // 30 added, 5 removed, the big one
    const DiscSpace disc = window_->spaceBar().disc();
    QVERIFY(disc.answered && disc.ready);
    const SpaceBarState expected = ComputeSpaceBar(disc, tree.projectBytes(),
                                                   window_->spaceBar().state().oldWidth +
                                                       window_->spaceBar().state().newWidth +
                                                       window_->spaceBar().state().freeWidth);
    QCOMPARE(quick.bar.indicator, BarColour::Red);
    QCOMPARE(quick.bar.capacityText, expected.capacityText);
    QCOMPARE(quick.capacity, expected.capacityText);
    delete window_;
    window_ = nullptr;

    open();
    QVERIFY(vdrive({"fault", "delay", "300"}));
    LatenessProbe probe;
    burst("slow");
    // While the drive thinks, the bar keeps the disc it knew.
    QVERIFY(window_->spaceBar().disc().answered);
    window_->driveQueries().waitIdle();
    const Shown slow = shown();
    // A main thread that waited for the drive would be late by seconds (one
    // refresh is some 27 commands of 300 ms); the bound leaves a loaded
    // machine room. The figures themselves come from bench_window.
    QVERIFY2(probe.worst() < 1000, qPrintable(QString::number(probe.worst())));
    QCOMPARE(slow.folders, quick.folders);
    QCOMPARE(slow.files, quick.files);
    QCOMPARE(slow.size, quick.size);
    QCOMPARE(slow.capacity, quick.capacity);
    QCOMPARE(slow.message, quick.message);
    QCOMPARE(slow.bar.indicator, quick.bar.indicator);
    QCOMPARE(slow.bar.freeColour, quick.bar.freeColour);
    QCOMPARE(slow.bar.freeHint, quick.bar.freeHint);
    QCOMPARE(slow.bar.capacityRed, quick.bar.capacityRed);
    QCOMPARE(slow.bar.oldWidth, quick.bar.oldWidth);
    QCOMPARE(slow.bar.newWidth, quick.bar.newWidth);
    QCOMPARE(slow.bar.freeWidth, quick.bar.freeWidth);
}

void SlowDriveWindowTest::commandWaitsForOneDriveCommandAtMost() {
    open();
    QVERIFY(vdrive({"fault", "delay", "300"}));
    window_->updateSpaceBar();
    QTest::qWait(100);
    QVERIFY(window_->driveQueries().pending());
    // The question stops after the drive command it is in (each takes 300 ms)
    // rather than after all of its commands.
    QElapsedTimer t;
    t.start();
    {
        const DriveQueries::Hold held(window_->driveQueries());
        QVERIFY(!window_->driveQueries().pending());
        // One command's 300 ms, not the whole question's seconds.
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(vdrive({"fault", "clear"}));
        QVERIFY(vdrive({"eject"}));
    }
    // What the command held back is asked again: the disc is gone.
    window_->driveQueries().waitIdle();
    QVERIFY(!window_->spaceBar().disc().answered);
    QCOMPARE(label("Label19"), QStringLiteral("?"));
    QVERIFY(vdrive({"insert", "cd-r"}));
}

QTEST_MAIN(SlowDriveWindowTest)
#include "slow_drive_window_test.moc"
