// vorlane-cli devices: lists the drives found and what each can do.
#include <fmt/format.h>

#include "command.h"
#include "device/byte_order.h"
#include "device/drive_names.h"
#include "device/scsi_device.h"
#include "device/transport.h"
#include "platform/text.h"

namespace vorlane::cli {

namespace {

// Separates entries with ", " and returns "—" for an empty list, so a drive with none of the bits
// still shows a dash instead of a blank field.
std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out.empty() ? "—" : out;
}

// Zero means the drive reported no speed. Multiples use 176.4 KB/s as CD 1X and 1385 KB/s as DVD
// 1X; for example 7056 gives "7056 КБ/с (CD 40X, DVD 5.1X)".
std::string SpeedText(uint16_t kbs) {
    if (kbs == 0) return "неизвестна";
    return fmt::format("{} КБ/с (CD {:.0f}X, DVD {:.1f}X)", kbs, kbs / 176.4, kbs / 1385.0);
}

// The address is the device line up to its first comma, or the whole line when there is none.
// SelectDevice fills HaId, Capabilities, WriteModes and the other fields read below; when HaId
// stays kNoDevice it prints LastError (or "no answer" when that is empty) and skips the rest.
void PrintDrive(TSCSIDevice& dev, size_t index, const std::string& line) {
    fmt::print("[{}] {}\n", index, DriveCaption(line));
    fmt::print("    Адрес:          {}\n", PrintableText(line.substr(0, line.find(','))));
    dev.SelectDevice(line);
    if (dev.HaId == kNoDevice) {
        fmt::print("    Устройство не выбрано: {}\n",
                   dev.LastError.empty() ? "нет ответа" : dev.LastError);
        return;
    }
    const uint32_t c = dev.Capabilities;
    std::vector<std::string> reads, writes, modes, other;
    if (c & capCdRRead) reads.push_back("CD-R");
    if (c & capCdRwRead) reads.push_back("CD-RW");
    if (c & capDvdRomRead) reads.push_back("DVD-ROM");
    if (c & capDvdRRead) reads.push_back("DVD-R");
    if (c & capDvdRamRead) reads.push_back("DVD-RAM");
    if (c & capDvdPlusRRead) reads.push_back("DVD+R");
    if (c & capDvdPlusRwRead) reads.push_back("DVD+RW");
    if (c & capCdRWrite) writes.push_back("CD-R");
    if (c & capCdRwWrite) writes.push_back("CD-RW");
    if (c & capDvdRWrite) writes.push_back("DVD-R");
    if (c & capDvdRamWrite) writes.push_back("DVD-RAM");
    if (c & capDvdPlusRWrite) writes.push_back("DVD+R");
    if (c & capDvdPlusRwWrite) writes.push_back("DVD+RW");
    if (dev.WriteModes & wmTrackAtOnce) modes.push_back("TAO");
    if (dev.WriteModes & wmSessionAtOnce) modes.push_back("SAO");
    if (dev.WriteModes & wmRaw) modes.push_back("RAW");
    if (c & capTestWrite) other.push_back("тестовая запись");
    if (c & capUnderrunFree) other.push_back("защита от опустошения буфера");
    if (c & capMethod2) other.push_back("Mode 2");
    fmt::print("    Идентификация:  {}\n", PrintableText(dev.DeviceIdent));
    // Device type 04h gets a note that it is not supported; any other type is printed as a bare
    // hex byte.
    fmt::print("    Тип устройства: {:02X}h{}\n", dev.DeviceType,
               dev.DeviceType == 0x04 ? " (однократной записи, не поддерживается)" : "");
    fmt::print("    Чтение:         {}\n", Join(reads));
    fmt::print("    Запись:         {}\n", Join(writes));
    fmt::print("    Режимы записи:  {}\n", Join(modes));
    fmt::print("    Возможности:    {}\n", Join(other));
    fmt::print("    Макс. чтение:   {}\n", SpeedText(dev.DeviceMaxReadSpeed));
    fmt::print("    Макс. запись:   {}\n", SpeedText(dev.DeviceMaxWriteSpeed));
    // The current write speed and the buffer size come straight from the capability page, at byte
    // offsets 20 and 12, converted by GetHost16; the buffer line is left out when it reads 0.
    fmt::print("    Текущая запись: {}\n", SpeedText(GetHost16(dev.CapabilityPage + 20)));
    uint16_t bufferKb = GetHost16(dev.CapabilityPage + 12);
    if (bufferKb) fmt::print("    Буфер:          {} КБ\n", bufferKb);
}

// Exits with 1 when the transport can't be loaded or no drive is found, 2 when --drive is past the
// end of the list, and 0 otherwise. Only debug messages of type 0 reach stderr.
int RunDevices(const GlobalOptions& g) {
    DriveNodeHold hold;
    TSCSIDevice dev;
    dev.OnDebugMessage = [](TObject*, const std::string& m, uint8_t type) {
        if (type == 0) fmt::print(stderr, "{}\n", m);
    };
    if (!dev.InitializeAspi(!g.preferLibrary, g.aspiLibrary)) {
        fmt::print(stderr,
                   "Нет доступа к приводам: не найден ни привод CD/DVD, ни библиотека ASPI\n");
        return 1;
    }
    fmt::print("Слой ASPI: {}\n", AspiLayerName());
    if (dev.DeviceList.empty()) {
        fmt::print(stderr, "Приводы CD/DVD не найдены\n");
        return 1;
    }
    if (g.drive >= 0 && static_cast<size_t>(g.drive) >= dev.DeviceList.size()) {
        fmt::print(stderr, "Нет привода с номером {} (найдено приводов: {})\n", g.drive,
                   dev.DeviceList.size());
        return 2;
    }
    // The loop walks a copy of the list because SelectDevice runs on the same device object for
    // each entry.
    const std::vector<std::string> lines = dev.DeviceList;
    for (size_t i = 0; i < lines.size(); ++i)
        if (g.drive < 0 || static_cast<size_t>(g.drive) == i) PrintDrive(dev, i, lines[i]);
    // Leaves the device with an empty selection once the last drive has been shown.
    dev.SelectDevice("");
    return 0;
}

// Order 5 makes devices the first subcommand, since main registers subcommands in ascending key
// order (mkiso 10, info 20, burn 30 and so on).
const Command kDevices(5, [](CLI::App& app, GlobalOptions& global) -> std::function<int()> {
    app.add_subcommand("devices", "Показать найденные приводы CD/DVD и их возможности");
    return [&global] { return RunDevices(global); };
});

}  // namespace

}  // namespace vorlane::cli
