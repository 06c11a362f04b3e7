// vorlane-cli mkiso: writes files and folders into an ISO image file.
#include <fmt/format.h>
#include <sys/stat.h>

#include "command.h"
#include "drive.h"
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
    std::vector<std::string> paths;
};

int RunMkiso(const MkisoOptions& o) {
    if (!o.volume.bootImage.empty()) {
        struct stat st {};
        if (::stat(o.volume.bootImage.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            fmt::print(stderr, "Файл загрузочного образа не найден: {}\n", o.volume.bootImage);
            return 2;
        }
    }
    TOmbraBurner burner;
    burner.ReplaceFile = true;
    AttachLog(burner);
    burner.ClearProject(600000, 20000);
    const AddResult added = AddPaths(burner, o.paths);
    if (added == AddResult::Failed) return 2;
    VolumeOptions v = o.volume;
    v.joliet = !o.noJoliet;
    ApplyVolumeOptions(burner, v);
    burner.WritePostGap = !o.noPostGap;
    burner.PrepareImage(true, nullptr);

    WriteWatch watch;
    watch.Attach(burner);
    burner.WriteImageFile(o.output, false);
    std::string result = WaitForWrite(burner, watch, "Запись образа");
    if (!result.empty()) {
        fmt::print(stderr, "{}\n", result);
        return 1;
    }
    fmt::print("Образ записан: {} ({} секторов)\n", o.output, burner.GetImageSectors());
    return added == AddResult::Incomplete ? kExitIncomplete : 0;
}

const Command kMkiso(10, [](CLI::App& app, GlobalOptions&) -> std::function<int()> {
    auto o = std::make_shared<MkisoOptions>();
    CLI::App* sub = app.add_subcommand("mkiso", "Записать файлы и папки в файл образа ISO");
    sub->add_option("-o,--output", o->output, "Файл образа")->required();
    sub->add_option("-V,--volume", o->volume.volume, "Метка тома (по умолчанию: сегодняшняя дата)");
    sub->add_flag("--no-joliet", o->noJoliet, "Без имен Joliet (только ISO 9660)");
    sub->add_option("--boot", o->volume.bootImage, "Загрузочный образ (El Torito)");
    sub->add_option("--preparer", o->volume.preparer, "Подготовитель данных");
    sub->add_option("--publisher", o->volume.publisher, "Издатель");
    sub->add_option("--copyright", o->volume.copyright, "Файл авторских прав");
    sub->add_flag("--no-postgap", o->noPostGap, "Не дополнять образ до 300 секторов");
    sub->add_option("paths", o->paths, "Файлы и папки")->required();
    return [o] { return RunMkiso(*o); };
});

}  // namespace

}  // namespace vorlane::cli
