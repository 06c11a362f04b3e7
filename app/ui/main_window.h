// The main window (TForm1): the project tree with its details and the disc
// space bar, the actions in the menus, the tree's context menu and the tool
// bar, the drive menu. The project's rules live in ProjectController.
#pragma once

#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <memory>

#include "burn_command.h"
#include "drive_queries.h"
#include "image_requests.h"
#include "project_controller.h"
#include "project_model.h"
#include "project_view.h"
#include "settings.h"
#include "space_bar_widget.h"

namespace vorlane {
class TOmbraBurner;
class DriveClaim;
}  // namespace vorlane

namespace vorlane::app {

class BurnOptionsDialog;
class SettingsDialog;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);  // FormCreate
    ~MainWindow() override;                          // FormDestroy

    // FormShow: the device layer, the drive menu, the parameters of the start
    // (paths to add, or one project file), the space bar.
    void startUp(const QStringList& params);
    bool deviceLayerStarted() const { return deviceStarted_; }

    // AddFiles: paths of the command line, a second start or a drop.
    void addPaths(const QStringList& paths);
    // A project file given alone on the command line (aOpenPrt without a
    // dialog): replaces the project and the recording options it names.
    void openProjectFile(const QString& file);
    // aSavePrt's work: writes the project to `file`; false (after a message
    // box naming the cause) when it was not written.
    bool saveProjectFile(const QString& file);

    // aBurn: records the project (BurnExecute).
    void burn();
    // aCDtoFile: copies the disc in the drive into an image file.
    void copyDiscToImage();
    // aErase: erases a rewritable disc (TForm9 asks quick or full).
    void eraseDisc();
    // aISOBurn: records an image file onto a blank disc. With `file` given
    // (a start with "--burn-image FILE") the open dialog is not asked.
    void burnImageFile(const QString& file = QString());
    // The parameters of a second start: an image file to record, or paths to
    // add. An image file that comes while the drive is busy is offered once
    // it is free (the user is told so).
    void takeParameters(const QStringList& params);
    // True while a command that uses the drive runs; the drive commands are
    // disabled meanwhile.
    bool driveBusy() const { return driveBusy_; }
    // TForm4 and the options it keeps between recordings.
    BurnOptionsDialog& burnOptionsDialog() { return *burnOptionsDialog_; }
    BurnOptions& burnOptions() { return burnOptions_; }

    // UpdateSpaceBar: counters, size and the disc space bar (asks the drive).
    void updateSpaceBar();
    // ShowMessageBox: caption "Vorlane", OK only, error or warning icon.
    void showMessageBox(const QString& text, bool error);
    // The message line of the status bar.
    void showMessage(const QString& text);

    // What the settings carry: eject and verify after recording (aJect,
    // aTestSession) and the drive calibration (the burner's PerformOPC).
    bool ejectAfterRecording() const;
    void setEjectAfterRecording(bool on);
    bool verifyAfterRecording() const;
    void setVerifyAfterRecording(bool on);
    bool performOpc() const;
    void setPerformOpc(bool on);

    // The preferences of the settings file that live outside the actions: the
    // volume identifiers and the read retry count (TForm8's values).
    const Settings& settings() const { return settings_; }
    // The settings dialog (TForm8), created with the window and kept.
    SettingsDialog& settingsDialog() { return *form8_; }
    // The settings file: read at start-up once the device layer runs, written
    // when the window closes.
    QString settingsFile() const { return settingsFile_; }

    // The burner for a caller on the main thread: outside a command the
    // window's own questions are answered first, so that none runs beside it.
    TOmbraBurner& burner() {
        if (!queries_->held()) queries_->waitIdle();
        return *burner_;
    }
    // The window's own questions to the drive, asked off the main thread.
    DriveQueries& driveQueries() { return *queries_; }
    ProjectController& controller() { return controller_; }
    ProjectModel& model() { return *model_; }
    ProjectView& tree() { return *view_; }
    SpaceBarWidget& spaceBar() { return *spaceBar_; }
    // An action by its name (aAddFiles, aBurn, ...), null when there is none.
    QAction* action(const QString& name) const { return actions_.value(name); }

    // mClearAllClick; ask: the user's command, which asks first.
    void clearAll(bool ask);

    // ReloadCD: the previous-session items go; with show the disc's last
    // session comes in their place. True when shown (or not asked for).
    bool reloadCD(bool show);
    // aReloadExecute: the disc view again, aShowCD left on only when it worked.
    void reloadDiscView();

  signals:
    // The window is closing (FormCloseQuery): time to write the settings.
    void closing();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void createActions();
    void createMenus();
    QWidget* createWorkArea();
    QAction* makeAction(const char* name, const QString& text, const QString& icon,
                        const QKeySequence& key = {});
    void createFirst();
    void buildDriveMenu();
    void changeDrive(QAction* driveAction, bool byUser);
    void checkSendTo();    // the file managers' entries still start this program?
    void readSettings();   // FormShow, step 8
    void writeSettings();  // FormCloseQuery
    void showSettings();   // aDopExecute
    // The disc's commands (disc_commands.cpp).
    void connectDiscCommands();  // aInfo, aShowCD, aReload, aJect0, aAbout
    void showDiscInfo();         // aInfoExecute
    void toggleTray();           // aJect0Execute

    // Action handlers.
    void addFilesByDialog();
    void addFolderByDialog();
    bool chooseFolder(const QString& title);  // GetLocaleFolder
    void createFolder();
    void renameSelected();
    void renameRoot();
    void toDiskName();
    void showProperties();
    void removeSelected();
    void expandAll();
    void collapseAll();
    void selectionDetails();  // TreeView1Change
    void updateActionStates();
    void showContextMenu(const QPoint& pos);  // PopupMenu2Popup
    void saveProject();                       // aSavePrtExecute
    void openProject();                       // aOpenPrtExecute
    void setDriveBusy(bool busy);
    // Claims the selected drive for a command that writes or copies it (or,
    // shared, for one that reads it); false (the user told) when another
    // program holds it.
    bool claimDrive(DriveClaim& claim, bool exclusive = true);
    BurnSettings burnSettings() const;
    // An image file to record that came while the drive was busy.
    void deferImage(const QString& file);
    void offerDeferredImage();

    std::unique_ptr<TOmbraBurner> burner_;
    std::unique_ptr<DriveQueries> queries_;
    ProjectController controller_;
    ProjectModel* model_ = nullptr;
    ProjectView* view_ = nullptr;
    SpaceBarWidget* spaceBar_ = nullptr;
    QHash<QString, QAction*> actions_;
    QMenu* driveMenu_ = nullptr;
    QMenu* contextMenu_ = nullptr;
    QWidget* workArea_ = nullptr;
    QLabel* volumeName_ = nullptr;  // Label10
    QLabel* folders_ = nullptr;     // Label11
    QLabel* files_ = nullptr;       // Label12
    QLabel* size_ = nullptr;        // Label13
    QLabel* fileSize_ = nullptr;    // Label15
    QLabel* fileDate_ = nullptr;    // Label16
    QLabel* fileFolder_ = nullptr;  // Label17
    QLabel* message_ = nullptr;     // the status bar's message line
    SettingsDialog* form8_ = nullptr;
    Settings settings_;
    QString settingsFile_;
    bool deviceStarted_ = false;
    bool driveBusy_ = false;
    QHash<QAction*, bool> enabledBeforeBusy_;
    DiscSpace disc_;  // what the drive said last
    BurnOptions burnOptions_;
    BurnOptionsDialog* burnOptionsDialog_ = nullptr;
    // The drive is being read off the main thread: nothing else may use it
    // meanwhile (the space bar keeps the disc it showed).
    bool discBusy_ = false;
    bool adding_ = false;
    QStringList pendingPaths_;
    ImageRequests imageRequests_;
    QTimer* imageRequestTimer_ = nullptr;  // looks whether the drive is free again
    int imageDriveWaits_ = 0;              // times the drive said it was still busy
};

}  // namespace vorlane::app
