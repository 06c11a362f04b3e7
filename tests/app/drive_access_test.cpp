// A drive node this user may not open: the window names the group to join,
// once in a run, whatever the device layer logs.
#include <QtTest>
#include <cerrno>

#include "device/sg_layer.h"
#include "dialog_script.h"
#include "main_thread_dispatcher.h"
#include "main_window.h"

using namespace vorlane;
using namespace vorlane::app;
using test::DialogScript;

namespace {

// One drive node that refuses this user; its group is "cdrom".
class RefusingSg : public SgSystem {
  public:
    std::vector<std::string> ListDriveNodes() override { return {"/dev/sr7"}; }
    int Open(const std::string&, int) override {
        errno = EACCES;
        return -1;
    }
    int Ioctl(int, unsigned long, void*) override {
        errno = ENOTTY;
        return -1;
    }
    int Close(int) override { return 0; }
    std::string DescribeAccessProblem(const std::string& path, int) override {
        return "no access to " + path;
    }
    std::string MissingGroup(const std::string&) override { return "cdrom"; }
};

}  // namespace

class DriveAccessTest : public QObject {
    Q_OBJECT
  private slots:
    void groupNamedOnce() {
        QTemporaryDir dir;
        qputenv("VORLANE_VDRIVE_DIR", dir.filePath("drive").toUtf8());
        InstallQtDispatcher();
        SetSgSystem(std::make_unique<RefusingSg>());
        QStringList seen;
        for (int start = 0; start < 2; ++start) {
            DialogScript script;  // any box is recorded and closed
            script.box(QMessageBox::Ok).box(QMessageBox::Ok);
            MainWindow window;
            window.show();
            window.startUp({});
            script.stop();
            seen << script.boxes.filter("группу «cdrom»");
        }
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen.front().contains("usermod -aG cdrom"), qPrintable(seen.front()));
    }
};

QTEST_MAIN(DriveAccessTest)
#include "drive_access_test.moc"
