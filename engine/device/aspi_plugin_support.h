// Helpers shared by the transport plug-ins (header only, so that a plug-in
// needs nothing of the engine but the record layout).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device/aspi_records.h"

namespace vorlane::aspi {

// The status byte is the caller's signal that the record is final: store it
// last, with release order.
inline void SetStatus(uint8_t* status, uint8_t value) {
    __atomic_store_n(status, value, __ATOMIC_RELEASE);
}

// The caller owns the completion descriptor; a plug-in signals only an eventfd,
// never whatever else a reused descriptor number may now be.
inline bool IsEventFd(int fd) {
    char path[64], target[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(path, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = 0;
    return std::strstr(target, "eventfd") != nullptr;
}

// A fixed text field, zero-filled.
inline void CopyText(char* dst, size_t n, const char* text) {
    std::memset(dst, 0, n);
    std::memcpy(dst, text, std::min(n, std::strlen(text)));
}

// Hands a request record to the plug-in's handler of its command code.
// Command 6 answers 04h: plug-ins know no system drive number.
template <typename Handler>
uint32_t DispatchRequest(void* request, Handler& h) {
    if (!request) return SS_ERR;
    auto* header = static_cast<RequestHeader*>(request);
    switch (header->Command) {
        case SC_HA_INQUIRY:
            return h.HostAdapterInquiry(static_cast<HostAdapterInquiryRecord*>(request));
        case SC_GET_DEV_TYPE:
            return h.DeviceType(static_cast<DeviceTypeRecord*>(request));
        case SC_EXEC_SCSI_CMD:
            return h.Execute(static_cast<CommandBlock*>(request));
        case SC_ABORT_SRB:
            return h.Abort(static_cast<AbortRecord*>(request));
        case SC_GET_DISK_INFO:
            SetStatus(&header->Status, SS_ERR);
            return SS_ERR;
        default:
            SetStatus(&header->Status, SS_INVALID_CMD);
            return SS_INVALID_CMD;
    }
}

}  // namespace vorlane::aspi
