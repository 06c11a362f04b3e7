// The transport of ASPI request records: the two entry points (support info
// and send command) of either the internal SG_IO layer or a loaded ASPI
// library. The transport state exists once per process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/aspi_records.h"

namespace vorlane {

// Name of the internal SG_IO layer while it is active.
inline constexpr const char* kInternalLayerName = "VXASPI32";
// File name of the ASPI library looked for beside the program, in the
// installed plug-in folder and on the system library path.
inline constexpr const char* kAspiLibraryFileName = "libwnaspi32.so";

// Chooses and starts a transport; true when one is ready. Nothing is loaded
// again while one is loaded (until ReloadAspiLayer).
bool LoadAspiLayer(bool PreferInternal, const std::string& LibraryPath);
// Closes the active transport and loads again with the last preference and
// no library path. Always true.
bool ReloadAspiLayer();
// Releases the library if one is loaded; true when nothing was loaded.
bool UnloadAspiLibrary();

bool AspiLoaded();
// "VXASPI32" for the internal layer, the loaded library's file name otherwise.
std::string AspiLayerName();
bool PreferInternalLayer();

// The two entry points; valid while AspiLoaded().
uint32_t GetAspiSupportInfo();
uint32_t SendAspiCommand(void* Request);

// Internal layer: close a drive's node after each executed command.
void SetCloseAfterCommand(bool Value);
bool CloseAfterCommand();

// Internal layer: keeps the drive nodes open from here to the end of the
// scope, so that a whole operation costs one open and one close of the node
// instead of one per command (each open makes the kernel check the medium
// with commands of its own). The setting before the scope comes back after it.
class DriveNodeHold {
  public:
    DriveNodeHold();
    ~DriveNodeHold();
    DriveNodeHold(const DriveNodeHold&) = delete;
    DriveNodeHold& operator=(const DriveNodeHold&) = delete;

  private:
    bool closeAfter_;
};

// Internal layer: the device node (e.g. "/dev/sr0") of the drive at this
// address, empty when none matches.
std::string DriveLetterForAddress(uint8_t HaId, uint8_t Target, uint8_t Lun);

// A loaded library's own name for the drive at this address (its optional
// export "VorlaneAspiDeviceName", e.g. the URL of a network drive); empty when
// the library has none.
std::string LibraryDeviceName(uint8_t HaId, uint8_t Target, uint8_t Lun);

// What tells the drive at this address apart from every other drive of the
// system, for claims across processes: the device number of its node on the
// internal layer; for a loaded library its key for the drive (the optional
// export "VorlaneAspiDriveKey"), else its name for it, else the library's
// path and the address; for entry points installed in this process, the
// process and the address. Empty when no transport is loaded. Outside text:
// never a path.
std::string DriveKey(uint8_t HaId, uint8_t Target, uint8_t Lun);

// Messages of the last load for the user (a refused library, a drive node
// that exists but cannot be opened). Each is handed out once.
std::vector<std::string> TakeTransportNotes();

// Installs two entry points as the active transport, in place of the ones
// LoadAspiLayer would choose (embedders and tests). LayerName becomes
// AspiLayerName(). Passing null entry points unloads.
void InstallAspiEntryPoints(const std::string& LayerName, aspi::GetSupportInfoFn SupportInfo,
                            aspi::SendCommandFn Send);

// Where the program's own file lies (the folder of /proc/self/exe), with a
// trailing slash; empty when unknown.
std::string ProgramFolder();

}  // namespace vorlane
