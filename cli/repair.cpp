// vorlane-cli repair: closes the open track and session that an interrupted
// recording left on a write-once disc.
#include <fmt/format.h>

#include "command.h"
#include "content_verify.h"
#include "drive.h"
#include "recording/burner.h"
#include "recording/content_check.h"
#include "recording/messages.h"
#include "recording/open_track.h"
#include "recording/speed_text.h"

namespace vorlane::cli {

namespace {

int RunRepair(const GlobalOptions& g) {
    TOmbraBurner burner;
    AttachLog(burner);
    if (!OpenDrive(burner, g)) return 2;
    // The disc is tried twice before it counts as not ready. Exit 2 means the drive did not open;
    // exit 1 means the disc was not ready or the repair failed.
    if (!burner.TestUnitReady(5000) && !burner.TestUnitReady(5000)) {
        fmt::print(stderr, "{}\n", msg::kDiscNotReady);
        return 1;
    }
    OpenTrack track;
    if (!FindOpenTrack(burner, track)) {
        fmt::print("На диске нет незакрытой дорожки: восстанавливать нечего.\n");
        return 0;
    }
    fmt::print(stderr, "Закрытие дорожки {} (записано {}) и сессии...\n", track.Number,
               FormatSize(true, uint64_t{track.Recorded} * 2048));
    const std::string error = RepairOpenTrack(burner, track);
    if (!error.empty()) {
        fmt::print(stderr, "{}\n", error);
        return 1;
    }
    fmt::print("Диск восстановлен: дорожка {} и сессия закрыты.\n", track.Number);
    // After closing, the last session is imported into an emptied project only to list files
    // recorded incompletely. A failed import still leaves exit 0.
    burner.ClearProject(600000, 600000);
    const int sessions = burner.GetSessionCount();
    if (sessions > 0 && burner.ImportSession(static_cast<uint8_t>(sessions), burner.Root) &&
        !burner.ImportIncomplete.empty()) {
        fmt::print(
            "Файлы, записанные не полностью (их нельзя извлечь, в новую сессию они не "
            "войдут):\n");
        for (const auto& p : burner.ImportIncomplete) fmt::print("  {}\n", ShownPath(p));
    }
    return 0;
}

// The runner captures g by reference, so the GlobalOptions must outlive the call of the returned
// function.
const Command kRepair(55, [](CLI::App& app, GlobalOptions& g) -> std::function<int()> {
    app.add_subcommand("repair",
                       "Закрыть дорожку и сессию, оставшиеся открытыми после прерванной записи");
    return [&g] { return RunRepair(g); };
});

}  // namespace

}  // namespace vorlane::cli
