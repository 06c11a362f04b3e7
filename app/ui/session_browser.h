// The session browser (TForm2): the disc's type, capacity, free space and
// maximum write speed, one node per recorded session with the identifiers of
// its volume, each session's tree with its counters, and extraction of a
// file, folder or whole session. The drive is read on a worker thread; the
// window stays responsive and closing it stops the reading.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QStringList>

#include "disc_worker.h"
#include "session_model.h"

#include "recording/burner.h"

class QMenu;
class QTreeView;

namespace vorlane::app {

class SessionBrowser : public QDialog {
    Q_OBJECT
  public:
    // lastFolder: the folder last chosen in a dialog (LastFolder), updated by
    // the extraction's folder choice.
    SessionBrowser(TOmbraBurner& burner, QString& lastFolder, QWidget* parent = nullptr);
    ~SessionBrowser() override;

    // aInfoExecute's reading: the disc's figures and its sessions. Empty when
    // the browser may be shown, else the warning for the user.
    QString readDisc();

    SessionModel& model() { return *model_; }
    QTreeView& tree() { return *tree_; }
    QString statusText() const { return status_->text(); }
    // A label of the details by its name (Label4, lVolume, lFiles, ...).
    QString labelText(const char* name) const;
    // True while the sessions are read or an extraction runs.
    bool busy() const { return worker_.Busy(); }

    // mExtractClick after the folder was chosen: the node's file, folder or
    // session into folder.
    void extract(SessionNode* node, const QString& folder);

  signals:
    // Every session node was filled (or the filling stopped).
    void filled();
    // An extraction ended: the files written and the entries not extracted.
    void extractionFinished(int count, const QStringList& errors);

  public slots:
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void fillSessions();                      // FormActivate
    void selectionDetails();                  // TreeView1Change
    void showContextMenu(const QPoint& pos);  // PopupMenu1Popup
    void extractSelected();                   // mExtractClick
    void setStatus(const QString& text);
    QLabel* addLabel(const char* name);
    void stopWork();

    TOmbraBurner& burner_;
    decltype(TOmbraBurner::OnDebugMessage) savedLog_;  // the main window's, back at the end
    QString& lastFolder_;
    DiscWorker worker_;
    SessionModel* model_ = nullptr;
    QTreeView* tree_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* extractAction_ = nullptr;
    QLabel* status_ = nullptr;
    QList<QLabel*> labels_;
    bool extracting_ = false;
    bool started_ = false;
};

}  // namespace vorlane::app
