// User-facing texts of the recording operations.
#pragma once

#include "image/messages.h"

namespace vorlane::msg {

// {} is filled with the file name when CreateISO cannot create the image file.
inline constexpr const char* kCannotCreateFile = "Не удается создать файл \"{}\"";
// The first field is the file name, the second the system's error text for the stream's last
// errno.
inline constexpr const char* kFileWriteError = "Ошибка записи в файл \"{}\": {}";
inline constexpr const char* kNoDiscTarget = "Запись на диск недоступна";

}  // namespace vorlane::msg

namespace vorlane::msg {

inline constexpr const char* kWriteError = "Ошибка записи";
inline constexpr const char* kBufferFull = "Буфер записи полный";
inline constexpr const char* kRecordingDisc = ">>> Запись диска {} на {}";
inline constexpr const char* kSimulation = ">>> Имитация записи";
inline constexpr const char* kErasingDisc = ">>> Стирание диска {} на {}";
inline constexpr const char* kDriveSilentAfterWrite =
    "Привод не завершил запись за отведенное время";
// LayoutDriveStep uses this text when GetSessionStartAddress fails without giving a problem of its
// own.
inline constexpr const char* kNoWritableAddress =
    "Не удалось получить у привода следующий адрес записи: запись не начата";
inline constexpr const char* kNoTestWrite =
    "Привод не поддерживает имитацию записи: запись не начата";
inline constexpr const char* kNoTestWriteMedium =
    "Имитация записи на диск {} невозможна: запись не начата";
// Two sector counts: the first is what the image needs, the second what is free.
inline constexpr const char* kImageTooLarge =
    "Образ не помещается на диск: требуется {} секторов, свободно {}";
// LastSessionRange sets this when WaitForDrive gives up.
inline constexpr const char* kDiscNotReady = "Диск не готов.";
// The disc's state or its last session could not be read: an append stops.
inline constexpr const char* kDiscStateUnreadable =
    "Не удалось прочитать сведения о диске. Проверьте диск и повторите попытку.";
inline constexpr const char* kLastSessionUnreadable =
    "Не удалось прочитать последнюю сессию диска; запись отменена.";
inline constexpr const char* kNewSessionHint =
    "Чтобы записать новую сессию без прежних файлов, выберите «Новая сессия».";
// Filled with the drive's address and the disc capacity in sectors when the capacity is 0 or the
// address is at or past it.
inline constexpr const char* kBadNextWritable =
    "Привод сообщил адрес начала записи {} за пределами диска ({} секторов); запись отменена";

}  // namespace vorlane::msg
