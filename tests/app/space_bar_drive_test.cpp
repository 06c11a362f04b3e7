// The disc space bar against the virtual recorder: no disc, a blank CD-R with
// a project that fits, one that leaves little room and one that overflows.
#include <QtTest>

#include "drive_menu.h"
#include "project_controller.h"
#include "recording/burner.h"
#include "space_bar.h"
#include "test_files.h"

using namespace vorlane;
using namespace vorlane::app;

class SpaceBarDriveTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void statesFollowTheDisc();

  private:
    bool vdrive(const QStringList& args);
    QTemporaryDir dir_;
    TOmbraBurner burner_;
};

bool SpaceBarDriveTest::vdrive(const QStringList& args) {
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + "/vorlane-vdrive", args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void SpaceBarDriveTest::initTestCase() {
    QVERIFY(dir_.isValid());
    qputenv("VORLANE_VDRIVE_DIR", dir_.filePath("drive").toUtf8());
    qputenv("VORLANE_VDRIVE_SPEED_SCALE", "0");
    qputenv("VORLANE_WAIT_SCALE", "0.01");
    QVERIFY(burner_.InitializeAspi(true, ""));
    bool selected = false;
    for (const std::string& line : burner_.DeviceList) {
        burner_.SelectDevice(line);
        if ((selected = DriveCanWrite(burner_.Capabilities))) break;
    }
    QVERIFY2(selected, "no writer: the virtual recorder is expected beside the tests");
}

void SpaceBarDriveTest::statesFollowTheDisc() {
    vdrive({"eject"});
    const SpaceBarState none = ComputeSpaceBar(QueryDiscSpace(burner_), 0, 300);
    QCOMPARE(none.capacityText, QStringLiteral("?"));
    QCOMPARE(none.indicator, BarColour::ButtonFace);
    QCOMPARE(none.freeWidth, 300);

    QVERIFY(vdrive({"insert", "cd-r"}));
    const DiscSpace blank = QueryDiscSpace(burner_);
    QVERIFY(blank.answered && blank.ready);
    QVERIFY(blank.capacity > 300000);
    QVERIFY(blank.free > 300000 && blank.free <= blank.capacity);
    ProjectController c;
    SpaceBarState s = ComputeSpaceBar(blank, c.tree().projectBytes(), 300);
    QCOMPARE(s.indicator, BarColour::Lime);
    QCOMPARE(s.capacityText, QString::number(blank.capacity * 2048 / 1048576));

    // Sparse files: the sizes count, the disk holds next to nothing.
    c.AddFiles({test::MakeFile(dir_.filePath("tight.bin"), (blank.free - 1000) * 2048)}, nullptr);
    s = ComputeSpaceBar(QueryDiscSpace(burner_), c.tree().projectBytes(), 300);
    QCOMPARE(s.indicator, BarColour::Yellow);
    QCOMPARE(s.freeColour, BarColour::SkyBlue);

    c.Remove({c.root()->child(0)});
    // Past the end of the disc: the bar's free part turns red too.
    const qint64 big = (blank.capacity + 20000) * 2048 + 100;
    c.AddFiles({test::MakeFile(dir_.filePath("big.bin"), big)}, nullptr);
    s = ComputeSpaceBar(QueryDiscSpace(burner_), c.tree().projectBytes(), 300);
    QCOMPARE(s.indicator, BarColour::Red);
    QCOMPARE(s.freeColour, BarColour::Red);
    QVERIFY(s.capacityRed);
    QCOMPARE(s.freeHint, QStringLiteral("Переполнение диска"));
    // The capacity the disc would need: what it holds plus the project.
    const qint64 used = blank.capacity - blank.free;
    QCOMPARE(s.capacityText, QString::number((used + big / 2048) * 2048 / 1048576));
}

QTEST_GUILESS_MAIN(SpaceBarDriveTest)
#include "space_bar_drive_test.moc"
