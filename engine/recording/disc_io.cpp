// Session import and extraction through the selected drive.
#include "recording/burner.h"
#include "recording/readback.h"

namespace vorlane {

// Imports through the burner's own drive reader, which is created on first use.
bool TOmbraBurner::ImportSession(uint8_t SessionNumber, TDEntry* Into) {
    return ImportSession(ExtractReader(), SessionNumber, Into);
}

int32_t TOmbraBurner::ExtractFile(const TFEntry* Entry, const std::string& Destination,
                                  std::string* Reason) {
    return ExtractFile(ExtractReader(), Entry, Destination, Reason);
}

// Created once and kept by the burner, so imports, extraction and content checks all share one
// reader.
SectorReader& TOmbraBurner::ExtractReader() {
    if (!driveReader_) driveReader_ = std::make_unique<DriveSectorReader>(*this);
    return *driveReader_;
}

}  // namespace vorlane
