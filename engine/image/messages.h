// User-facing texts of the image engine.
#pragma once

namespace vorlane::msg {

// Each "{}" marks where an argument goes; kFileReadError has two, the quoted file name first.
inline constexpr const char* kCannotOpenFile =
    "Не удается открыть файл \"{}\" или он занят другой программой";
inline constexpr const char* kAborted = "Операция прервана пользователем";
inline constexpr const char* kInternal0004 = "Внутренняя ошибка 0004";
inline constexpr const char* kInternal0005 = "Внутренняя ошибка 0005";
inline constexpr const char* kFileChanged =
    "Размер файла \"{}\" изменился после добавления в проект";
inline constexpr const char* kFileReadError = "Ошибка чтения файла \"{}\": {}";

}  // namespace vorlane::msg
