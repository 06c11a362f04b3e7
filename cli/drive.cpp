/*
 * Opens and claims a drive for the disc commands, routes the burner's log to stderr and waits on
 * write operations while showing progress. OpenDrive loads the transport and picks a drive: by the
 * --drive index, through SelectReadingDrive for reading uses, or as the first writer for
 * recording. It then claims that drive through one static DriveClaim that is kept until the
 * process exits. WriteWatch::Attach has to be called before a write starts. WaitForWrite then
 * polls the burner in 200 ms steps until the watch's done flag is set, and turns Ctrl-C into
 * AbortOperation.
 */
#include "drive.h"

#include <fmt/format.h>

#include "device/drive_claim.h"
#include "device/transport.h"
#include "progress.h"

namespace vorlane::cli {

namespace {

// A drive counts as a writer when it reports any one of these write capability bits.
constexpr uint32_t kWriterCaps =
    capCdRWrite | capDvdRWrite | capDvdRamWrite | capDvdPlusRWrite | capDvdPlusRwWrite;

// The second TestUnitReady covers a first refusal that only reports a medium change.
bool HoldsDisc(TOmbraBurner& burner) {
    // A first refusal may only report that the medium changed.
    return burner.TestUnitReady(5000) || burner.TestUnitReady(5000);
}

// The drive a reading command takes when none is named.
void SelectReadingDrive(TOmbraBurner& burner) {
    // The scan stops at the first writer holding a disc. Otherwise it prefers the first drive with
    // a disc, then the first writer, then index 0. For example, a reader with a disc at 0 and an
    // empty writer at 1 gives 0. Drives whose selection fails are skipped.
    const std::vector<std::string> lines = burner.DeviceList;
    int writer = -1, writerWithDisc = -1, withDisc = -1;
    for (size_t i = 0; i < lines.size() && writerWithDisc < 0; ++i) {
        burner.SelectDevice(lines[i]);
        if (burner.HaId == kNoDevice) continue;
        const bool writes = burner.Capabilities & kWriterCaps;
        const bool disc = HoldsDisc(burner);
        const int n = static_cast<int>(i);
        if (writes && writer < 0) writer = n;
        if (writes && disc) writerWithDisc = n;
        if (disc && withDisc < 0) withDisc = n;
    }
    int chosen = writerWithDisc >= 0 ? writerWithDisc
                 : withDisc >= 0     ? withDisc
                 : writer >= 0       ? writer
                                     : 0;
    burner.SelectDevice(lines[static_cast<size_t>(chosen)]);
}

// Claims the selected drive for the rest of the program.
bool ClaimDrive(TOmbraBurner& burner, DriveUse use) {
    // Held until the process ends, when the system lets it go.
    static DriveClaim* claim = new DriveClaim;
    std::string error;
    // Any use other than Read asks for the exclusive claim; error holds the message printed on
    // refusal.
    if (burner.TakeDriveClaim(*claim, use != DriveUse::Read, &error)) return true;
    fmt::print(stderr, "{}\n", error);
    return false;
}

}  // namespace

bool OpenDrive(TOmbraBurner& burner, const GlobalOptions& global, DriveUse use) {
    // One command is one operation: the node is opened once for all of it.
    static DriveNodeHold hold;
    // True for both Read and Copy.
    burner.SelectForReading = use != DriveUse::Write;
    if (global.verbose) AttachLog(burner, true);
    if (!burner.InitializeAspi(!global.preferLibrary, global.aspiLibrary) ||
        burner.DeviceList.empty()) {
        fmt::print(stderr, "Приводы CD/DVD не найдены\n");
        return false;
    }
    if (global.drive >= 0) {
        if (static_cast<size_t>(global.drive) >= burner.DeviceList.size()) {
            fmt::print(stderr, "Нет привода с номером {} (найдено приводов: {})\n", global.drive,
                       burner.DeviceList.size());
            return false;
        }
        burner.SelectDevice(burner.DeviceList[static_cast<size_t>(global.drive)]);
        return ClaimDrive(burner, use);
    }
    if (use != DriveUse::Write) {
        SelectReadingDrive(burner);
        return ClaimDrive(burner, use);
    }
    for (const std::string& line : burner.DeviceList) {
        burner.SelectDevice(line);
        // The first drive with any write bit is claimed, and the scan stops there.
        if (burner.Capabilities & kWriterCaps) return ClaimDrive(burner, use);
    }
    fmt::print(stderr, "Нет привода, способного записывать диски\n");
    return false;
}

// Returns at once when a handler is set and debugging is already on, so a later non-verbose call
// doesn't downgrade verbose logging. Without verbose, only types 0, 3 and 4 are printed, along
// with lines starting with the three ">>> " recording prefixes. A leading ">>> " is stripped, and
// verbose output is prefixed with "[type] ".
void AttachLog(TOmbraBurner& burner, bool verbose) {
    if (burner.OnDebugMessage && burner.DoDebug) return;  // already verbose
    burner.DoDebug = verbose;
    burner.OnDebugMessage = [verbose](TObject*, const std::string& m, uint8_t type) {
        const bool recordingLine = m.rfind(">>> Запись", 0) == 0 ||
                                   m.rfind(">>> Стирание", 0) == 0 ||
                                   m.rfind(">>> Имитация", 0) == 0;
        if (verbose || type == 0 || type == 3 || type == 4 || recordingLine)
            fmt::print(stderr, "{}{}\n", verbose ? fmt::format("[{}] ", type) : "",
                       m.rfind(">>> ", 0) == 0 ? m.substr(4) : m);
    };
}

void WriteWatch::Attach(TOmbraBurner& burner) {
    burner.OnWriteDone = [this](TObject*, const std::string& e) {
        error = e;
        done = true;
    };
}

// The total is the image size in bytes (sectors × 2048). When the operation is no longer running
// and done is still false, it waits one more 200 ms step for the callback; if done is still false
// after that, the loop ends and returns "Операция не завершилась".
std::string WaitForWrite(TOmbraBurner& burner, WriteWatch& watch, const std::string& caption) {
    InstallInterruptHandler();
    ProgressLine progress(caption);
    const int64_t total = burner.GetImageSectors() * 2048;
    burner.OnFinalizingTrack = [](TObject*) { fmt::print(stderr, "\nФинализация...\n"); };
    while (!watch.done) {
        if (InterruptRequested()) burner.AbortOperation();
        if (!burner.OperationRunning() && !watch.done) {
            burner.WaitForOperation(200);
            if (!watch.done) break;
        }
        burner.WaitForOperation(200);
        if (!watch.done) progress.Update(burner.BytesWritten, total);
    }
    progress.Finish();
    // The finalizing handler is removed so that it does not outlive this wait.
    burner.OnFinalizingTrack = nullptr;
    return watch.done ? watch.error : std::string("Операция не завершилась");
}

}  // namespace vorlane::cli
