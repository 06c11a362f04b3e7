// The sessions of the disc in the drive with the identifiers of their volumes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane {

class TOmbraBurner;

struct PDInfo {
    std::string Preparer, Publisher, CreationDate, ApplicationId, VolumeSet, VolumeId,
        CopyrightFile;
    int32_t FileCount = 0, FolderCount = 0;
    int32_t SessionNumber = 0;
    int64_t TotalBytes = 0;
    uint32_t StartSector = 0;
    std::string SizeText;  // "????" when the volume cannot be read
};

// A fixed-width descriptor field up to its first NUL, trimmed.
std::string FixedFieldText(const uint8_t* p, size_t width);
// "yyyymmddhhnnss.." as "dd.mm.yyyy hh:nn:ss"; empty when shorter than 14 characters.
std::string FormatVolumeDate(const std::string& text);

// One entry per recorded session that has a start address.
std::vector<PDInfo> ListSessions(TOmbraBurner& burner);

}  // namespace vorlane
