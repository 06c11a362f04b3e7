// vorlane-cli mkiso: writes files and folders into an ISO image file.
//
// The image is written under a temporary name in the output's folder and
// renamed over the output only when complete: a failed or interrupted run
// leaves an existing file at the output path as it was and no partial image.
// An output that is one of the sources (or the boot image) is refused.
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "command.h"
#include "drive.h"
#include "image/boot_image.h"
#include "option_checks.h"
#include "platform/text.h"
#include "progress.h"
#include "project_builder.h"
#include "recording/burner.h"

namespace vorlane::cli {

namespace {

struct MkisoOptions {
    std::string output;
    VolumeOptions volume;
    bool noJoliet = false;
    bool noPostGap = false;
    bool noRockRidge = false;
    bool followLinks = false;
    std::vector<std::string> paths;
};

// True when the existing file st is the boot image or a source of the project.
bool IsProjectInput(const TOmbraBurner& burner, const std::string& boot, const struct stat& out) {
    auto same = [&](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino;
    };
    if (!boot.empty() && same(boot)) return true;
    // The listing gave each source its identity: no second look at each one.
    const auto device = static_cast<uint64_t>(out.st_dev),
               inode = static_cast<uint64_t>(out.st_ino);
    for (int32_t i = 0; i < burner.FileCount; ++i) {
        const TFEntry* e = burner.FileTable[i];
        if (!e || e->IsDirectory() || e->FullPath.empty()) continue;
        if (e->Inode != 0 ? e->Device == device && e->Inode == inode : same(e->FullPath))
            return true;
    }
    return false;
}

// Where the image is written: a new temporary file beside the output, created
// here and handed to the writer open (fd), so that it is created once and
// never truncated; or the output itself when it is not a regular file (a
// device, fd -1). Empty with errno set when no file can be created there.
std::string ImageTarget(const std::string& output, int& fd) {
    fd = -1;
    struct stat st {};
    if (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return output;
    const size_t slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : output.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = fmt::format("{}.vorlane-image-{}-{}.part", folder, ::getpid(), attempt);
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) return name;
        if (errno != EEXIST) break;
    }
    return {};
}

// Puts the complete image (temporary) at the output path. An existing output
// is swapped with it and then removed rather than renamed over: renaming over
// a file makes ext4 start writing the whole new file out at once (its guard
// for files replaced that way), which costs a big image more than writing it.
// The output path holds the old image or the new one at every moment.
int PlaceImage(const std::string& temporary, const std::string& output) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, output.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(temporary.c_str());  // the old image, now under the temporary name
        return 0;
    }
    return ::rename(temporary.c_str(), output.c_str());
}

// A message about the temporary file names the output instead.
std::string AboutOutput(std::string text, const std::string& temporary, const std::string& output) {
    for (size_t at = text.find(temporary); !temporary.empty() && at != std::string::npos;
         at = text.find(temporary, at + output.size()))
        text.replace(at, temporary.size(), output);
    return text;
}

int RunMkiso(const MkisoOptions& o) {
    if (!o.volume.bootImage.empty()) {
        const std::string problem = CheckBootImageFile(o.volume.bootImage);
        if (!problem.empty()) {
            fmt::print(stderr, "{}\n", problem);
            return kExitUsage;
        }
    }
    WarnIfCut("-V/--volume", o.volume.volume, 32);
    WarnIfCut("--preparer", o.volume.preparer, 128);
    WarnIfCut("--publisher", o.volume.publisher, 128);
    WarnIfCut("--copyright", o.volume.copyright, 37);
    const std::string shownOutput = PrintableText(o.output);
    TOmbraBurner burner;
    burner.ReplaceFile = true;
    burner.RockRidge = !o.noRockRidge;
    AttachLog(burner);
    burner.ClearProject(600000, 20000);
    const AddResult added = AddPaths(burner, o.paths, o.followLinks);
    if (added == AddResult::Failed) return kExitUsage;
    // The output named through a link is the file the link leads to.
    std::string output = o.output;
    struct stat outSt {};
    if (::stat(output.c_str(), &outSt) == 0) {
        if (S_ISDIR(outSt.st_mode)) {
            fmt::print(stderr, "Файл образа является папкой: {}\n", shownOutput);
            return kExitUsage;
        }
        if (IsProjectInput(burner, o.volume.bootImage, outSt)) {
            fmt::print(stderr, "Файл образа совпадает с одним из записываемых файлов: {}\n",
                       shownOutput);
            return kExitUsage;
        }
        char resolved[PATH_MAX];
        if (S_ISREG(outSt.st_mode) && ::realpath(output.c_str(), resolved)) output = resolved;
    }
    VolumeOptions v = o.volume;
    v.joliet = !o.noJoliet;
    ApplyVolumeOptions(burner, v);
    burner.WritePostGap = !o.noPostGap;
    // The layout and the encoded structures come from WriteImageFile, once.

    int targetFd = -1;
    const std::string target = ImageTarget(output, targetFd);
    if (target.empty()) {
        fmt::print(stderr, "Не удается создать файл {}: {}\n", shownOutput, std::strerror(errno));
        return 1;
    }
    const bool temporary = target != output;
    WriteWatch watch;
    watch.Attach(burner);
    burner.ImageFileHandle = targetFd;
    burner.WriteImageFile(target, false);
    std::string result = WaitForWrite(burner, watch, "Запись образа");
    if (result.empty() && temporary && PlaceImage(target, output) != 0)
        result = fmt::format("Не удается сохранить файл {}: {}", shownOutput, std::strerror(errno));
    if (!result.empty()) {
        if (temporary) ::unlink(target.c_str());
        fmt::print(stderr, "{}\n", AboutOutput(result, target, o.output));
        return 1;
    }
    fmt::print("Образ записан: {} ({} секторов)\n", shownOutput, burner.GetImageSectors());
    return added == AddResult::Incomplete ? kExitIncomplete : 0;
}

const Command kMkiso(10, [](CLI::App& app, GlobalOptions&) -> std::function<int()> {
    auto o = std::make_shared<MkisoOptions>();
    CLI::App* sub = app.add_subcommand("mkiso", "Записать файлы и папки в файл образа ISO");
    sub->add_option("-o,--output", o->output, "Файл образа")->required();
    sub->add_option("-V,--volume", o->volume.volume, "Метка тома (по умолчанию: сегодняшняя дата)")
        ->check(IdentifierText());
    sub->add_flag("--no-joliet", o->noJoliet, "Без имен Joliet (только ISO 9660)");
    sub->add_flag("--no-rock-ridge", o->noRockRidge, "Без атрибутов Linux (Rock Ridge)");
    sub->add_flag("--follow-links", o->followLinks,
                  "Записывать вместо символических ссылок то, на что они указывают");
    sub->add_option("--boot", o->volume.bootImage, "Загрузочный образ (El Torito)");
    sub->add_option("--preparer", o->volume.preparer, "Подготовитель данных")
        ->check(IdentifierText());
    sub->add_option("--publisher", o->volume.publisher, "Издатель")->check(IdentifierText());
    sub->add_option("--copyright", o->volume.copyright, "Файл авторских прав")
        ->check(IdentifierText());
    sub->add_flag("--no-postgap", o->noPostGap, "Не дополнять образ до 300 секторов");
    sub->add_option("paths", o->paths, "Файлы и папки")->required();
    return [o] { return RunMkiso(*o); };
});

}  // namespace

}  // namespace vorlane::cli
