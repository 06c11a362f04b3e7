#include "device/scsi_device.h"

namespace vorlane {

TSCSIDevice::TSCSIDevice(TObject* AOwner) : Owner(AOwner) {}

TSCSIDevice::~TSCSIDevice() = default;

void TSCSIDevice::LogMessage(const std::string& Message, uint8_t mType) {
    if (OnDebugMessage) OnDebugMessage(this, Message, mType);
}

}  // namespace vorlane
