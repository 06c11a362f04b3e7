// The device object of the selected CD/DVD drive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/thread.h"
#include "platform/types.h"

namespace vorlane {

using TOnDebugMsg = std::function<void(TObject* Sender, const std::string& Message, uint8_t mType)>;

class TSCSIDevice : public TObject {
public:
    explicit TSCSIDevice(TObject* AOwner = nullptr);
    ~TSCSIDevice() override;

    // Debug channel: raises OnDebugMessage when assigned, nothing otherwise.
    void LogMessage(const std::string& Message, uint8_t mType);

    void EnterDeviceLock() { DeviceLock.Enter(); }
    void LeaveDeviceLock() { DeviceLock.Leave(); }

    bool DoDebug = false;
    TOnDebugMsg OnDebugMessage;
    TCriticalSection DeviceLock;

protected:
    TObject* Owner = nullptr;
};

}  // namespace vorlane
