/*
 * Checks before recording that every file the project would read still opens and is a regular file
 * of the recorded size. CheckProjectSources skips entries without data of their own and gathers
 * the non-empty reasons from SourceProblemOf, in table order.
 */
#include "image/source_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "image/project.h"

namespace vorlane {

std::string SourceProblemOf(const std::string& path, int64_t size) {
    // O_NONBLOCK keeps the open from hanging if the path is now a FIFO, and O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int why = errno;
        if (why == ENOENT || why == ENOTDIR) return "файл не найден";
        if (why == EACCES || why == EPERM) return "нет доступа к файлу";
        return fmt::format("файл не открывается ({})", std::strerror(why));
    }
    struct stat st {};
    std::string problem;
    // Calling fstat on the open descriptor examines the very file just opened, not whatever the
    // path names later.
    if (::fstat(fd, &st) != 0)
        problem = fmt::format("файл не читается ({})", std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        problem = "это уже не обычный файл";
    else if (st.st_size != size)
        problem = fmt::format("размер изменился: был {} байт, стал {} байт", size,
                              static_cast<int64_t>(st.st_size));
    ::close(fd);
    return problem;
}

std::vector<SourceProblem> CheckProjectSources(const TImageProject& project) {
    std::vector<SourceProblem> problems;
    for (int32_t i = 0; i < project.FileCount; ++i) {
        const TFEntry* e = project.FileTable[static_cast<size_t>(i)];
        if (!e || e->IsDirectory() || e->FullPath.empty() || e->OnDisc || e->DataOwner ||
            e->Rock.IsLink())
            continue;
        std::string why = SourceProblemOf(e->FullPath, e->IsoSize);
        if (!why.empty()) problems.push_back({e->FullPath, std::move(why)});
    }
    return problems;
}

}  // namespace vorlane
