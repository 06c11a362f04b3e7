// Test harness: drives the virtual recorder through the plug-in's two entry points,
// exactly as the device layer does (request records, eventfd completion).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "device/aspi_records.h"
#include "vdrive/drive_state.h"

namespace vdrive_test {

struct Outcome {
    uint8_t status = 0;    // ASPI status byte
    uint8_t targStat = 0;  // SCSI status
    bool signalled = false;
    std::array<uint8_t, vorlane::aspi::kSenseAreaSize> sense{};

    bool Ok() const { return status == vorlane::aspi::SS_COMP; }
    uint8_t Key() const { return sense[2] & 0x0F; }
    uint8_t Asc() const { return sense[12]; }
    uint8_t Ascq() const { return sense[13]; }
    // "KK/AA/QQ" for readable assertions.
    std::string SenseText() const;
};

enum class Dir { None, In, Out };

class AspiClient {
  public:
    static AspiClient& Instance();

    uint32_t SupportInfo() const { return info_(); }
    uint32_t Send(void* request) const { return send_(request); }

    // Sends one command and waits for its completion (at most timeoutMs).
    Outcome Run(const std::vector<uint8_t>& cdb, void* buf = nullptr, uint32_t len = 0,
                Dir dir = Dir::None, uint8_t target = 0, int timeoutMs = 20000) const;

  private:
    AspiClient();
    void* lib_ = nullptr;
    vorlane::aspi::GetSupportInfoFn info_ = nullptr;
    vorlane::aspi::SendCommandFn send_ = nullptr;
};

// The state directory the plug-in of this test process uses.
const std::string& PluginDir();
// A fresh temporary directory (removed at exit).
std::string MakeTempDir();

// Puts a blank medium into the plug-in's drive and resets drive settings and faults.
void Reset(vorlane::vdrive::MediumKind kind, double scale = 0);
// Changes the plug-in drive's state from outside (another instance, as the tool does).
void Modify(void (*fn)(vorlane::vdrive::DriveState&));

// Command helpers over the plug-in (target 0).
Outcome Write(uint32_t lba, uint32_t count, uint8_t fill);
Outcome Read(uint32_t lba, uint32_t count, std::vector<uint8_t>& out);
std::vector<uint8_t> DiscInfo(Outcome* outcome = nullptr);
std::vector<uint8_t> TrackInfo(uint32_t track, Outcome* outcome = nullptr);
// Sends page 05h with the given bytes 2 and 3 (write type/flags, multi-session/track mode).
Outcome SetWritePage(uint8_t byte2, uint8_t byte3, uint8_t blockType = 8);
Outcome Close(uint8_t function, uint16_t number, bool immed = false);

uint32_t Be32At(const std::vector<uint8_t>& v, size_t at);

}  // namespace vdrive_test
