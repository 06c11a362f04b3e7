// vorlane-vdrive: inserts, inspects, exports and ejects the media of the virtual
// recorder, sets its speed scale and injects faults for tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vdrive/buffer_stats.h"
#include "vdrive/drive.h"
#include "vdrive/medium.h"
#include "vdrive/store.h"
#include "vdrive/timing.h"

namespace {

using namespace vorlane::vdrive;

// Exit status for bad arguments, printed together with the usage text; kFailure is for operations
// that fail.
constexpr int kUsageError = 2;
constexpr int kFailure = 1;

const char* kUsage =
    "Использование: vorlane-vdrive [--dir КАТАЛОГ] [--drive 0|1] КОМАНДА\n"
    "Команды:\n"
    "  insert НОСИТЕЛЬ [--image ФАЙЛ]  вставить чистый носитель или записанный из образа;\n"
    "                                  НОСИТЕЛЬ: cd-rom cd-r cd-rw dvd-rom dvd-r dvd-rw-ro\n"
    "                                  dvd-rw-seq dvd+r dvd+rw dvd-ram\n"
    "  status                          состояние привода, сессии и дорожки\n"
    "  export ФАЙЛ                     сохранить секторы 0..последний записанный в образ\n"
    "  eject                           извлечь носитель\n"
    "  speed-scale X                   масштаб времени: 1 - реальное время, 0 - мгновенно\n"
    "  reader on|off                   привод только для чтения (без READ TRACK INFORMATION\n"
    "                                  и MODE SENSE значений по умолчанию) или записывающий\n"
    "  fault busy-writes N [--target-busy]  отклонить следующие N записей как занятые\n"
    "  fault medium-error LBA          ошибка носителя при записи сектора LBA\n"
    "  fault read-errors LBA N         следующие N чтений сектора LBA завершатся ошибкой\n"
    "  fault not-ready СЕКУНДЫ         привод не готов заданное время\n"
    "  fault hang [КОД]                следующая команда (с кодом операции КОД) не завершится\n"
    "  fault no-medium                 привод не видит носитель\n"
    "  fault last-recorded LBA         READ TRACK INFORMATION сообщает этот последний адрес\n"
    "  fault most-read-blocks N        READ (10) более N блоков отклоняется\n"
    "  fault stall-write LBA           запись сектора LBA не завершится\n"
    "  fault unit-attention [N [КОД]]  следующие N команд (с кодом КОД) ответят UNIT ATTENTION\n"
    "  fault becoming-ready N [КОД]    следующие N команд (с кодом КОД) ответят 02h/04h/01h\n"
    "  fault short-answer КОД БАЙТ [N] ответы команды КОД: не более БАЙТ байт, успешно;\n"
    "                                  N ответов (по умолчанию все)\n"
    "  fault no-data КОД [N]           ответы команды КОД без данных, успешно\n"
    "  fault field КОД СМЕЩЕНИЕ ШИРИНА ЗНАЧЕНИЕ [N]  поле ответа команды КОД заменено\n"
    "                                  (ШИРИНА 1..4 байта, старший байт первым)\n"
    "  fault delay МС                  каждая команда выполняется на МС мс дольше\n"
    "  fault spin-up N МС              следующие N команд ждут по МС мс (раскрутка диска)\n"
    "  fault tray-open                 открыть лоток\n"
    "  fault clear                     снять все неисправности\n"
    "Каталог по умолчанию: $VORLANE_VDRIVE_DIR или $XDG_DATA_HOME/vorlane/virtual-recorder.\n";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "vorlane-vdrive: %s\n\n%s", message.c_str(), kUsage);
    return kUsageError;
}

int Failure(const std::string& message) {
    std::fprintf(stderr, "vorlane-vdrive: %s\n", message.c_str());
    return kFailure;
}

// Base 0 accepts decimal, 0x hex or leading-0 octal, e.g. "0x28" gives 40. errno is cleared so
// that an out-of-range value shows as ERANGE. A leading '-' is refused because strtoull would
// negate it into a huge value instead of failing.
bool ParseUnsigned(const std::string& s, uint64_t max, uint64_t& out) {
    if (s.empty() || s.size() > 20) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno || !end || *end || s[0] == '-' || v > max) return false;
    out = v;
    return true;
}

// Status from Summarize: 0 blank, 1 appendable, 2 closed, any other value random-access.
const char* DiscStatusText(uint8_t s) {
    switch (s) {
        case 0:
            return "пустой";
        case 1:
            return "дополняемый";
        case 2:
            return "закрыт";
        default:
            return "с произвольной записью";
    }
}

// 0 empty, 1 incomplete, any other value closed.
const char* SessionStateText(uint8_t s) {
    switch (s) {
        case 0:
            return "пустая";
        case 1:
            return "незавершённая";
        default:
            return "закрыта";
    }
}

// Prints a snapshot the caller took. Each fault line appears only when its field differs from the
// cleared value.
void PrintStatus(const DriveState& st, const std::string& dir, double scale) {
    std::printf("Каталог: %s\n", dir.c_str());
    std::printf("Лоток: %s\n", st.trayOpen ? "открыт" : "закрыт");
    if (st.reader) std::printf("Привод: только чтение\n");
    if (st.medium == MediumKind::None) {
        std::printf("Носитель: нет\n");
    } else {
        const auto& tr = Traits(st.medium);
        DiscSummary s = Summarize(st);
        std::printf("Носитель: %.*s (профиль %04Xh), ёмкость %u секторов\n",
                    static_cast<int>(tr.name.size()), tr.name.data(), tr.profile, tr.capacity);
        std::printf("Диск: %s, последняя сессия %s, сессий %u\n", DiscStatusText(s.status),
                    SessionStateText(s.lastSessionState), s.sessions);
        // Overwritable media show the formatted size, or a not-formatted note, and the high-water
        // sector.
        if (tr.recording == Recording::Overwrite)
            std::printf("Форматирование: %s%s, записано до сектора %u\n",
                        st.formattedSize ? "размер " : "не отформатирован",
                        st.formattedSize ? std::to_string(st.formattedSize).c_str() : "",
                        st.highWater);
        // A session spans from its first track's start to its last track's End(), taking tracks in
        // stored order.
        for (uint32_t session = 1; session <= s.sessions; ++session) {
            uint32_t start = 0, end = 0;
            bool any = false;
            for (const auto& t : st.tracks) {
                if (t.session != session) continue;
                if (!any) start = t.start;
                end = t.End();
                any = true;
            }
            // For overwritable media the formatted size is the end, and the session is shown only
            // when the medium is formatted.
            if (tr.recording == Recording::Overwrite) {
                any = st.formattedSize != 0;
                end = st.formattedSize;
            }
            if (!any) continue;
            // Only sequential media use the count of closed sessions; every other kind shows its
            // sessions as closed.
            bool closed = session <= st.closedSessions || tr.recording != Recording::Sequential;
            std::printf("Сессия %u: начало %u, размер %u, %s\n", session, start,
                        end > start ? end - start : 0, closed ? "закрыта" : "открыта");
        }
        // Track numbers go up to lastTrack but never past one more than TrackCount; numbers that
        // DescribeTrack rejects are skipped.
        for (uint32_t n = 1; n <= s.lastTrack && n <= TrackCount(st) + 1; ++n) {
            auto info = DescribeTrack(st, n);
            if (!info) continue;
            // "-" when the next writable address is not valid.
            std::string nwa = info->nwaValid ? std::to_string(info->nextWritable) : "-";
            std::printf(
                "Дорожка %u (сессия %u): начало %u, размер %u, следующий адрес записи %s, "
                "свободно %u%s\n",
                info->number, info->session, info->start, info->size, nwa.c_str(), info->freeBlocks,
                info->blank ? ", пустая" : "");
        }
    }
    std::printf("Скорость записи: %u КБ/с, масштаб времени %g\n", CurrentWriteSpeed(st), scale);
    // Buffer figures of the last recording, loaded from the drive directory; nothing is printed
    // when none come back.
    if (auto b = LoadBufferStats(dir))
        std::printf(
            "Буфер при последней записи: наименьшее заполнение %llu из %u байт%s, "
            "записей %u, опустошений %u\n",
            static_cast<unsigned long long>(b->lowestFill), kBufferBytes,
            b->filled ? "" : " (не заполнялся)", b->writes, b->underruns);
    const Faults& f = st.faults;
    if (f.busyWrites)
        std::printf("Неисправность: %u записей будут отклонены (%s)\n", f.busyWrites,
                    f.busyAsTargetStatus ? "BUSY" : "04h/08h");
    // Negative LBA fields and zero counts mean the fault is off.
    if (f.mediumErrorLba >= 0)
        std::printf("Неисправность: ошибка носителя в секторе %lld\n",
                    static_cast<long long>(f.mediumErrorLba));
    // The not-ready fault is an absolute wall-clock deadline, so one that has passed is not
    // listed.
    if (f.notReadyUntilMs > WallClockMs()) std::printf("Неисправность: привод не готов\n");
    if (f.hangOpcode >= 0) std::printf("Неисправность: команда не завершится\n");
    if (f.noMedium) std::printf("Неисправность: носитель не виден\n");
    if (f.lastRecorded >= 0)
        std::printf("Неисправность: последний записанный адрес дорожек %lld\n",
                    static_cast<long long>(f.lastRecorded));
    if (f.stallWriteLba >= 0)
        std::printf("Неисправность: запись сектора %lld не завершится%s\n",
                    static_cast<long long>(f.stallWriteLba),
                    f.writeStalled ? " (запись остановлена)" : "");
    if (f.mostReadBlocks)
        std::printf("Неисправность: чтение не более %u блоков за команду\n", f.mostReadBlocks);
    if (f.delayMs) std::printf("Неисправность: каждая команда дольше на %u мс\n", f.delayMs);
    if (f.heldCommands)
        std::printf("Неисправность: %u команд ждут по %u мс\n", f.heldCommands, f.holdMs);
    if (f.readErrors)
        std::printf("Неисправность: %u чтений сектора %lld завершатся ошибкой\n", f.readErrors,
                    static_cast<long long>(f.readErrorLba));
    // senseKind 1 is unit attention; any other kind is shown as becoming ready.
    if (f.senseCount)
        std::printf("Неисправность: %u команд ответят %s\n", f.senseCount,
                    f.senseKind == 1 ? "UNIT ATTENTION" : "02h/04h/01h");
    if (f.shortOpcode >= 0)
        std::printf("Неисправность: ответы команды %02Xh не длиннее %u байт\n", f.shortOpcode,
                    f.shortBytes);
    if (f.fieldOpcode >= 0)
        std::printf("Неисправность: поле ответа команды %02Xh (байт %u) заменено\n", f.fieldOpcode,
                    f.fieldOffset);
}

// The output file is created before the state is read, so a bad path fails before any work.
int Export(VirtualDrive& drive, const std::string& path) {
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return Failure("не удаётся создать файл \"" + path + "\": " + std::strerror(errno));
    std::string error;
    bool ok = true;
    uint32_t sectors = 0;
    bool loaded = drive.Update(
        [&](DriveState& st, DriveStore& store) {
            if (st.medium == MediumKind::None) {
                ok = false;
                return;
            }
            // Exports sectors 0 up to RecordedEnd in chunks of 256 sectors (512 KiB); e.g. 600
            // sectors go out as 256, 256 and 88.
            sectors = RecordedEnd(st);
            const uint32_t chunk = 256;
            std::vector<uint8_t> buf(chunk * 2048);
            for (uint32_t lba = 0; lba < sectors && ok; lba += chunk) {
                uint32_t n = std::min(chunk, sectors - lba);
                store.ReadSectors(st, lba, buf.data(), n);
                for (uint32_t i = 0; i < n; ++i)
                    if (!IsReadable(st, lba + i, 1)) std::memset(buf.data() + i * 2048, 0, 2048);
                size_t len = static_cast<size_t>(n) * 2048;
                if (::write(out, buf.data(), len) != static_cast<ssize_t>(len)) ok = false;
            }
        },
        &error);
    // Closed before Update's result is checked, so the descriptor is released on every path.
    bool closed = ::close(out) == 0;
    if (!loaded) return Failure(error);
    // A zero sector count selects the no-medium message; the partial file is removed in both
    // cases.
    if (!ok || !closed) {
        ::unlink(path.c_str());
        return Failure(sectors ? "ошибка записи файла \"" + path + "\"" : "в приводе нет носителя");
    }
    std::printf("Сохранено секторов: %u\n", sectors);
    return 0;
}

int Insert(VirtualDrive& drive, const std::string& name, const std::string& image) {
    auto kind = MediumByName(name);
    if (!kind) return UsageError("неизвестный носитель \"" + name + "\"");
    const auto& tr = Traits(*kind);
    // Read-only media can be inserted only from an image.
    if (tr.recording == Recording::ReadOnly && image.empty())
        return UsageError("для носителя " + name + " нужен образ: --image ФАЙЛ");
    int fd = -1;
    uint64_t bytes = 0;
    if (!image.empty()) {
        fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat sb;
        // Only regular files are accepted, so the size from fstat is the number of bytes to
        // import.
        if (fd < 0 || ::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
            if (fd >= 0) ::close(fd);
            return Failure("не удаётся открыть образ \"" + image + "\"");
        }
        bytes = static_cast<uint64_t>(sb.st_size);
        // The size is rounded up to whole sectors for the capacity check, e.g. 5000 bytes need
        // (5000 + 2047) / 2048 = 3 sectors; an empty file is refused as well.
        if (bytes == 0 || (bytes + 2047) / 2048 > tr.capacity) {
            ::close(fd);
            return Failure("образ \"" + image + "\" не помещается на носитель " + name +
                           (bytes ? "" : " (пустой файл)"));
        }
    }
    std::string error;
    bool copied = true;
    bool ok = drive.Update(
        [&](DriveState& st, DriveStore& store) {
            if (fd < 0) {
                InsertBlank(st, *kind);
                return;
            }
            // The recorded extent is set before the import; if the copy fails the medium is
            // removed again, so the saved state claims no data that was not copied.
            InsertRecorded(st, *kind, static_cast<uint32_t>((bytes + 2047) / 2048));
            copied = store.ImportImage(st, fd, bytes);
            if (!copied) RemoveMedium(st);
        },
        &error);
    // The image is closed after Update, whatever its result.
    if (fd >= 0) ::close(fd);
    if (!ok) return Failure(error);
    if (!copied) return Failure("ошибка чтения образа \"" + image + "\"");
    return 0;
}

// Every argument is parsed and checked first and turned into one closure that captures values by
// copy, so bad input leaves the state untouched; the closure is then applied in a single Update.
int FaultCommand(VirtualDrive& drive, const std::vector<std::string>& args) {
    if (args.empty()) return UsageError("не указана неисправность");
    const std::string& what = args[0];
    uint64_t value = 0;
    std::function<void(DriveState&)> apply;
    auto want = [&](size_t n) { return args.size() == n; };
    if (what == "busy-writes") {
        // The flag is recognised only as the third argument.
        bool targetBusy = args.size() == 3 && args[2] == "--target-busy";
        if (!(want(2) || targetBusy) || !ParseUnsigned(args[1], 1000000, value))
            return UsageError("ожидается: fault busy-writes N [--target-busy]");
        apply = [=](DriveState& st) {
            st.faults.busyWrites = static_cast<uint32_t>(value);
            st.faults.busyAsTargetStatus = targetBusy;
        };
    } else if (what == "medium-error") {
        if (!want(2) || !ParseUnsigned(args[1], 0xFFFFFFFFu, value))
            return UsageError("ожидается: fault medium-error LBA");
        apply = [=](DriveState& st) { st.faults.mediumErrorLba = static_cast<int64_t>(value); };
    } else if (what == "read-errors") {
        uint64_t count = 0;
        if (!want(3) || !ParseUnsigned(args[1], 0xFFFFFFFFu, value) ||
            !ParseUnsigned(args[2], 1000000, count))
            return UsageError("ожидается: fault read-errors LBA N");
        apply = [=](DriveState& st) {
            st.faults.readErrorLba = static_cast<int64_t>(value);
            st.faults.readErrors = static_cast<uint32_t>(count);
        };
    } else if (what == "not-ready") {
        char* end = nullptr;
        // Seconds from 0 to 86400, fractions allowed; the whole argument must parse.
        double secs = want(2) ? std::strtod(args[1].c_str(), &end) : -1;
        if (!want(2) || !end || *end || !std::isfinite(secs) || secs < 0 || secs > 86400)
            return UsageError("ожидается: fault not-ready СЕКУНДЫ");
        apply = [=](DriveState& st) {
            // Stored as an absolute wall-clock deadline, so the fault ends by time alone.
            st.faults.notReadyUntilMs = WallClockMs() + static_cast<int64_t>(secs * 1000);
        };
    } else if (what == "hang") {
        if (args.size() > 2 || (want(2) && !ParseUnsigned(args[1], 255, value)))
            return UsageError("ожидается: fault hang [КОД_ОПЕРАЦИИ]");
        // Without an opcode the stored value is 256, outside the 0..255 range of opcodes.
        int code = want(2) ? static_cast<int>(value) : 256;
        apply = [=](DriveState& st) { st.faults.hangOpcode = code; };
    } else if (what == "last-recorded") {
        if (!want(2) || !ParseUnsigned(args[1], 0xFFFFFFFFu, value))
            return UsageError("ожидается: fault last-recorded LBA");
        apply = [=](DriveState& st) { st.faults.lastRecorded = static_cast<int64_t>(value); };
    } else if (what == "most-read-blocks") {
        if (!want(2) || !ParseUnsigned(args[1], 65535, value) || value == 0)
            return UsageError("ожидается: fault most-read-blocks N");
        apply = [=](DriveState& st) { st.faults.mostReadBlocks = static_cast<uint32_t>(value); };
    } else if (what == "stall-write") {
        if (!want(2) || !ParseUnsigned(args[1], 0xFFFFFFFFu, value))
            return UsageError("ожидается: fault stall-write LBA");
        apply = [=](DriveState& st) {
            st.faults.stallWriteLba = static_cast<int64_t>(value);
            st.faults.writeStalled = false;
        };
    } else if (what == "unit-attention" || what == "becoming-ready") {
        const bool attention = what == "unit-attention";
        uint64_t count = 1, code = 256;
        // N is optional for unit-attention but required for becoming-ready; when omitted, N is 1
        // and the opcode is 256.
        bool ok = args.size() <= 3 && (attention || args.size() >= 2);
        if (ok && args.size() >= 2) ok = ParseUnsigned(args[1], 1000000, count) && count > 0;
        if (ok && args.size() == 3) ok = ParseUnsigned(args[2], 255, code);
        if (!ok)
            return UsageError(attention ? "ожидается: fault unit-attention [N [КОД]]"
                                        : "ожидается: fault becoming-ready N [КОД]");
        apply = [=](DriveState& st) {
            // senseKind 1 selects unit attention and 2 becoming ready.
            st.faults.senseKind = attention ? 1 : 2;
            st.faults.senseCount = static_cast<uint32_t>(count);
            st.faults.senseOpcode = static_cast<int>(code);
        };
    } else if (what == "short-answer" || what == "no-data") {
        const bool none = what == "no-data";
        // Index of the optional count: no-data takes only an opcode, short-answer an opcode and a
        // byte limit.
        const size_t base = none ? 2 : 3;
        uint64_t code = 0, bytes = 0, count = 0;
        bool ok = (args.size() == base || args.size() == base + 1) &&
                  ParseUnsigned(args[1], 255, code) &&
                  (none || ParseUnsigned(args[2], 0xFFFFFFFFu, bytes)) &&
                  (args.size() == base || ParseUnsigned(args[base], 1000000, count));
        if (!ok)
            return UsageError(none ? "ожидается: fault no-data КОД [N]"
                                   : "ожидается: fault short-answer КОД БАЙТ [N]");
        // no-data stores a byte limit of 0. Without N the count stored is 0, which the usage text
        // describes as all answers.
        apply = [=](DriveState& st) {
            st.faults.shortOpcode = static_cast<int>(code);
            st.faults.shortBytes = static_cast<uint32_t>(bytes);
            st.faults.shortCount = static_cast<uint32_t>(count);
        };
    } else if (what == "field") {
        uint64_t code = 0, offset = 0, width = 0, count = 0;
        // Width must be 1 to 4 bytes and the offset at most 65535; the count stays 0 without a
        // sixth argument.
        bool ok = (want(5) || want(6)) && ParseUnsigned(args[1], 255, code) &&
                  ParseUnsigned(args[2], 65535, offset) && ParseUnsigned(args[3], 4, width) &&
                  width > 0 && ParseUnsigned(args[4], 0xFFFFFFFFu, value) &&
                  (want(5) || ParseUnsigned(args[5], 1000000, count));
        if (!ok) return UsageError("ожидается: fault field КОД СМЕЩЕНИЕ ШИРИНА ЗНАЧЕНИЕ [N]");
        apply = [=](DriveState& st) {
            Faults& f = st.faults;
            f.fieldOpcode = static_cast<int>(code);
            f.fieldOffset = static_cast<uint32_t>(offset);
            f.fieldWidth = static_cast<uint32_t>(width);
            f.fieldValue = static_cast<uint32_t>(value);
            f.fieldCount = static_cast<uint32_t>(count);
        };
    } else if (what == "delay") {
        if (!want(2) || !ParseUnsigned(args[1], 600000, value))
            return UsageError("ожидается: fault delay МС");
        apply = [=](DriveState& st) { st.faults.delayMs = static_cast<uint32_t>(value); };
    } else if (what == "spin-up") {
        uint64_t ms = 0;
        if (!want(3) || !ParseUnsigned(args[1], 1000000, value) ||
            !ParseUnsigned(args[2], 600000, ms))
            return UsageError("ожидается: fault spin-up N МС");
        apply = [=](DriveState& st) {
            st.faults.heldCommands = static_cast<uint32_t>(value);
            st.faults.holdMs = static_cast<uint32_t>(ms);
        };
    } else if (what == "no-medium" && want(1)) {
        apply = [](DriveState& st) { st.faults.noMedium = true; };
    } else if (what == "tray-open" && want(1)) {
        apply = [](DriveState& st) { st.trayOpen = true; };
    } else if (what == "clear" && want(1)) {
        // Resets every fault field to its default; tray and medium are left as they are.
        apply = [](DriveState& st) { st.faults = Faults{}; };
    } else {
        return UsageError("неизвестная неисправность \"" + what + "\"");
    }
    std::string error;
    if (!drive.Update([&](DriveState& st, DriveStore&) { apply(st); }, &error))
        return Failure(error);
    return 0;
}

// Options may appear anywhere; all other words, in order, form the command and its arguments.
int Run(int argc, char** argv) {
    std::string dir = DefaultStateDir();
    int driveIndex = 0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Help is printed before any drive is opened, so it works without a state directory.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--dir") {
            if (++i >= argc || !*argv[i]) return UsageError("после --dir нужен каталог");
            dir = argv[i];
        } else if (a == "--drive") {
            // Only the exact strings "0" and "1" are accepted, so the index is simply the digit's
            // value.
            if (++i >= argc || (std::string(argv[i]) != "0" && std::string(argv[i]) != "1"))
                return UsageError("после --drive нужен номер привода 0 или 1");
            driveIndex = argv[i][0] - '0';
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) return UsageError("не указана команда");
    const std::string cmd = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());

    VirtualDrive drive(DriveDir(dir, driveIndex), driveIndex);
    std::string error;
    if (!drive.Open(&error)) return Failure("не удаётся открыть привод: " + error);

    if (cmd == "insert") {
        std::string medium, image;
        // --image may come before or after the medium name; a second plain word is an error.
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == "--image") {
                if (i + 1 >= rest.size()) return UsageError("после --image нужен файл");
                image = rest[++i];
            } else if (medium.empty()) {
                medium = rest[i];
            } else {
                return UsageError("лишний аргумент \"" + rest[i] + "\"");
            }
        }
        if (medium.empty()) return UsageError("не указан носитель");
        return Insert(drive, medium, image);
    }
    if (cmd == "status") {
        if (!rest.empty()) return UsageError("status не принимает аргументов");
        // The state is copied inside Update and printed afterwards, outside the callback.
        DriveState copy;
        if (!drive.Update([&](DriveState& st, DriveStore&) { copy = st; }, &error))
            return Failure(error);
        // Shows the scale in effect, so an environment override wins over the stored value.
        PrintStatus(copy, DriveDir(dir, driveIndex), EffectiveScale(copy));
        return 0;
    }
    if (cmd == "export") {
        if (rest.size() != 1) return UsageError("ожидается: export ФАЙЛ");
        return Export(drive, rest[0]);
    }
    if (cmd == "eject") {
        if (!rest.empty()) return UsageError("eject не принимает аргументов");
        if (!drive.Update(
                [](DriveState& st, DriveStore&) {
                    RemoveMedium(st);
                    // Ejecting also leaves the tray open.
                    st.trayOpen = true;
                },
                &error))
            return Failure(error);
        return 0;
    }
    if (cmd == "speed-scale") {
        char* end = nullptr;
        double v = rest.size() == 1 ? std::strtod(rest[0].c_str(), &end) : -1;
        // The whole argument must parse as a finite number from 0 to 1000.
        if (rest.size() != 1 || !end || *end || !std::isfinite(v) || v < 0 || v > 1000)
            return UsageError("ожидается: speed-scale X (число от 0 до 1000)");
        if (!drive.Update([&](DriveState& st, DriveStore&) { st.speedScale = v; }, &error))
            return Failure(error);
        return 0;
    }
    if (cmd == "reader") {
        if (rest.size() != 1 || (rest[0] != "on" && rest[0] != "off"))
            return UsageError("ожидается: reader on|off");
        const bool on = rest[0] == "on";
        if (!drive.Update([&](DriveState& st, DriveStore&) { st.reader = on; }, &error))
            return Failure(error);
        return 0;
    }
    if (cmd == "fault") return FaultCommand(drive, rest);
    return UsageError("неизвестная команда \"" + cmd + "\"");
}

}  // namespace

int main(int argc, char** argv) {
    return Run(argc, argv);
}
