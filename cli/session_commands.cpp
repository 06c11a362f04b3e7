// vorlane-cli sessions, ls, extract, dump, verify.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "command.h"
#include "content_verify.h"
#include "drive.h"
#include "image/extraction.h"
#include "platform/datetime.h"
#include "platform/text.h"
#include "progress.h"
#include "project_builder.h"
#include "recording/burner.h"
#include "recording/content_check.h"
#include "recording/messages.h"
#include "recording/readback.h"
#include "recording/session_list.h"
#include "recording/speed_text.h"
#include "recording/track_extent.h"

namespace vorlane::cli {

int Verify(TOmbraBurner& burner, int retries);

namespace {

constexpr const char* kNoSessions = "Нет данных о сессиях на диске.";

// Names what the import left out; true when it left anything out.
bool ReportImportGaps(const TOmbraBurner& burner) {
    if (!burner.ImportIncomplete.empty()) {
        fmt::print(stderr, "Файлы, записанные не полностью (запись сессии была прервана):\n");
        for (const auto& p : burner.ImportIncomplete) fmt::print(stderr, "  {}\n", ShownPath(p));
    }
    // When there are no gaps, the result rests on the incomplete list alone.
    if (burner.ImportGaps.empty()) return !burner.ImportIncomplete.empty();
    fmt::print(stderr, "Сессия прочитана не полностью, пропущено записей: {}\n",
               burner.ImportGaps.size());
    return true;
}

// Opens the drive and imports a session (0: the last) into an emptied project.
bool OpenSession(TOmbraBurner& burner, const GlobalOptions& g, int session) {
    AttachLog(burner);
    // Each failure prints its reason and returns false; RunLs and RunExtract turn that into exit
    // 1.
    if (!OpenDrive(burner, g, DriveUse::Read)) return false;
    if (!burner.TestUnitReady(5000)) {
        fmt::print(stderr, "{}\n", msg::kDiscNotReady);
        return false;
    }
    int count = RecordedSessionCount(burner);
    if (count < 0) {
        fmt::print(stderr, "{}\n", msg::kDiscStateUnreadable);
        return false;
    }
    if (count == 0) {
        fmt::print(stderr, "{}\n", kNoSessions);
        return false;
    }
    // A session of 0 means the last and always passes this test. For example, with 3 sessions,
    // --session 5 is refused here.
    if (session > count) {
        fmt::print(stderr, "На диске нет сессии {} (сессий: {})\n", session, count);
        return false;
    }
    // Room for the largest project a recording holds: a session is not listed
    // short for want of room.
    burner.ClearProject(600000, 600000);
    // A session of 0 or below becomes 255, the value this code gives the import for the last
    // session.
    if (!burner.ImportSession(static_cast<uint8_t>(session <= 0 ? 255 : session), burner.Root)) {
        fmt::print(stderr, "Ошибка получения информации о сессии.\n");
        return false;
    }
    return true;
}

std::string DateText(TDateTime t) {
    return DateTimeText(DecodeDateTime(t));
}

// Lists a folder, with -R its whole subtree (each folder followed by its
// contents, walked without recursion); names are printed escaped.
void ListDir(const TDEntry* top, bool recursive) {
    // Each stack element holds the next sibling still to print and the prefix of its folder. The
    // cursor moves on before a subfolder is pushed, so the siblings resume once the subfolder's
    // null cursor is popped: a root with A/ (holding x) and b prints A/, A/x, b.
    std::vector<std::pair<const TFEntry*, std::string>> stack{{top->FirstEntry, ""}};
    while (!stack.empty()) {
        const TFEntry* e = stack.back().first;
        if (!e) {
            stack.pop_back();
            continue;
        }
        stack.back().first = e->Next;
        // Names are escaped before joining the prefix, so the prefix pushed for a subfolder is
        // already escaped.
        const std::string name = stack.back().second + PrintableText(ShownName(*e));
        if (e->IsDirectory()) {
            // Folders get a blank size column 14 wide and a trailing slash.
            fmt::print("{:>14}  {}  {}/\n", "", DateText(e->DateTime), name);
            if (recursive && e->Dir) stack.emplace_back(e->Dir->FirstEntry, name + "/");
        } else {
            fmt::print("{:>14}  {}  {}\n", e->IsoSize, DateText(e->DateTime), name);
        }
    }
}

// Exit 2 means the drive did not open; exit 1 means the disc was not ready or has no sessions.
int RunSessions(const GlobalOptions& g) {
    TOmbraBurner burner;
    AttachLog(burner);
    if (!OpenDrive(burner, g, DriveUse::Read)) return 2;
    if (!burner.TestUnitReady(5000)) {
        fmt::print(stderr, "{}\n", msg::kDiscNotReady);
        return 1;
    }
    auto sessions = ListSessions(burner);
    if (sessions.empty()) {
        fmt::print(stderr, "{}\n", kNoSessions);
        return 1;
    }
    for (const PDInfo& s : sessions) {
        fmt::print("Сессия {:03} - {}\n", s.SessionNumber, s.SizeText);
        fmt::print("  Начало:         {}\n", s.StartSector);
        fmt::print("  Метка тома:     {}\n", PrintableText(s.VolumeId));
        fmt::print("  Набор томов:    {}\n", PrintableText(s.VolumeSet));
        fmt::print("  Подготовитель:  {}\n", PrintableText(s.Preparer));
        fmt::print("  Издатель:       {}\n", PrintableText(s.Publisher));
        fmt::print("  Приложение:     {}\n", PrintableText(s.ApplicationId));
        fmt::print("  Дата создания:  {}\n", PrintableText(s.CreationDate));
        fmt::print("  Авторские права: {}\n", PrintableText(s.CopyrightFile));
    }
    return 0;
}

int RunLs(const GlobalOptions& g, int session, const std::string& path, bool recursive) {
    TOmbraBurner burner;
    if (!OpenSession(burner, g, session)) return 1;
    const bool gaps = ReportImportGaps(burner);
    DiscPathMatch m = FindDiscPath(burner, path.empty() ? "/" : path);
    if (!m.Found()) {
        fmt::print(stderr, "Файл или папка не найдены на диске: {}\n", PrintableText(path));
        return 1;
    }
    // A match with an entry but no folder is a file and prints as one line. A folder, or a match
    // without an entry, lists that folder or the root.
    if (m.Entry && !m.Dir) {
        fmt::print("{:>14}  {}  {}\n", m.Entry->IsoSize, DateText(m.Entry->DateTime),
                   PrintableText(ShownName(*m.Entry)));
    } else {
        ListDir(m.Dir ? m.Dir : burner.Root, recursive);
    }
    // Gaps in the import turn even a printed listing into kExitIncomplete, since it may lack
    // entries.
    return gaps ? kExitIncomplete : 0;
}

int RunExtract(const GlobalOptions& g, int session, std::vector<std::string> args, bool overwrite) {
    // One argument is the destination, with the whole session ("/") as the source. Two arguments
    // are the disc path, then the destination; expected(1,2) allows no other count.
    std::string path = args.size() == 2 ? args[0] : "/";
    std::string dest = args.back();
    const std::string shownDest = PrintableText(dest);
    struct stat st {};
    bool created = false;
    if (::stat(dest.c_str(), &st) != 0) {
        // A missing destination is created with mode 0777 less the umask, while an existing
        // non-folder is a usage error.
        if (::mkdir(dest.c_str(), 0777) != 0) {
            fmt::print(stderr, "Не удается создать папку \"{}\": {}\n", shownDest,
                       std::strerror(errno));
            return kExitUsage;
        }
        created = true;
    } else if (!S_ISDIR(st.st_mode)) {
        fmt::print(stderr, "Папка назначения не является папкой: {}\n", shownDest);
        return kExitUsage;
    }
    // A failed command leaves no folder it made (rmdir removes only an empty one).
    auto failed = [&] {
        if (created) ::rmdir(dest.c_str());
        return 1;
    };
    TOmbraBurner burner;
    // Failures before extraction starts remove a folder made above. Once ExtractPath runs, the
    // folder stays whatever the outcome.
    if (!OpenSession(burner, g, session)) return failed();
    const bool gaps = ReportImportGaps(burner);
    if (!FindDiscPath(burner, path).Found()) {
        fmt::print(stderr, "Файл или папка не найдены на диске: {}\n", PrintableText(path));
        return failed();
    }
    InstallInterruptHandler();
    // The callback runs for each file and returns false once Ctrl-C is seen. r.Stopped is checked
    // before failures and gaps, so a stop exits 1 even when those were also reported.
    ExtractReport r = ExtractPath(
        burner.ExtractReader(), burner, path, dest,
        [](const std::string& p) {
            fmt::print(stderr, "Извлечение файла:  {}\n", PrintableText(p));
            return !InterruptRequested();
        },
        overwrite);
    if (!r.Failures.empty()) {
        fmt::print(stderr, "Ошибки при извлечении файлов:\n");
        for (const auto& f : r.Failures)
            fmt::print(stderr, "{}: {}\n", PrintableText(f.DiscPath), f.Reason);
    }
    // The count prints to stdout even when extraction stopped or failed.
    fmt::print("Извлечено файлов: {}\n", r.Extracted);
    if (r.Stopped) {
        fmt::print(stderr, "Извлечение остановлено пользователем\n");
        return 1;
    }
    if (!r.Failures.empty() || gaps) {
        fmt::print(stderr, "Извлечено не все: пропущенные записи названы выше\n");
        return kExitIncomplete;
    }
    return 0;
}

int RunDump(const GlobalOptions& g, const std::string& out) {
    TOmbraBurner burner;
    AttachLog(burner);
    if (!OpenDrive(burner, g, DriveUse::Copy)) return 2;
    TDisc disc;
    burner.GetDiscInfo(disc);
    // A disc that is not ready or has no session gives exit 1 before CreateISO is called.
    if (!disc.Ready || disc.LastSession == 0) {
        fmt::print(stderr, "{}\n", kNoSessions);
        return 1;
    }
    if (disc.LastSession > 1)
        fmt::print(stderr,
                   "На диске имеется несколько сессий.\nВ ISO-файле может быть видна только первая "
                   "из них.\n");
    fmt::print(stderr, "Создание ISO-образа диска...\n");
    InstallInterruptHandler();
    // Units are 2048-byte sectors, so the rate shown is sectors per second times 2048 over 1e6:
    // 1000 sectors/s shows 2.0 MB/s.
    ProgressLine progress("Создание образа диска", 2048);
    std::string error;
    int64_t tag = CreateISO(
        burner, out,
        [&](uint64_t done, uint64_t total) {
            progress.Update(static_cast<int64_t>(done), static_cast<int64_t>(total));
            return !InterruptRequested();
        },
        error);
    progress.Finish();
    // A negative result is a failure; an empty error text is reported as a stop by the user.
    if (tag < 0) {
        fmt::print(stderr, "{}\n",
                   error.empty() ? "Создание образа прервано пользователем" : error);
        return 1;
    }
    fmt::print("ISO-образ записан в файл: {}\n", out);
    // A positive result counts unreadable sectors, and only a single-session disc turns them into
    // kExitIncomplete.
    if (tag > 0) {
        fmt::print(stderr, "Нечитаемых секторов (записаны нулями): {}\n", tag);
        // The copy is kept (a rescue may want it), but a one-session copy with
        // holes is not the disc. Between sessions lie lead-out and lead-in
        // areas that never read.
        if (disc.LastSession == 1) return kExitIncomplete;
    }
    return 0;
}

int RunVerify(const GlobalOptions& g, int retries, const std::vector<std::string>& against) {
    // The sources as burn would add them, so that they map onto the disc alike.
    TOmbraBurner sources;
    // The sources are added before the drive is opened, so a missing path ends in kExitUsage
    // without touching the drive. An Incomplete add still goes on to the comparison.
    if (!against.empty()) {
        sources.ClearProject(600000, 20000);
        sources.ReplaceFile = true;
        if (AddPaths(sources, against) == AddResult::Failed) return kExitUsage;
    }
    TOmbraBurner burner;
    AttachLog(burner);
    if (!OpenDrive(burner, g, DriveUse::Read)) return 2;
    // Without --against, only the read check runs; the readiness test below applies to the content
    // comparison alone.
    if (against.empty()) return Verify(burner, retries);
    if (!burner.TestUnitReady(5000)) {
        fmt::print(stderr, "{}\n", msg::kDiscNotReady);
        return 1;
    }
    return VerifyContent(burner, sources);
}

// Each registration's runner captures g by reference, so the GlobalOptions must outlive every
// runner.
const Command kSessions(60, [](CLI::App& app, GlobalOptions& g) -> std::function<int()> {
    app.add_subcommand("sessions", "Сессии диска и их метки");
    return [&g] { return RunSessions(g); };
});

const Command kLs(61, [](CLI::App& app, GlobalOptions& g) -> std::function<int()> {
    // The option values live in shared_ptrs: CLI11 writes through the bound references at parse
    // time, and the returned runner keeps them alive and reads them after parsing.
    auto session = std::make_shared<int>(0);
    auto path = std::make_shared<std::string>();
    auto recursive = std::make_shared<bool>(false);
    CLI::App* sub = app.add_subcommand("ls", "Содержимое сессии диска");
    sub->add_option("--session", *session, "Номер сессии (по умолчанию последняя)")
        ->check(CLI::Range(1, 254));
    sub->add_flag("-R,--recursive", *recursive, "Со всеми вложенными папками");
    sub->add_option("path", *path, "Папка или файл на диске");
    return [&g, session, path, recursive] { return RunLs(g, *session, *path, *recursive); };
});

const Command kExtract(62, [](CLI::App& app, GlobalOptions& g) -> std::function<int()> {
    auto session = std::make_shared<int>(0);
    auto args = std::make_shared<std::vector<std::string>>();
    auto overwrite = std::make_shared<bool>(false);
    CLI::App* sub = app.add_subcommand("extract", "Извлечь файл, папку или всю сессию с диска");
    sub->add_option("--session", *session, "Номер сессии (по умолчанию последняя)")
        ->check(CLI::Range(1, 254));
    sub->add_flag("--overwrite", *overwrite, "Заменять существующие файлы");
    sub->add_option("args", *args, "[ПУТЬ НА ДИСКЕ] ПАПКА_НАЗНАЧЕНИЯ")->required()->expected(1, 2);
    return [&g, session, args, overwrite] { return RunExtract(g, *session, *args, *overwrite); };
});

const Command kDump(70, [](CLI::App& app, GlobalOptions& g) -> std::function<int()> {
    auto out = std::make_shared<std::string>();
    CLI::App* sub = app.add_subcommand("dump", "Создать ISO-образ диска");
    sub->add_option("output", *out, "Файл образа")->required();
    return [&g, out] { return RunDump(g, *out); };
});

const Command kVerify(71, [](CLI::App& app, GlobalOptions& g) -> std::function<int()> {
    auto retries = std::make_shared<int>(10);
    auto against = std::make_shared<std::vector<std::string>>();
    CLI::App* sub = app.add_subcommand("verify", "Проверить чтение последней сессии");
    sub->add_option("--retries", *retries, "Повторов чтения нечитаемого сектора")
        ->check(CLI::Range(0, std::numeric_limits<int>::max()));
    sub->add_option("--against", *against,
                    "Сравнить файлы последней сессии с файлами и папками, из которых записан диск");
    return [&g, retries, against] { return RunVerify(g, *retries, *against); };
});

}  // namespace

}  // namespace vorlane::cli
