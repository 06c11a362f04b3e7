// Drive enumeration, selection, identification and model quirks.
#include <algorithm>
#include <cstring>

#include "device/drive_claim.h"
#include "device/drive_names.h"
#include "device/scsi_device.h"
#include "device/sg_layer.h"
#include "device/transport.h"

namespace vorlane {

namespace {

// Logged whenever SelectDevice rejects a non-empty line, whether it cannot be parsed or names no
// device of type 05h or 04h.
const char* const kNotACdDrive = "Устройство - CD или DVD привод";

// Keeps all n bytes, NULs and padding included, so fixed INQUIRY fields keep their width.
std::string Field(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Without leading and trailing blanks and control characters.
std::string Trimmed(const std::string& s) {
    // Every byte at or below 0x20 counts as blank, NUL included, so "  CRX175E\0" gives "CRX175E".
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return s.substr(b, e - b);
}

// Text of a zero-terminated fixed field.
std::string CText(const char* p, size_t n) {
    return std::string(p, strnlen(p, n));
}

// Reads one decimal number of at most three digits; false when there is none
// or it is no valid address byte.
bool ParseAddressByte(const std::string& s, size_t& pos, uint8_t& out) {
    // pos stays after the digits even on failure, and a fourth digit is not read: "1234:0:0" reads
    // 123 and then fails where ':' is expected. Values from 254 (kNoDevice) up to 999 are refused.
    size_t start = pos;
    unsigned v = 0;
    while (pos < s.size() && pos - start < 3 && s[pos] >= '0' && s[pos] <= '9')
        v = v * 10 + (s[pos++] - '0');
    if (pos == start || v >= kNoDevice) return false;
    out = static_cast<uint8_t>(v);
    return true;
}

}  // namespace

ModelQuirks DecideModelQuirks(const uint8_t* InquiryData) {
    ModelQuirks q;
    // Product is bytes 16..31 and vendor is bytes 8..15. LongReadyWait compares the untrimmed 16
    // product bytes, trailing blank included.
    std::string product = Field(InquiryData + 16, 16);
    std::string tproduct = Trimmed(product);
    std::string tvendor = Trimmed(Field(InquiryData + 8, 8));
    q.UnderrunModel = tproduct == "CD-W512EB";
    q.LinkSizeQuirk = tproduct == "CRX175E" || tproduct == "CD-RW  CRX800E";
    // A vendor shorter than three characters becomes blanks, which never match the prefix test.
    if (tvendor.size() < 3) tvendor = "     ";
    q.SlowReadyDrive = tproduct.compare(0, 4, "UJDA") == 0 || tvendor.compare(0, 3, "TDK") == 0;
    q.ImmediateClose = tproduct != "CDRW321040X";
    q.LongReadyWait = product == "DVD-RW  DVR-103 " || product == "DVD-RW  DVR-104 ";
    if (q.LongReadyWait) q.ImmediateClose = true;
    return q;
}

void TSCSIDevice::HostAdapterInquiry(uint8_t AdapterId) {
    HostAdapterRequest = aspi::HostAdapterInquiryRecord{};
    HostAdapterRequest.Header.Command = aspi::SC_HA_INQUIRY;
    HostAdapterRequest.Header.HaId = AdapterId;
    SendAspiCommand(&HostAdapterRequest);
    // A failed inquiry gives -1, so ScanDevices visits no adapter. A reported count of 0 is taken
    // as 7.
    if (HostAdapterRequest.Header.Status == aspi::SS_COMP)
        AdapterCount = static_cast<int8_t>(HostAdapterRequest.HaCount);
    else
        AdapterCount = -1;
    if (AdapterCount == 0) AdapterCount = 7;
}

void TSCSIDevice::ScanDevices() {
    DeviceList.clear();
    // The scan overwrites the address fields, so the selected drive's address is put back
    // afterwards.
    const uint8_t savedHa = HaId, savedTarget = Target, savedLun = Lun;
    if (DoDebug) LogMessage(">>> " + AspiLayerName(), 1);
    // Copied because each HostAdapterInquiry below rewrites AdapterCount.
    const int adapters = AdapterCount;
    for (int a = 0; a < adapters; ++a) {
        HostAdapterInquiry(static_cast<uint8_t>(a));
        if (DoDebug)
            LogMessage(">>> " + CText(HostAdapterRequest.ManagerId, 16) + " (" +
                           Trimmed(CText(HostAdapterRequest.Identifier, 16)) + ")",
                       1);
        for (uint8_t t = 0; t < 8; ++t)
            for (uint8_t l = 0; l < 8; ++l) {
                HaId = static_cast<uint8_t>(a);
                Target = t;
                Lun = l;
                // Zeroed so that bytes the reply leaves unwritten do not come from the previous
                // address.
                std::memset(InquiryData, 0, sizeof(InquiryData));
                if (!Inquiry() || (InquiryData[0] != 0x05 && InquiryData[0] != 0x04)) continue;
                // E.g. "1:0:0," then the drive's list name and 28 raw bytes of vendor, product and
                // revision. SelectDevice parses the address up to the comma.
                std::string line = std::to_string(a) + ":" + std::to_string(t) + ":" +
                                   std::to_string(l) + "," + DeviceListName(GetDriveLetter()) +
                                   " " + Field(InquiryData + 8, 28);
                if (InquiryData[0] == 0x04) line += " (not supported)";
                DeviceList.push_back(line);
            }
    }
    HaId = savedHa;
    Target = savedTarget;
    Lun = savedLun;
    // Failed inquiries at empty addresses set LastError, so it is cleared and the scan leaves no
    // error behind.
    LastError.clear();
}

std::string TSCSIDevice::GetDriveLetter() {
    if (AspiLayerName() == kInternalLayerName) return DriveLetterForAddress(HaId, Target, Lun);
    // A library: its own name for the drive, else a system drive at the same
    // address, else the library's drive number.
    std::string own = LibraryDeviceName(HaId, Target, Lun);
    if (!own.empty()) return own;
    // Only adapter and target are matched; the LUN is not compared.
    std::string node = sg::SystemNodeAtAddress(HaId, Target);
    if (!node.empty()) return node;
    aspi::DiskInfoRecord info{};
    info.Header.Command = aspi::SC_GET_DISK_INFO;
    info.Header.HaId = HaId;
    info.Target = Target;
    info.Lun = Lun;
    SendAspiCommand(&info);
    // Without SS_COMP the result is empty.
    if (info.Header.Status == aspi::SS_COMP)
        return "/dev/sr" + std::to_string(info.Int13HDriveInfo);
    return {};
}

void TSCSIDevice::Deselect() {
    // With HaId at kNoDevice, ExecuteCommand returns kNotSent until another drive is selected.
    HaId = Target = Lun = kNoDevice;
    DeviceName.clear();
    DeviceIdent.clear();
    DeviceType = 0x7F;
}

void TSCSIDevice::SelectDevice(const std::string& Line) {
    // An empty line deselects quietly. Any other line shorter than "a:b:c" is logged as rejected.
    if (Line.size() < 5) {
        if (!Line.empty()) LogMessage(kNotACdDrive, 0);
        Deselect();
        return;
    }
    size_t pos = 0;
    uint8_t ha = 0, target = 0, lun = 0;
    // Accepts "ha:target:lun" followed by the end of the line or a comma. "1:0:0,/dev/sr0 ..."
    // selects adapter 1, target 0, LUN 0, while "1:0:0x" fails.
    bool parsed = ParseAddressByte(Line, pos, ha) && pos < Line.size() && Line[pos++] == ':' &&
                  ParseAddressByte(Line, pos, target) && pos < Line.size() && Line[pos++] == ':' &&
                  ParseAddressByte(Line, pos, lun) && (pos == Line.size() || Line[pos] == ',');
    if (!parsed) {
        LogMessage(kNotACdDrive, 0);
        Deselect();
        return;
    }
    HaId = ha;
    Target = target;
    Lun = lun;
    DeviceName = Line;
    // A failed INQUIRY must not leave the previous drive's data to be judged.
    std::memset(InquiryData, 0, sizeof(InquiryData));
    IdentifyDevice();
    // InquiryData[0] is checked rather than DeviceType, because IdentifyDevice leaves DeviceType
    // unchanged when INQUIRY fails. The zeroing above then gives type 0 and a rejection.
    if (InquiryData[0] != 0x05 && InquiryData[0] != 0x04) {
        LogMessage(kNotACdDrive, 0);
        Deselect();
        return;
    }
    ModelQuirks q = DecideModelQuirks(InquiryData);
    UnderrunModel = q.UnderrunModel;
    LinkSizeQuirk = q.LinkSizeQuirk;
    // These two flags are module-level and shared by every device object.
    SetSlowReadyDrive(q.SlowReadyDrive);
    SetImmediateClose(q.ImmediateClose);
    LongReadyWait = q.LongReadyWait;
    // Listeners hear of the change after the quirks are set and before the write modes are probed.
    if (OnDeviceChange) OnDeviceChange(this);
    // Probing the write modes changes the drive's write parameters: never
    // while another process records on it.
    if (SelectForReading || DriveClaimedElsewhere(HaId, Target, Lun))
        WriteModes = 0;
    else
        ProbeWriteModes();
}

bool TSCSIDevice::TakeDriveClaim(DriveClaim& Claim, bool Exclusive, std::string* Error) {
    if (!Claim.Take(HaId, Target, Lun, Exclusive ? ClaimMode::Exclusive : ClaimMode::Shared, Error))
        return false;
    // The probe runs whenever WriteModes is 0, whatever left it so.
    if (Exclusive && !SelectForReading && WriteModes == 0) ProbeWriteModes();
    return true;
}

void TSCSIDevice::IdentifyDevice() {
    // Its result is not checked, and it runs even when INQUIRY then fails.
    ReadCapabilities();
    if (!Inquiry()) {
        DeviceIdent = LastError;
        return;
    }
    DeviceType = InquiryData[0];
    // Control bytes in bytes 8..55 become blanks so the texts print; e.g. NUL padding shows as
    // trailing blanks.
    for (int i = 8; i <= 55; ++i)
        if (InquiryData[i] < 0x20) InquiryData[i] = 0x20;
    // Vendor (8), product (16) and revision (4) bytes joined by blanks, so the text is always 30
    // characters.
    DeviceIdent = Field(InquiryData + 8, 8) + " " + Field(InquiryData + 16, 16) + " " +
                  Field(InquiryData + 32, 4);
}

uint32_t TSCSIDevice::MaxTransferLength() {
    constexpr uint32_t kLeast = 65536, kMost = 1u << 20;
    if (HaId == kNoDevice) return kLeast;
    // This also rewrites AdapterCount, as every HostAdapterInquiry does.
    HostAdapterInquiry(HaId);
    if (HostAdapterRequest.Header.Status != aspi::SS_COMP) return kLeast;
    // Little-endian, as ASPI gives it.
    const uint8_t* u = HostAdapterRequest.Unique + 4;
    const uint32_t bytes =
        u[0] | (uint32_t{u[1]} << 8) | (uint32_t{u[2]} << 16) | (uint32_t{u[3]} << 24);
    // E.g. 32768 becomes 65536, 131072 stays, and 4194304 becomes 1048576.
    return bytes < kLeast ? kLeast : std::min(bytes, kMost);
}

}  // namespace vorlane
