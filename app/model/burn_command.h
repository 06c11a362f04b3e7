// The recording command (BurnExecute): the options asked in TForm4, the checks
// of the disc and the project with their questions, the boot floppy, the
// burner's project built from the tree, the progress dialog, and what follows
// the operation's end (error box, verification, eject). The window answers
// through BurnUi; tests answer the same questions.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "project_file.h"

#include <string>
#include <unordered_set>

namespace vorlane {
class TOmbraBurner;
class TLinkStandIns;
struct ContentReport;
struct TDEntry;
struct TSearchRec;
}  // namespace vorlane

namespace vorlane::app {

struct ProjectNode;

// TForm4's session mode: rsContin, rsNew, rsISO.
enum class SessionMode { Continue, New, ImageFile };

// What TForm4 shows and what the user chose; kept from one recording to the
// next (the project options are saved in project files).
struct BurnOptions {
    ProjectOptions project;  // cISO9660, cFinalize, cBoot, rFlop/rFile, Edit1's hint
    SessionMode mode = SessionMode::Continue;
    bool speedEnabled = false;  // cbSpeed and Label1: a disc is ready
    bool continueEnabled = false;
    bool newEnabled = false;
    QStringList speeds;  // cbSpeed's list (FillSpeedList)
    QString speed;       // the chosen text
};

// What the settings give the recording.
struct BurnSettings {
    bool eject = false;  // aJect
    bool verify = true;  // aTestSession
    // aTestContent: a recorded project's files compared with their sources.
    bool verifyContent = false;
    int retries = 10;  // TForm8.SpinEdit1
    QString preparer, publisher, copyright;
};

// How an operation of the progress dialog ended.
struct OperationOutcome {
    QString error;             // write-done error text; empty on success
    bool eraseFailed = false;  // erase-done with error
    bool notStarted = false;   // the erase never started
    int floppySteps = 0;       // tag 6: cylinders read ...
    int floppyTotal = -1;      // ... of all (-1: the boot sector was not read)
};

class BurnUi {
  public:
    virtual ~BurnUi() = default;
    // TForm4, modal; false for any result but OK.
    virtual bool ShowOptions(BurnOptions& options) = 0;
    virtual void Warning(const QString& text) = 0;
    virtual void Error(const QString& text) = 0;
    // Question icon; OK/Cancel, or Yes/No when yesNo. True for OK or Yes.
    virtual bool Ask(const QString& text, bool yesNo) = 0;
    // The save dialog of the image file; empty when cancelled.
    virtual QString ChooseImageFile(const QString& suggested) = 0;
    // TForm3 with the tag, gauge maximum and speed multiple; returns when the
    // operation has ended. Tag 6 reads `file` from the floppy.
    virtual OperationOutcome RunOperation(int tag, int64_t maximum, int multiple,
                                          const QString& file) = 0;
    // TForm7 with tag 0: the last session read back between start and end.
    // Result: -1 stopped, 0 every sector read, else the bad sector + 1.
    virtual int64_t RunSessionTest(uint32_t start, uint32_t end, int retries) = 0;
    // The files of the last session read back and compared with the burner's
    // project (the one just recorded), with a gauge and a stop button.
    virtual ContentReport RunContentCheck() = 0;
    // The message line.
    virtual void Message(const QString& text) = 0;
    // The hourglass while the project is prepared.
    virtual void Busy(bool on) = 0;
};

class BurnCommand {
  public:
    BurnCommand(TOmbraBurner& burner, const ProjectNode* root, BurnUi& ui)
        : burner_(burner), root_(root), ui_(ui) {}

    // BurnExecute. `options` is TForm4's lasting state.
    void Execute(BurnOptions& options, const BurnSettings& settings);
    // EraseExecute once TForm9 has chosen: erases the disc (tag quick or
    // full) at the speed of `speed`. True when the disc was erased; a failure
    // has been logged and shown.
    bool Erase(int tag, const QString& speed);
    // mBurnISOClick once TForm6 has chosen: records the image `file` onto the
    // disc at `speed`, then verifies and ejects as the settings say.
    void BurnImage(const QString& file, const QString& speed, const BurnSettings& settings);

    // PrepareBurnProject: the burner's project from the tree and the image
    // laid out. False when the last session, to be continued, could not be
    // read whole (its left-out entries would vanish from the new session).
    bool PrepareBurnProject(bool import, bool bootable, const QString& bootImage, bool imageOnly);
    // AddFilesToCD / AddNodeToImage. With Rock Ridge a link node is recorded
    // as a link, and the Joliet tree shows what it leads to when that is in
    // the project too; without, a link to a file is recorded as the file.
    void AddFilesToCD();
    void AddNodeToImage(const ProjectNode* node, TDEntry* dir);

  private:
    // Every source opened once before the disc is touched; the problems are
    // asked about together. False when the user stopped (or nothing is left).
    bool ReviewSourcesFirst(bool bootable);
    bool EraseAndPrepare();
    // A disc left with an open track by an interrupted recording: the repair
    // offered and run. 1: the disc takes a recording; 0: the user declined,
    // only an image file may be made; -1: the repair failed (shown).
    int OfferRepair();
    // The erase-done handling: the failure logged and shown, or "Диск очищен".
    bool AfterErase(const OperationOutcome& erased);
    void AddLinkToImage(const TSearchRec& rec, const std::string& path, TDEntry* dir);
    void Log(const QString& text);
    void Stopped();
    // The write-done handling: error box, verification, eject.
    void AfterWrite(int tag, const OperationOutcome& outcome);
    // TestRead: verification of the last session, its result on the message
    // line; a verification that fails or cannot run also in an error box.
    void TestRead();
    // The recorded files compared with their sources: what differs in an
    // error box; returns the summary for the message line.
    QString CheckContent();

    TOmbraBurner& burner_;
    const ProjectNode* root_;
    BurnUi& ui_;
    BurnOptions* options_ = nullptr;
    BurnSettings settings_;
    QString bootImage_;
    TLinkStandIns* standIns_ = nullptr;               // while AddFilesToCD runs
    std::unordered_set<const ProjectNode*> leftOut_;  // sources the user left out
};

}  // namespace vorlane::app
