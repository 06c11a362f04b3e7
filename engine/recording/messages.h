// User-facing texts of the recording operations.
#pragma once

#include "image/messages.h"

namespace vorlane::msg {

inline constexpr const char* kCannotCreateFile = "Не удается создать файл \"{}\"";
inline constexpr const char* kFileWriteError = "Ошибка записи в файл \"{}\": {}";
inline constexpr const char* kNoDiscTarget = "Запись на диск недоступна";

}  // namespace vorlane::msg
