// What the selected drive can do: capability bits, speeds and write modes.
#include <algorithm>
#include <cstring>

#include "device/byte_order.h"
#include "device/scsi_device.h"

namespace vorlane {

namespace {

// Where mode page `page` starts in a MODE SENSE (10) reply; `fallback` when
// none of the usual offsets holds the page code.
int LocatePage(const uint8_t* reply, uint8_t page, int fallback) {
    if (reply[16] == page) return 16;
    if (reply[8] == page) return 8;
    if (reply[7] == page) return 7;
    return fallback;
}

// The descriptor of feature `code` in a GET CONFIGURATION reply of `size`
// bytes (an 8-byte header, then descriptors of 4 bytes plus their data);
// null when the reply does not hold it. Drives that ignore the starting
// feature list others before it.
const uint8_t* FindFeature(const uint8_t* reply, size_t size, uint16_t code) {
    const size_t end = std::min<size_t>(size, GetBE32(reply) + 4u);
    for (size_t at = 8; at + 4 <= end; at += 4u + reply[at + 3])
        if (GetBE16(reply + at) == code) return at + 5 <= end ? reply + at : nullptr;
    return nullptr;
}

// Word 0569h (1385 kB/s, the 1x DVD rate) as the drive would send it.
constexpr uint16_t kDefaultWriteSpeed = 1385;

}  // namespace

bool TSCSIDevice::ReadCapabilities() {
    Capabilities = 0;
    DeviceMaxWriteSpeed = 0;
    DeviceMaxReadSpeed = 0;
    std::memset(CapabilityPage, 0, sizeof(CapabilityPage));
    std::memset(CapBuffer_, 0, sizeof(CapBuffer_));
    int offset = 15;
    uint8_t* page = CapabilityPage;

    // Reading needs only the current values (readers refuse the defaults,
    // and every refusal is slow).
    const bool defaults = !SelectForReading && ModeSense10(0x2A, CapBuffer_, 255, 255, true);
    if (defaults) {
        offset = LocatePage(CapBuffer_, 0x2A, 8);
        std::memcpy(page, CapBuffer_ + offset, 255 - offset);
        AddPageCapabilities(page);
    }
    if (!SelectForReading) AddFeatureCapabilities();

    std::memset(CapBuffer_, 0, sizeof(CapBuffer_));
    if (!ModeSense10(0x2A, CapBuffer_, 255, 128, false)) return false;
    offset = LocatePage(CapBuffer_, 0x2A, offset);
    std::memset(page, 0, sizeof(CapabilityPage));
    std::memcpy(page, CapBuffer_ + offset, sizeof(CapBuffer_) - offset);
    // A drive that refuses the default values tells what it can do in the
    // current ones.
    if (!defaults && page[0] == 0x2A) AddPageCapabilities(page);
    if (GetBE16(page + 20) == 0 || GetBE16(page + 18) == 0) {
        // No speed reported: assume 1x DVD, in host order after the conversion below.
        if (GetBE16(page + 20) == 0) PutBE16(page + 20, kDefaultWriteSpeed);
        if (GetBE16(page + 18) == 0) PutBE16(page + 18, kDefaultWriteSpeed);
    }
    for (int at : {20, 18, 14, 8, 12}) BigToHost16(page + at);
    std::memset(CapBuffer_, 0, sizeof(CapBuffer_));
    if (GetHost16(page + 18) > DeviceMaxWriteSpeed) DeviceMaxWriteSpeed = GetHost16(page + 18);
    if (GetHost16(page + 8) > DeviceMaxReadSpeed) DeviceMaxReadSpeed = GetHost16(page + 8);
    return true;
}

// Capability bits and maximum speeds of page 2Ah (bytes as the drive sent them).
void TSCSIDevice::AddPageCapabilities(const uint8_t* page) {
    const uint8_t b2 = page[2], b3 = page[3], b4 = page[4];
    if (b2 & 0x01) Capabilities |= capCdRRead;
    if (b2 & 0x02) Capabilities |= capCdRwRead;
    if (b2 & 0x04) Capabilities |= capMethod2;
    if (b2 & 0x08) Capabilities |= capDvdRomRead;
    if (b2 & 0x10) Capabilities |= capDvdRRead;
    if (b2 & 0x20) Capabilities |= capDvdRamRead;
    if (b3 & 0x01) Capabilities |= capCdRWrite;
    if (b3 & 0x02) Capabilities |= capCdRwWrite;
    if (b3 & 0x04) Capabilities |= capTestWrite;
    if (b3 & 0x10) Capabilities |= capDvdRWrite;
    if (b3 & 0x20) Capabilities |= capDvdRamWrite;
    if (b4 & 0x80) Capabilities |= capUnderrunFree;
    if (UnderrunModel || (!SelectForReading && HasVendorPage30())) Capabilities |= capUnderrunFree;

    const uint16_t fallback = (b3 & 0x20) ? 1 : 0;
    uint16_t maxWrite = GetBE16(page + 18), maxRead = GetBE16(page + 8);
    DeviceMaxWriteSpeed = maxWrite ? maxWrite : fallback;
    DeviceMaxReadSpeed = maxRead ? maxRead : fallback;
}

// DVD+RW, DVD+R and DVD-R abilities from GET CONFIGURATION: the feature is
// there when the drive reads the medium, its Write bit when it records it.
void TSCSIDevice::AddFeatureCapabilities() {
    struct FeatureBits {
        uint16_t code;
        uint32_t reads, writes;
    };
    static const FeatureBits kFeatures[] = {
        {0x002A, capDvdPlusRwRead, capDvdPlusRwWrite},
        {0x002B, capDvdPlusRRead, capDvdPlusRWrite},
        {0x002F, capDvdRRead, capDvdRWrite},
    };
    for (const FeatureBits& f : kFeatures) {
        std::memset(CfgBuffer_, 0, sizeof(CfgBuffer_));
        if (!GetConfiguration(2, f.code, CfgBuffer_, sizeof(CfgBuffer_))) continue;
        const uint8_t* d = FindFeature(CfgBuffer_, sizeof(CfgBuffer_), f.code);
        if (!d) continue;
        Capabilities |= f.reads;
        if (d[3] >= 1 && (d[4] & 0x01)) Capabilities |= f.writes;
    }
}

bool TSCSIDevice::HasVendorPage30() {
    uint8_t reply[256];
    if (!ModeSense10(0x30, reply, 255, 128, false)) return false;
    return reply[16] == 0x30 || reply[8] == 0x30 || reply[7] == 0x30;
}

uint16_t TSCSIDevice::GetMaxWriteSpeed() {
    return ReadCapabilities() ? GetHost16(CapabilityPage + 18) : 0;
}

uint16_t TSCSIDevice::GetMaxReadSpeed() {
    return ReadCapabilities() ? GetHost16(CapabilityPage + 8) : 0;
}

uint16_t TSCSIDevice::GetCurrentWriteSpeed() {
    return ReadCapabilities() ? GetHost16(CapabilityPage + 20) : 0;
}

void TSCSIDevice::SetWriteSpeed(uint16_t Value) {
    SetCdSpeed(ReadSpeed, Value);
    FWriteSpeed = Value;
}

void TSCSIDevice::ProbeWriteModes() {
    WriteModes = 0;
    if (TestWriteMode(0)) WriteModes |= wmRaw;
    if (TestWriteMode(1)) WriteModes |= wmSessionAtOnce;
    if (TestWriteMode(2)) WriteModes |= wmTrackAtOnce;
}

bool TSCSIDevice::TestWriteMode(int Kind) {
    uint8_t reply[512];
    if (!ModeSense10(0x05, reply, 511, 512, false)) return false;
    const int offset = reply[16] == 0x05 ? 16 : 8;
    std::memcpy(WriteParamsPage, reply + offset, sizeof(WriteParamsPage));
    uint8_t* p = WriteParamsPage;
    p[4] = 0;
    if (Kind == 2) {
        p[2] = 0x01;
    } else if (Kind == 1) {
        p[2] = 0x02;
    } else {
        p[2] = 0x03;
        p[4] = 0x01;
    }
    p[3] = 0;
    p[8] = 0;
    p[9] = 0;
    PutBE16(p + 14, 150);
    uint8_t list[8 + sizeof(WriteParamsPage)] = {};
    size_t pageLen = std::min<size_t>(p[1] + 2u, sizeof(WriteParamsPage));
    std::memcpy(list + 8, p, pageLen);
    return ModeSelect10(list, static_cast<uint32_t>(8 + pageLen));
}

}  // namespace vorlane
