// vorlane-cli info, burn, burn-image, erase, eject, load.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "command.h"
#include "content_verify.h"
#include "device/drive_names.h"
#include "drive.h"
#include "image/boot_image.h"
#include "image/source_check.h"
#include "option_checks.h"
#include "platform/text.h"
#include "progress.h"
#include "project_builder.h"
#include "recording/burner.h"
#include "recording/content_check.h"
#include "recording/messages.h"
#include "recording/open_track.h"
#include "recording/readback.h"
#include "recording/session_list.h"
#include "recording/speed_text.h"

namespace vorlane::cli {

// Declared outside the anonymous namespace so that Verify has external linkage; its definition
// follows BurnOptions.
int Verify(TOmbraBurner& burner, int retries);

namespace {

void ApplySpeed(TOmbraBurner& burner, uint16_t kbs) {
    burner.SetWriteSpeed(kbs);
}

// Returns 2 when no drive can be opened, 1 when the disc is not ready or its information is not
// ready, and 0 otherwise. The drive is opened for reading, so any drive will do.
int RunInfo(const GlobalOptions& g) {
    TOmbraBurner burner;
    if (!OpenDrive(burner, g, DriveUse::Read)) return 2;
    burner.ClearProject(600000, 20000);
    if (!burner.TestUnitReady(5000)) {
        fmt::print(stderr, "{}\n", msg::kDiscNotReady);
        return 1;
    }
    TDisc disc;
    burner.GetDiscInfo(disc);
    if (!disc.Ready) {
        fmt::print(stderr, "Ошибка получения информации о сессии.\n");
        return 1;
    }
    uint8_t type = burner.GetDiscType();
    uint32_t capacity = burner.GetDiscCapacity();
    uint32_t freeSectors = burner.GetFreeSectors();
    // A free count larger than the capacity is treated as meaningless and shown as zero.
    if (capacity < freeSectors) freeSectors = 0;
    static const char* const statusNames[] = {"пустой", "дописываемый", "закрытый", "другое"};
    fmt::print("Привод: {}\n", DriveCaption(burner.DeviceName));
    // A disc type outside 0..14 falls back to the name at index 0.
    fmt::print("Диск: {} ({})\n", DiscTypeNames[type < 15 ? type : 0],
               PrintableText(disc.ProfileName));
    // Only the low two bits of DiscStatus select the name, so the index is always within 0..3.
    fmt::print("Состояние: {}\n", statusNames[disc.DiscStatus & 3]);
    fmt::print("Емкость: {}\n", FormatSize(true, uint64_t{capacity} * 2048));
    OpenTrack open;
    // An open track means a recording was interrupted. Free space is then reported as zero until
    // the disc is repaired, whatever GetFreeSectors said.
    if (FindOpenTrack(burner, open)) {
        fmt::print("Незакрытая дорожка {}: начало {}, записано {} (запись была прервана)\n",
                   open.Number, open.Start, FormatSize(true, uint64_t{open.Recorded} * 2048));
        fmt::print("Свободно: 0 байт, пока диск не восстановлен (vorlane-cli repair)\n");
    } else {
        fmt::print("Свободно: {}\n", FormatSize(true, uint64_t{freeSectors} * 2048));
    }
    // Only the profiles in this list get a maximum write speed line, and at most one line is
    // printed because each value appears once. Types below 4 are shown as CD multiples (176.4
    // KB/s), all others as DVD multiples (1385 KB/s).
    static const uint16_t writable[] = {3, 4, 5, 9, 10, 17, 18, 19, 20, 26, 27, 33, 34};
    for (uint16_t p : writable)
        if (p == disc.Profile) {
            uint16_t max = burner.GetMaxWriteSpeed();
            std::string multiple = type < 4 ? fmt::format("{:.0f} X", max / 176.4)
                                            : fmt::format("{:.1f} X", max / 1385.0);
            fmt::print("Максимальная скорость записи: {}\n", multiple);
        }
    // Session numbers are zero-padded to three digits, for example "Сессия 002".
    for (const PDInfo& s : ListSessions(burner))
        fmt::print("Сессия {:03} - {}  {}\n", s.SessionNumber, s.SizeText,
                   PrintableText(s.VolumeId));
    return 0;
}

// Filled in by CLI11 through the shared pointer created in kBurn. retries defaults to 10 read
// retries for the sector check.
struct BurnOptions {
    std::string speed, volume, preparer, publisher, copyright, boot;
    bool newSession = false, finalize = false, test = false, noJoliet = false, verify = false,
         eject = false, noRockRidge = false, followLinks = false;
    int retries = 10;
    std::vector<std::string> paths;
};

}  // namespace

// Re-reads every sector of the last session through TestSession. The returned tag is -1 when
// Ctrl-C stopped the read, 0 when every sector was read, and otherwise the failing sector plus
// one: a tag of 1001 reports sector 1000. Returns 0 only for a full read. The sector count is
// computed in 64 bits, so start 0 and end 9999 give 10000.
int Verify(TOmbraBurner& burner, int retries) {
    uint32_t start, end;
    // Clears the project before the read-back. This is why RunBurn compares the files with their
    // sources before it calls Verify.
    burner.ClearProject(600000, 20000);
    std::string error;
    if (!LastSessionRange(burner, start, end, error)) {
        fmt::print(stderr, "{}\n", error.empty() ? "Нет данных о сессиях на диске." : error);
        return 1;
    }
    // Installed before the read starts: the progress callback returns false once Ctrl-C has been
    // seen, and that stops TestSession.
    InstallInterruptHandler();
    ProgressLine progress("Проверка последней сессии", 2048);
    int64_t tag = TestSession(
        burner, start, end, retries,
        [&](uint64_t done, uint64_t total) {
            progress.Update(static_cast<int64_t>(done), static_cast<int64_t>(total));
            return !InterruptRequested();
        },
        [](uint32_t sector, int retry) {
            fmt::print(stderr, "\nСектор: {}  Повторов: {}\n", sector, retry);
        });
    progress.Finish();
    if (tag == -1) {
        fmt::print(stderr, "Проверка остановлена пользователем\n");
        return 1;
    }
    if (tag == 0) {
        fmt::print("Проверка успешно завершена.\nПроверено секторов: {} ({}–{})\n",
                   uint64_t{end} - start + 1, start, end);
        return 0;
    }
    fmt::print(stderr, "Ошибка чтения сектора {}\n", tag - 1);
    return 1;
}

namespace {

// Every source opened once before the disc is written: the problems are all
// listed and nothing is recorded. True when there are none.
bool ReportSourceProblems(const TOmbraBurner& burner) {
    const std::vector<SourceProblem> problems = CheckProjectSources(burner);
    if (problems.empty()) return true;
    fmt::print(stderr, "Файлы изменились или недоступны после добавления в проект:\n");
    for (const SourceProblem& p : problems)
        fmt::print(stderr, "  {} — {}\n", PrintablePath(p.Path), p.Reason);
    fmt::print(stderr, "Запись отменена: диск не тронут.\n");
    return false;
}

// Checks that need no drive (the boot image and the field lengths) come first. Then it refuses an
// open track, continues the last session unless --new is given, adds the paths, checks the sources
// and the free space, and only after that writes. Exit codes are kExitUsage for a bad boot image,
// 2 for drive, path or speed problems, 1 for disc or write failures, and kExitIncomplete when the
// burn succeeded but some paths were not added.
int RunBurn(const GlobalOptions& g, const BurnOptions& o) {
    if (!o.boot.empty()) {
        const std::string problem = CheckBootImageFile(o.boot);
        if (!problem.empty()) {
            fmt::print(stderr, "{}\n", problem);
            return kExitUsage;
        }
    }
    WarnIfCut("-V/--volume", o.volume, 32);
    WarnIfCut("--preparer", o.preparer, 128);
    WarnIfCut("--publisher", o.publisher, 128);
    WarnIfCut("--copyright", o.copyright, 37);
    TOmbraBurner burner;
    AttachLog(burner);
    burner.ReplaceFile = true;
    burner.RockRidge = !o.noRockRidge;
    if (!OpenDrive(burner, g)) return 2;
    burner.ClearProject(600000, 20000);
    if (!burner.TestUnitReady(5000)) {
        fmt::print(stderr, "{}\n", msg::kDiscNotReady);
        return 1;
    }
    // The init-statement keeps the OpenTrack value local to this check.
    if (OpenTrack open; FindOpenTrack(burner, open)) {
        fmt::print(stderr, "{}\nВосстановить диск: vorlane-cli repair\n", OpenTrackText(open));
        return 1;
    }
    // A negative count means the disc state could not be read.
    const int sessions = burner.GetSessionsToContinue();
    if (sessions < 0) {
        fmt::print(stderr, "{}\n", msg::kDiscStateUnreadable);
        return 1;
    }
    // A boot image needs a blank disc, so any existing session refuses it.
    if (!o.boot.empty() && sessions > 0) {
        fmt::print(stderr,
                   "Загрузочная сессия должна быть первой на диске.\nВставьте чистый диск.\n");
        return 1;
    }
    if (!o.newSession && sessions > 0) {
        TDisc disc;
        burner.GetDiscInfo(disc);
        // The count is read again after GetDiscInfo, and this second value chooses the session to
        // import into Root.
        const int n = burner.GetSessionsToContinue();
        if (n < 0) {
            fmt::print(stderr, "{}\n", msg::kDiscStateUnreadable);
            return 1;
        }
        // Recording over a session that could not be read would drop its files
        // from the disc's current tree: only --new asks for that.
        if (n > 0 && !burner.ImportSession(static_cast<uint8_t>(n), burner.Root)) {
            fmt::print(stderr,
                       "{}\nЧтобы записать новую сессию без прежних файлов, укажите --new.\n",
                       msg::kLastSessionUnreadable);
            return 1;
        }
        if (n > 0) burner.AddImportedStandIns(burner.Root);
        // Files left out as incomplete are only listed; the burn goes on without them.
        if (burner.LeaveOutIncomplete() > 0) {
            fmt::print(stderr, "Файлы, записанные не полностью, в новую сессию не войдут:\n");
            for (const auto& p : burner.ImportIncomplete)
                fmt::print(stderr, "  {}\n", ShownPath(p));
        }
        // A new session lists only what it records: entries the import left
        // out would vanish from the disc.
        if (!burner.ImportGaps.empty()) {
            fmt::print(stderr,
                       "Последняя сессия диска прочитана не полностью (пропущено записей: {}).\n"
                       "Новая сессия не содержала бы пропущенных файлов; запись отменена.\n",
                       burner.ImportGaps.size());
            return 1;
        }
    }
    const AddResult added = AddPaths(burner, o.paths, o.followLinks);
    // Failed stops with 2. Incomplete goes on and later turns a successful exit into
    // kExitIncomplete.
    if (added == AddResult::Failed) return 2;
    VolumeOptions v{o.volume, o.preparer, o.publisher, o.copyright, !o.noJoliet, o.boot};
    ApplyVolumeOptions(burner, v);
    burner.FinalizeDisc = o.finalize;
    burner.TestWrite = o.test;
    uint16_t kbs;
    // The speed text is read against the disc type, because an X multiple has a different value on
    // CD and on DVD.
    if (!SpeedFromText(o.speed, burner.GetDiscType(), kbs)) {
        fmt::print(stderr, "Неверная скорость записи: {}\n", o.speed);
        return 2;
    }
    // Runs before the source check and the size check, which both work on the prepared project.
    burner.PrepareImage(false, nullptr);
    if (!ReportSourceProblems(burner)) return 1;
    const int64_t s = burner.GetImageSectors();
    const int64_t f = burner.GetFreeSectors();
    // Compared in sectors. The message converts both values to bytes by multiplying by 2048 in 64
    // bits.
    if (s > f) {
        fmt::print(stderr, "Для записи проекта требуется {}\nНа диске имеется всего {}\n",
                   FormatSize(true, s * 2048), FormatSize(true, f * 2048));
        return 1;
    }
    fmt::print(stderr, "Запись CD на {}\n", burner.DeviceIdent);
    // The speed is set only here, after every check has passed.
    ApplySpeed(burner, kbs);
    WriteWatch watch;
    // Attached before BurnProject so that the completion callback is not missed.
    watch.Attach(burner);
    burner.BurnProject();
    std::string error = WaitForWrite(burner, watch, "Запись диска");
    int rc = 0;
    if (!error.empty()) {
        fmt::print(stderr, "{}\n", error);
        rc = 1;
    } else {
        fmt::print("Запись успешно завершена\n");
        // No verification follows a test write. The file comparison runs before the sector
        // read-back, and rc keeps the worse of the two results.
        if (o.verify && !o.test) {
            // The files first: the sector read-back empties the project. The
            // drive may still be closing the session.
            WaitForDrive(burner, kReadBackReadyWaitMs);
            // The burner serves both as the drive to read and as the expected tree it has just
            // recorded.
            rc = VerifyContent(burner, burner);
            rc = std::max(Verify(burner, o.retries), rc);
        }
    }
    // The disc is ejected whether the burn succeeded or not.
    if (o.eject) burner.StartStopUnit(true);
    if (rc == 0 && added == AddResult::Incomplete) rc = kExitIncomplete;
    return rc;
}

// Empty when the file can be recorded as an image: a regular file of whole
// 2048-byte sectors, not empty.
std::string ImageFileProblem(const std::string& file) {
    const std::string shown = PrintableText(file);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return fmt::format("Файл образа не найден: {}", shown);
    if (!S_ISREG(st.st_mode)) return fmt::format("Образ не является обычным файлом: {}", shown);
    if (st.st_size == 0) return fmt::format("Файл образа пуст: {}", shown);
    // A size that is not a whole number of sectors is refused; for example 4096001 bytes leaves 1
    // byte over.
    if (st.st_size % 2048 != 0)
        return fmt::format("Размер файла образа {} ({} байт) не кратен размеру сектора 2048 байт",
                           shown, st.st_size);
    return {};
}

// Unlike burn, it doesn't clear the project. A bad image file is reported with kExitUsage before
// any drive is opened.
int RunBurnImage(const GlobalOptions& g, const std::string& speed, const std::string& file,
                 bool test) {
    const std::string problem = ImageFileProblem(file);
    if (!problem.empty()) {
        fmt::print(stderr, "{}\n", problem);
        return kExitUsage;
    }
    TOmbraBurner burner;
    AttachLog(burner);
    if (!OpenDrive(burner, g)) return 2;
    if (!burner.TestUnitReady(5000)) {
        fmt::print(stderr, "{}\n", msg::kDiscNotReady);
        return 1;
    }
    // An overwritable disc always reports one session: it is blank when no
    // volume is recorded on it.
    const uint8_t type = burner.GetDiscType();
    // On overwritable types the disc counts as used when a volume space size is recorded; on other
    // types, when any session exists.
    const bool holdsData =
        IsOverwritableType(type) ? burner.ReadVolumeSpaceSize() > 0 : burner.GetSessionCount() > 0;
    if (holdsData) {
        fmt::print(stderr, "Для записи ISO-образа необходим чистый диск.\n");
        return 1;
    }
    uint16_t kbs;
    if (!SpeedFromText(speed, burner.GetDiscType(), kbs)) {
        fmt::print(stderr, "Неверная скорость записи: {}\n", speed);
        return 2;
    }
    ApplySpeed(burner, kbs);
    burner.TestWrite = test;
    WriteWatch watch;
    watch.Attach(burner);
    burner.BurnImageFile(file);
    std::string error = WaitForWrite(burner, watch, "Запись образа");
    if (!error.empty()) {
        fmt::print(stderr, "{}\n", error);
        return 1;
    }
    fmt::print("Запись успешно завершена\n");
    return 0;
}

// EraseDisc gets 1 for quick and 0 for full. If it fails at once, done shows whether OnEraseDone
// already ran: not run means the disc was not ready, run means the erase failed. Otherwise the
// loop calls CheckSynchronize(200) and updates progress out of 100 until the callback sets done.
int RunErase(const GlobalOptions& g, bool quick) {
    TOmbraBurner burner;
    AttachLog(burner);
    if (!OpenDrive(burner, g)) return 2;
    bool done = false, withError = false;
    burner.OnEraseDone = [&](TObject*, bool e) {
        done = true;
        withError = e;
    };
    if (!burner.EraseDisc(quick ? 1 : 0)) {
        if (!done)
            fmt::print(stderr, "{}\n", msg::kDiscNotReady);
        else
            fmt::print(stderr, "Ошибка при очистке диска.\n");
        return 1;
    }
    ProgressLine progress("Очистка диска", 0);
    while (!done) {
        CheckSynchronize(200);
        progress.Update(burner.EraseProgress(), 100);
    }
    progress.Finish();
    if (withError) {
        fmt::print(stderr, "Ошибка при очистке диска.\n");
        return 1;
    }
    fmt::print("Диск очищен\n");
    return 0;
}

// True ejects and false loads; the drive is opened for reading, so any drive can be used.
int RunTray(const GlobalOptions& g, bool eject) {
    TOmbraBurner burner;
    if (!OpenDrive(burner, g, DriveUse::Read)) return 2;
    if (!burner.StartStopUnit(eject)) {
        fmt::print(stderr, "{}\n",
                   burner.LastError.empty() ? msg::kDiscNotReady : burner.LastError);
        return 1;
    }
    return 0;
}

const Command kInfo(20, [](CLI::App& app, GlobalOptions& g) -> std::function<int()> {
    app.add_subcommand("info", "Сведения о диске в приводе");
    return [&g] { return RunInfo(g); };
});

const Command kBurn(30, [](CLI::App& app, GlobalOptions& g) -> std::function<int()> {
    // The options live in a shared pointer so that the fields CLI11 writes into outlive this setup
    // lambda; the run closure holds the same pointer.
    auto o = std::make_shared<BurnOptions>();
    CLI::App* sub = app.add_subcommand("burn", "Записать файлы и папки на диск");
    sub->add_option("--speed", o->speed,
                    "Скорость записи (например 16 или 16X; по умолчанию максимальная)")
        ->check(WriteSpeedText());
    sub->add_flag("--new", o->newSession, "Не продолжать последнюю сессию диска");
    sub->add_flag("--finalize", o->finalize, "Закрыть диск (дописывать будет нельзя)");
    sub->add_flag("--test", o->test, "Имитация записи");
    sub->add_flag("--no-joliet", o->noJoliet, "Без имен Joliet");
    sub->add_flag("--no-rock-ridge", o->noRockRidge, "Без атрибутов Linux (Rock Ridge)");
    sub->add_flag("--follow-links", o->followLinks,
                  "Записывать вместо символических ссылок то, на что они указывают");
    sub->add_option("--boot", o->boot, "Загрузочный образ (El Torito)");
    sub->add_option("-V,--volume", o->volume, "Метка тома")->check(IdentifierText());
    sub->add_option("--preparer", o->preparer, "Подготовитель данных")->check(IdentifierText());
    sub->add_option("--publisher", o->publisher, "Издатель")->check(IdentifierText());
    sub->add_option("--copyright", o->copyright, "Файл авторских прав")->check(IdentifierText());
    sub->add_flag("--verify", o->verify,
                  "Проверить после записи: чтение сессии и файлы против источников");
    sub->add_option("--retries", o->retries, "Число повторов чтения при проверке")
        ->check(CLI::Range(0, std::numeric_limits<int>::max()));
    sub->add_flag("--eject", o->eject, "Извлечь диск после записи");
    sub->add_option("paths", o->paths, "Файлы и папки")->required();
    return [&g, o] { return RunBurn(g, *o); };
});

const Command kBurnImage(40, [](CLI::App& app, GlobalOptions& g) -> std::function<int()> {
    auto speed = std::make_shared<std::string>();
    auto file = std::make_shared<std::string>();
    auto test = std::make_shared<bool>(false);
    CLI::App* sub = app.add_subcommand("burn-image", "Записать ISO-образ на чистый диск");
    sub->add_option("--speed", *speed, "Скорость записи")->check(WriteSpeedText());
    sub->add_flag("--test", *test, "Имитация записи");
    sub->add_option("file", *file, "Файл образа")->required();
    return [&g, speed, file, test] { return RunBurnImage(g, *speed, *file, *test); };
});

const Command kErase(50, [](CLI::App& app, GlobalOptions& g) -> std::function<int()> {
    auto quick = std::make_shared<bool>(false);
    auto full = std::make_shared<bool>(false);
    CLI::App* sub = app.add_subcommand("erase", "Очистить перезаписываемый диск");
    // Exactly one way of erasing; the shared options (drive, log) come beside it.
    CLI::Option_group* how = sub->add_option_group("Способ очистки");
    how->add_flag("--quick", *quick, "Быстрая очистка");
    how->add_flag("--full", *full, "Полная очистка");
    how->require_option(1);
    // The option group requires exactly one flag, so RunErase gets true for --quick and false for
    // --full.
    return [&g, quick, full] { return RunErase(g, *quick && !*full); };
});

// eject and load differ only in the flag passed to RunTray.
const Command kEject(90, [](CLI::App& app, GlobalOptions& g) -> std::function<int()> {
    app.add_subcommand("eject", "Извлечь диск");
    return [&g] { return RunTray(g, true); };
});

const Command kLoad(91, [](CLI::App& app, GlobalOptions& g) -> std::function<int()> {
    app.add_subcommand("load", "Загрузить диск");
    return [&g] { return RunTray(g, false); };
});

}  // namespace

}  // namespace vorlane::cli
