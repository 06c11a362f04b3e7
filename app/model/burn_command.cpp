#include "burn_command.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "content_texts.h"
#include "floppy_reader.h"
#include "format_size.h"
#include "image/boot_image.h"
#include "image/link_stand_ins.h"
#include "operation_runner.h"
#include "platform/datetime.h"
#include "platform/text.h"
#include "project_tree.h"
#include "recording/burner.h"
#include "recording/content_check.h"
#include "recording/messages.h"
#include "recording/open_track.h"
#include "recording/readback.h"
#include "recording_texts.h"
#include "settings.h"
#include "source_review.h"

namespace vorlane::app {

namespace {

const QString kStopped = QStringLiteral("Запись остановлена");

// QString::toStdString yields UTF-8, so every identifier and log text handed to the burner is in
// that encoding.
std::string Utf8(const QString& s) {
    return s.toStdString();
}

// The burner's speed multiple used for the time estimate.
int SpeedMultiple(uint16_t kbs, uint16_t discType) {
    // Integer division truncates: 7056 kB/s on a CD type gives 40, and 11080 kB/s on any other
    // type gives 8; a speed below the divisor gives 0.
    return IsCdType(discType) ? kbs / 176 : kbs / 1385;
}

// Only the root's direct children are looked at, so a new empty folder already counts as something
// to record, while a root holding only previous-session items counts as empty.
bool HasProjectItem(const ProjectNode* root) {
    for (const auto& c : root->children)
        if (!c->previousSession) return true;
    return false;
}

}  // namespace

void BurnCommand::Log(const QString& text) {
    burner_.LogMessage(Utf8(text), 0);
}

void BurnCommand::Stopped() {
    Log(kStopped);
}

// The options struct is changed in place, so the mode, speed list and chosen speed persist into
// the next call; every early return leaves the disc untouched unless the user accepted an erase.
void BurnCommand::Execute(BurnOptions& o, const BurnSettings& settings) {
    options_ = &o;
    settings_ = settings;
    bootImage_.clear();
    const bool hasItem = HasProjectItem(root_);
    burner_.ClearProject(600000, 20000);

    // Readiness decides what the dialog offers: a unit that is not ready disables continue and
    // new, and the mode falls back to ImageFile.
    o.speedEnabled = burner_.TestUnitReady(5000);
    if (o.speedEnabled) {
        // A result of -1 means the repair failed and has already been shown, so the command ends
        // before the dialog.
        const int repaired = OfferRepair();
        if (repaired < 0) return;
        // Declined: the disc takes nothing, an image file still may be made.
        if (repaired == 0) o.speedEnabled = false;
    }
    // The default mode is the first enabled one of Continue, New and ImageFile; for example, a
    // ready disc with no session to continue starts in New.
    o.continueEnabled = o.speedEnabled && burner_.GetSessionsToContinue() > 0;
    o.newEnabled = o.speedEnabled;
    if (o.continueEnabled)
        o.mode = SessionMode::Continue;
    else if (o.newEnabled)
        o.mode = SessionMode::New;
    else
        o.mode = SessionMode::ImageFile;
    o.speeds.clear();
    if (o.speedEnabled) {
        o.speeds = FillSpeedList(burner_);
        // value(0) yields an empty text when the unit reports no speeds, rather than failing on an
        // empty list.
        o.speed = o.speeds.value(0);
    }
    // The dialog may change the mode, the speed and the project options; every step below reads
    // them only after it has closed.
    if (!ui_.ShowOptions(o)) return;

    const ProjectOptions& p = o.project;
    // A boot disc may have no files, because the boot image itself is recorded.
    if (!hasItem && !p.BootCD) return ui_.Warning(QStringLiteral("Нет файлов для записи."));
    const bool toFile = o.mode == SessionMode::ImageFile;
    if (!toFile && !o.speedEnabled) return ui_.Warning(QStringLiteral("Диск не готов."));
    // The sources are reviewed before any image file is removed or disc erased, so declining
    // leaves both as they were.
    if (!ReviewSourcesFirst(p.BootCD)) return;

    QString imageFile;
    int64_t freeSectors = 0, capacity = 0;
    if (toFile) {
        imageFile = ui_.ChooseImageFile(root_->name + QStringLiteral(".iso"));
        if (imageFile.isEmpty()) return;
        const QFileInfo existing(imageFile);
        // Replaced only when the user may write it: a read-only file stays.
        if ((existing.exists() || existing.isSymLink()) &&
            (!existing.isFile() || !existing.isWritable() || !QFile::remove(imageFile)))
            return ui_.Error(
                QStringLiteral("Не удается заменить файл '%1'.").arg(existing.fileName()));
    } else {
        capacity = burner_.GetDiscCapacity();
        freeSectors = burner_.GetFreeSectors();
        // A disc that already holds sessions cannot take a boot session unless it is erased; a
        // disc that cannot be erased is ejected with a warning.
        if (p.BootCD && burner_.GetSessionCount() > 0) {
            if (!burner_.IsDiscErasable()) {
                Stopped();
                burner_.StartStopUnit(true);
                return ui_.Warning(QStringLiteral(
                    "Загрузочная сессия должна быть первой на диске.\r\nВставьте чистый диск."));
            }
            if (!ui_.Ask(QStringLiteral("Загрузочная сессия должна быть первой на диске.\r\n"
                                        "Очистить этот диск?"),
                         false))
                return Stopped();
            if (!EraseAndPrepare()) return;
            // The free sectors are read again because the erase has released the old sessions.
            freeSectors = burner_.GetFreeSectors();
            o.mode = SessionMode::New;  // nothing is left to continue
        }
    }

    // The floppy's image lives until the recording has ended.
    struct TempFile {
        QString path;
        // The destructor runs on every return from Execute, early or after the write, so the
        // temporary floppy image never outlives the command; an empty path removes nothing.
        ~TempFile() {
            if (!path.isEmpty()) QFile::remove(path);
        }
    } floppyImage;
    if (p.BootCD) {
        if (p.BootFromFloppy) {
            floppyImage.path = NewFloppyImageFile();
            bootImage_ = floppyImage.path;
            Log(QStringLiteral("Считывание дискеты..."));
            // The read counts only when a path was obtained, the boot sector was read (floppyTotal
            // above 0) and every step was reached; for example, 79 of 80 cylinders stops the
            // recording.
            const OperationOutcome read = ui_.RunOperation(kReadFloppy, 80, 0, bootImage_);
            if (bootImage_.isEmpty() || read.floppyTotal <= 0 ||
                read.floppySteps != read.floppyTotal) {
                if (!read.error.isEmpty()) Log(read.error);
                return Stopped();
            }
        } else {
            bootImage_ = p.BootImage;
        }
        // encodeName gives the path in the file system's byte form; a non-empty result names the
        // problem and stops before any project is built.
        const std::string problem = CheckBootImageFile(QFile::encodeName(bootImage_).toStdString());
        if (!problem.empty()) {
            Stopped();
            return ui_.Error(QString::fromStdString(problem));
        }
    }

    // In Continue mode the last session is imported first; for an image file the layout is made
    // with imageOnly set.
    if (!PrepareBurnProject(o.mode == SessionMode::Continue, p.BootCD, bootImage_, toFile)) return;

    if (toFile) {
        const OperationOutcome out =
            ui_.RunOperation(kWriteImage, burner_.GetImageSectors(), 0, imageFile);
        AfterWrite(kWriteImage, out);
        return;
    }

    const int64_t sectors = burner_.GetImageSectors();
    // Example: an image of 300000 sectors needs 300000 × 2048 bytes; with only 200000 free, an
    // erase is offered if the disc is erasable, is not DVD-RAM and has a capacity of at least
    // 300000 sectors; otherwise the command stops and both sizes are shown.
    if (sectors > freeSectors) {
        const uint8_t type = burner_.GetDiscType();
        const QString need = FormatSize(true, sectors * 2048);
        if (burner_.IsDiscErasable() && type != dtDvdRam && sectors <= capacity) {
            if (!ui_.Ask(QStringLiteral("Требуется %1. Очистить этот диск?").arg(need), true))
                return Stopped();
            // EraseAndPrepare rebuilds the project without an import, because the erase has
            // emptied it.
            if (!EraseAndPrepare()) return;
        } else {
            Stopped();
            return ui_.Error(QStringLiteral("Для записи проекта требуется ") + need +
                             QStringLiteral("\r\nНа диске имеется всего ") +
                             FormatSize(true, freeSectors * 2048));
        }
    }

    Log(QStringLiteral("Запись CD на ") + QString::fromStdString(burner_.DeviceIdent));
    const uint8_t type = burner_.GetDiscType();
    // A speed text that gives 0 falls back to the unit's maximum write speed.
    const uint16_t speed = SpeedFromText(o.speed, type);
    burner_.SetWriteSpeed(speed ? speed : burner_.GetMaxWriteSpeed());
    // The multiple is computed from the speed read back from the unit, not from the speed that was
    // asked for.
    const OperationOutcome out = ui_.RunOperation(kBurnProject, burner_.GetImageSectors(),
                                                  SpeedMultiple(burner_.GetWriteSpeed(), type), {});
    AfterWrite(kBurnProject, out);
}

// leftOut_ is rebuilt on every call, so a source left out in one recording is asked about again in
// the next one.
bool BurnCommand::ReviewSourcesFirst(bool bootable) {
    leftOut_.clear();
    ui_.Busy(true);
    const QList<SourceIssue> issues = ReviewSources(root_);
    ui_.Busy(false);
    if (issues.isEmpty()) return true;
    if (!ui_.Ask(SourceQuestion(issues), true)) {
        Stopped();
        return false;
    }
    for (const SourceIssue& i : issues) leftOut_.insert(i.node);
    // Example: a root counting 3 files whose review left out 3 nodes has nothing left, so a
    // recording that is not bootable stops with a warning.
    if (bootable || static_cast<size_t>(root_->files) > leftOut_.size()) return true;
    ui_.Warning(QStringLiteral("Нет файлов для записи."));
    return false;
}

// The erase runs on an emptied project; the rebuild then imports nothing, because no session is
// left to continue.
bool BurnCommand::EraseAndPrepare() {
    burner_.ClearProject(600000, 20000);
    const OperationOutcome erased = ui_.RunOperation(kQuickErase, 100, 0, {});
    if (!AfterErase(erased)) return false;
    return PrepareBurnProject(false, options_->project.BootCD, bootImage_, false);
}

bool BurnCommand::AfterErase(const OperationOutcome& erased) {
    burner_.ClearProject(600000, 20000);
    // notStarted is tested first for the message, so an erase that never began is reported as a
    // disc that is not ready; the project is emptied in either case.
    if (erased.eraseFailed || erased.notStarted) {
        Log(QStringLiteral("Ошибка при очистке диска"));
        ui_.Error(erased.notStarted ? QStringLiteral("Диск не готов.")
                                    : QStringLiteral("Ошибка при очистке диска."));
        return false;
    }
    ui_.Message(QStringLiteral("Диск очищен"));
    return true;
}

// Unlike BurnImage, this leaves settings_ untouched; AfterErase only logs and shows the result.
bool BurnCommand::Erase(int tag, const QString& speed) {
    const uint16_t kbs = SpeedFromText(speed, burner_.GetDiscType());
    burner_.SetWriteSpeed(kbs ? kbs : burner_.GetMaxWriteSpeed());
    return AfterErase(ui_.RunOperation(tag, 100, 0, {}));
}

void BurnCommand::BurnImage(const QString& file, const QString& speed,
                            const BurnSettings& settings) {
    // settings_ is replaced so that AfterWrite verifies and ejects as this call says.
    settings_ = settings;
    Log(QStringLiteral("Запись ISO-файна на ") + QString::fromStdString(burner_.DeviceName));
    const uint8_t type = burner_.GetDiscType();
    const uint16_t kbs = SpeedFromText(speed, type);
    burner_.SetWriteSpeed(kbs ? kbs : burner_.GetMaxWriteSpeed());
    // The gauge's maximum comes from the image once the operation has opened it.
    const OperationOutcome out =
        ui_.RunOperation(kBurnImage, 0, SpeedMultiple(burner_.GetWriteSpeed(), type), file);
    AfterWrite(kBurnImage, out);
}

bool BurnCommand::PrepareBurnProject(bool import, bool bootable, const QString& bootImage,
                                     bool imageOnly) {
    // Busy is switched off on each return path; RockRidge is set before the import and the tree
    // walk because AddLinkToImage reads it.
    ui_.Busy(true);
    if (options_) burner_.RockRidge = options_->project.RockRidge;
    Log(QStringLiteral("Подготовка проекта для записи..."));
    // Pending events other than user input are handled, so the busy cursor and the log line are
    // painted before the long preparation.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    burner_.ClearProject(600000, 20000);
    if (import) {
        TDisc disc;
        burner_.GetDiscInfo(disc);
        // A negative n means the disc state is unreadable; 0 means there is nothing to import, and
        // the project is built from the tree alone.
        const int n = burner_.GetSessionsToContinue();
        // A disc whose state or last session cannot be read is not continued:
        // the new session would drop the files recorded before.
        if (n < 0 || (n > 0 && !burner_.ImportSession(static_cast<uint8_t>(n), burner_.Root))) {
            ui_.Busy(false);
            Stopped();
            ui_.Error(
                QString::fromUtf8(n < 0 ? msg::kDiscStateUnreadable : msg::kLastSessionUnreadable) +
                (n < 0 ? QString()
                       : QStringLiteral("\r\n") + QString::fromUtf8(msg::kNewSessionHint)));
            return false;
        }
        if (n > 0) {
            burner_.AddImportedStandIns(burner_.Root);
            // A non-empty ImportGaps means some entries of the session were skipped while reading;
            // recording on would drop them from the new session.
            if (!burner_.ImportGaps.empty()) {
                ui_.Busy(false);
                Stopped();
                ui_.Error(QStringLiteral("Последняя сессия диска прочитана не полностью "
                                         "(пропущено записей: %1).\r\nНовая сессия не содержала бы "
                                         "пропущенных файлов; запись отменена.")
                              .arg(burner_.ImportGaps.size()));
                return false;
            }
            // Files recorded incompletely are kept out of the new session, and this is only
            // logged.
            if (const int32_t left = burner_.LeaveOutIncomplete(); left > 0)
                Log(QStringLiteral("Файлов, записанных не полностью, в новую сессию не войдёт: %1")
                        .arg(left));
        }
    }
    // The tree is added after the import, so new items are placed beside the imported entries
    // under the same root.
    AddFilesToCD();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    burner_.BootImageEnabled = bootable;
    if (bootable) burner_.BootImageFile = QFile::encodeName(bootImage).toStdString();
    // The volume name is cut to 32 characters and reused as the volume set identifier.
    burner_.IdVolume = Utf8(CutIdentifier(root_->name, 32));
    burner_.DateCreation = Now();
    burner_.IdApplication = "Vorlane";
    burner_.IdPreparer = Utf8(CutIdentifier(settings_.preparer, kPreparerLength));
    burner_.IdPublisher = Utf8(CutIdentifier(settings_.publisher, kPublisherLength));
    burner_.IdVolumeSet = burner_.IdVolume;
    burner_.FileCopyright = Utf8(CutIdentifier(settings_.copyright, kCopyrightLength));
    // With options_ null, the finalize and Joliet flags stay as the burner already holds them.
    if (options_) {
        burner_.FinalizeDisc = options_->project.Finalize;
        burner_.JolietFileSystem = !options_->project.ISO9660;
    }
    // The layout is made last, after every identifier and flag has been set.
    burner_.PrepareImage(imageOnly, nullptr);
    ui_.Busy(false);
    return true;
}

void BurnCommand::AddFilesToCD() {
    TLinkStandIns standIns;
    standIns_ = &standIns;
    AddNodeToImage(root_, burner_.Root);
    standIns_ = nullptr;
    // Once every node is in, so that a link may lead to a node copied later.
    const int32_t outside = standIns.AddStandIns(burner_);
    if (outside > 0)
        Log(QStringLiteral("Символических ссылок на объекты вне проекта (нет в дереве Joliet): %1")
                .arg(outside));
}

// Previous-session items and sources left out by the review are skipped together with their whole
// subtrees.
void BurnCommand::AddNodeToImage(const ProjectNode* node, TDEntry* dir) {
    for (const auto& c : node->children) {
        if (c->previousSession || leftOut_.count(c.get())) continue;
        // The name the node has in the tree, which the user may have changed.
        TSearchRec rec = c->cat.SearchRec;
        const std::string name = Utf8(c->name);
        if (rec.Name != name) {
            rec.Name = name;
            rec.SetAlternateName("");
        }
        if (c->isFolder()) {
            TDEntry* sub = burner_.AddDirectory(dir, name, faDirectory);
            // A directory that the burner refuses is skipped along with everything below it.
            if (!sub) continue;
            if (rec.Posix.Mode != 0) {
                if (sub->Self) sub->Self->Rock = RockInfoOf(rec, false);
                if (standIns_) standIns_->FolderAdded(rec, sub);
            }
            AddNodeToImage(c.get(), sub);
        } else if (c->isLink()) {
            AddLinkToImage(rec, c->cat.SourcePath, dir);
        } else if (burner_.AddFile(dir, rec, c->cat.SourcePath, 0) != 0 && standIns_) {
            standIns_->FileAdded(rec);
        }
    }
}

void BurnCommand::AddLinkToImage(const TSearchRec& rec, const std::string& path, TDEntry* dir) {
    // With Rock Ridge the link itself is added; if that fails, control falls through to the log
    // line. Without Rock Ridge, a link to anything but a file is only logged.
    if (burner_.RockRidge) {
        const TFEntry* link = burner_.AddLink(dir, rec);
        if (link && standIns_) standIns_->LinkAdded(dir, link, rec, path);
        if (link) return;
    } else if (rec.Kind == TEntryKind::File) {
        // Without Rock Ridge a link to a file is recorded as that file.
        if (burner_.AddFile(dir, rec, path, 0) != 0) {
            if (standIns_) standIns_->FileAdded(rec);
            return;
        }
    }
    // PrintableText keeps the logged path displayable whatever bytes the link's path holds.
    Log(QStringLiteral("Ссылка не добавлена в проект: %1")
            .arg(QString::fromStdString(PrintableText(path))));
}

int BurnCommand::OfferRepair() {
    OpenTrack track;
    // A disc with no open track returns 1 at once, so an ordinary disc passes without any
    // question.
    if (!FindOpenTrack(burner_, track)) return 1;
    const QString text = QString::fromStdString(OpenTrackText(track));
    Log(text);
    if (!ui_.Ask(text + QStringLiteral("\r\n\r\nВосстановить диск сейчас?"), true)) return 0;
    ui_.Busy(true);
    const std::string error = RepairOpenTrack(burner_, track);
    ui_.Busy(false);
    if (!error.empty()) {
        Log(QString::fromStdString(error));
        ui_.Error(QString::fromStdString(error));
        return -1;
    }
    Log(QStringLiteral("Диск восстановлен: дорожка %1 и сессия закрыты.").arg(track.Number));
    return 1;
}

void BurnCommand::AfterWrite(int tag, const OperationOutcome& outcome) {
    // The command waits for the unit first, so nothing is read back while the operation is still
    // finishing.
    burner_.WaitForOperation(60000);
    // An image file written to disk is never verified or ejected; the content comparison runs only
    // for a recorded project.
    const bool disc = tag == kBurnProject || tag == kBurnImage;
    if (!outcome.error.isEmpty()) {
        Log(outcome.error);
        ui_.Error(outcome.error);
    } else {
        Log(QStringLiteral("Запись успешно завершена"));
        // The files first: the sector read-back empties the project.
        const QString content =
            tag == kBurnProject && settings_.verifyContent ? CheckContent() : QString();
        if (disc && settings_.verify) TestRead();
        if (!content.isEmpty()) Log(content);
    }
    // The disc is ejected even after a failed write, once any verification has run.
    if (disc && settings_.eject) burner_.StartStopUnit(true);
    burner_.ClearProject(600000, 20000);
}

// A comparison stopped by the user only puts the summary on the message line; a failed one also
// shows the details, or just the summary when there are no details.
QString BurnCommand::CheckContent() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const ContentReport report = ui_.RunContentCheck();
    const QString summary = ContentSummary(report);
    Log(summary);
    if (!report.Passed() && !report.Stopped) {
        const QString details = ContentDetails(report);
        ui_.Error(details.isEmpty() ? summary : summary + QStringLiteral("\n\n") + details);
    }
    return summary;
}

void BurnCommand::TestRead() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // This emptying of the project is why CheckContent has to run before the sector read-back.
    burner_.ClearProject(600000, 20000);
    uint32_t start = 0, end = 0;
    std::string error;
    // On failure, an empty error text means that no recorded session was found.
    if (!LastSessionRange(burner_, start, end, error)) {
        // Asked for and not done: said as loudly as a failed recording.
        const QString text =
            QStringLiteral("Запись не проверена: %1")
                .arg(error.empty() ? QStringLiteral("на диске не найдено записанных сессий.")
                                   : QString::fromStdString(error));
        Log(text);
        ui_.Error(text);
        return;
    }
    const int64_t result = ui_.RunSessionTest(start, end, settings_.retries);
    if (result == -1) {
        Log(QStringLiteral("Проверка остановлена пользователем"));
    } else if (result == 0) {
        Log(QStringLiteral("Проверка успешно завершена."));
    } else {
        // Subtracting 1 undoes the offset of RunSessionTest: a result of 12346 reports sector
        // 12345.
        const QString text = QStringLiteral("Ошибка чтения сектора %1").arg(result - 1);
        Log(text);
        ui_.Error(text);
    }
}

}  // namespace vorlane::app
