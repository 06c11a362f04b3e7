/*
 * Checks a chosen boot image path before it is used and returns an empty string when the file is
 * acceptable, or a formatted message when it is not. The checks run in a fixed order: no path,
 * stat failure, not a regular file, zero size, then larger than kMaxBootImageBytes. The first
 * check that fails decides the message, and the path is passed through PrintableText before it
 * goes into any message.
 */
#include "image/boot_image.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/text.h"

namespace vorlane {

namespace {
constexpr const char* kNotChosen = "Файл загрузочного образа не выбран.";
constexpr const char* kNotFound = "Файл загрузочного образа не найден: {}";
constexpr const char* kNotRegular = "Загрузочный образ не является обычным файлом: {}";
constexpr const char* kEmpty = "Файл загрузочного образа пуст: {}";
constexpr const char* kTooLarge =
    "Загрузочный образ {} слишком велик ({} байт): каталог загрузки описывает не более "
    "65535 секторов по 512 байт ({} байт)";
}  // namespace

std::string CheckBootImageFile(const std::string& Path) {
    if (Path.empty()) return kNotChosen;
    const std::string shown = PrintableText(Path);
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) return fmt::format(kNotFound, shown);
    if (!S_ISREG(st.st_mode)) return fmt::format(kNotRegular, shown);
    if (st.st_size == 0) return fmt::format(kEmpty, shown);
    // kMaxBootImageBytes is 65535 × 512 = 33553920 bytes, so a file of 33553921 bytes gets this
    // message with both its size and the limit.
    if (st.st_size > kMaxBootImageBytes)
        return fmt::format(kTooLarge, shown, st.st_size, kMaxBootImageBytes);
    return {};
}

}  // namespace vorlane
