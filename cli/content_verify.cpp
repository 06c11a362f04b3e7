/*
 * Compares the last session on the disc with the expected project through CheckLastSession,
 * showing a progress line that an interrupt request can stop. It reports on stderr the files that
 * differ (with reasons), the files missing from the disc and the extra files on it. The result is
 * 0 only when the report passes; a read error or any mismatch gives 1.
 */
#include "content_verify.h"

#include <fmt/format.h>

#include "progress.h"
#include "recording/content_check.h"

namespace vorlane::cli {

int VerifyContent(TOmbraBurner& burner, const TImageProject& expected) {
    InstallInterruptHandler();
    ProgressLine progress("Сравнение файлов с источниками");
    ContentReport r =
        CheckLastSession(burner, expected, [&](const std::string&, uint64_t done, uint64_t total) {
            progress.Update(static_cast<int64_t>(done), static_cast<int64_t>(total));
            // Returning false once an interrupt is requested tells the check to stop.
            return !InterruptRequested();
        });
    progress.Finish();
    // A check that could not run prints only its error and returns 1, without any lists.
    if (!r.Error.empty()) {
        fmt::print(stderr, "{}\n", r.Error);
        return 1;
    }
    if (!r.Differing.empty()) {
        fmt::print(stderr, "Файлы, отличающиеся от источников:\n");
        for (const auto& d : r.Differing)
            fmt::print(stderr, "  {}: {}\n", ShownPath(d.DiscPath), d.Reason);
    }
    // An empty list prints nothing, not even its caption.
    auto list = [](const char* caption, const std::vector<std::string>& paths) {
        if (paths.empty()) return;
        fmt::print(stderr, "{}\n", caption);
        for (const auto& p : paths) fmt::print(stderr, "  {}\n", ShownPath(p));
    };
    list("Нет на диске:", r.NotOnDisc);
    list("На диске, но не в источниках:", r.NotInSources);
    if (r.Stopped) fmt::print(stderr, "Проверка остановлена пользователем\n");
    if (r.Passed()) {
        fmt::print("Содержимое диска совпадает с источниками (файлов: {}).\n", r.Matched);
        return 0;
    }
    // The summary counts all four groups, so a mismatch in any of them is visible at a glance.
    fmt::print(stderr,
               "Содержимое диска отличается от источников: совпало файлов {}, отличается {}, нет "
               "на диске {}, лишних на диске {}.\n",
               r.Matched, r.Differing.size(), r.NotOnDisc.size(), r.NotInSources.size());
    return 1;
}

}  // namespace vorlane::cli
