// One wrapper per SCSI/MMC command: each builds its block and runs it
// through ExecuteCommand with its own time limit.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "device/answers.h"
#include "device/byte_order.h"
#include "device/scsi_device.h"
#include "device/sense.h"
#include "device/transport.h"
#include "platform/datetime.h"

namespace vorlane {

namespace {

// Reply buffers shared by all device objects.
alignas(8) uint8_t gReplyBuffer[32];
// Its 248 bytes match the allocation length F8h that ReadFormatCapacities puts in its block.
alignas(8) uint8_t gFormatCapacities[248];

// Transfer flags for Send, by direction: no data, from the drive, to the drive; Send adds the
// residual-count flag only when aspi::SRB_DIR_IN is set.
constexpr uint8_t kNoData = 0x40;
constexpr uint8_t kDataIn = 0x48;
constexpr uint8_t kDataOut = 0x50;

}  // namespace

// A command that succeeded but whose answer cannot be read counts as failed.
bool TSCSIDevice::UnreadableAnswer(const char* what) {
    // The clear sense keeps a stale sense from being read as the cause, and the false result lets
    // callers end with return UnreadableAnswer(...).
    LastError = fmt::format("SHORT OR MALFORMED ANSWER ({}, {} BYTES)", what, LastTransferred);
    TargetBusy = false;
    std::memset(LastSense, 0, sizeof(LastSense));
    return false;
}

// Runs one command block. The first command to a new address asks the adapter whether it reports
// residual counts and forgets the opcodes refused at the old address. *Sent, when given, tells
// whether the block reached the transport.
uint8_t TSCSIDevice::Send(const uint8_t* Cdb, uint8_t CdbLen, uint8_t Flags, const void* Buffer,
                          uint32_t Length, int TimeoutMs, bool* Sent) {
    // Packs the address into one key; for example, HaId 1, Target 2, Lun 0 give 0x010200.
    const uint32_t address = (uint32_t{HaId} << 16) | (uint32_t{Target} << 8) | Lun;
    if (address != refusedAddress_) {
        refused_.reset();
        refusedAddress_ = address;
        // Whether the adapter tells how much a command moved.
        aspi::HostAdapterInquiryRecord ha{};
        ha.Header.Command = aspi::SC_HA_INQUIRY;
        ha.Header.HaId = HaId;
        // Residual counts are used only when the adapter inquiry completes and sets the residual
        // bit in Unique[2]; otherwise a completed read counts as having moved its whole Length.
        residualReported_ =
            AspiLoaded() && HaId != kNoDevice && SendAspiCommand(&ha) == aspi::SS_COMP &&
            ha.Header.Status == aspi::SS_COMP && (ha.Unique[2] & aspi::HA_RESIDUAL_SUPPORTED);
    }
    // Reset before any early return, so a refused or unsent command never shows an earlier
    // command's count.
    LastTransferred = 0;
    if (RecorderQuestion(Cdb[0])) {
        // A drive taken for reading that cannot record is not asked what only
        // recorders answer (readers refuse it, and every refusal costs time):
        // the answer is the refusal such a drive gives, and callers take
        // their other way.
        std::memset(LastSense, 0, sizeof(LastSense));
        // Fixed-format sense with additional length 10, which puts the additional sense code in
        // byte 12, where the refusal check below reads it.
        LastSense[0] = 0x70;
        LastSense[2] = 0x05;  // ILLEGAL REQUEST
        LastSense[7] = 10;
        LastSense[12] = 0x20;  // INVALID COMMAND OPERATION CODE
        LastError = SenseKeyText(0x05) + " (" + AdditionalSenseText(0x20, 0) + ")";
        TargetBusy = false;
        if (Sent) *Sent = true;
        return aspi::SS_ERR;
    }
    // An opcode this address already refused as invalid is answered from the stored error and
    // sense, without going to the drive.
    if (refused_.test(Cdb[0])) {
        LastError = refusedError_;
        TargetBusy = false;
        std::memcpy(LastSense, refusedSense_, sizeof(LastSense));
        if (Sent) *Sent = true;
        return aspi::SS_ERR;
    }
    aspi::CommandBlock block{};
    const bool residual = residualReported_ && (Flags & aspi::SRB_DIR_IN) && Length > 0;
    block.Header.Flags = residual ? Flags | aspi::SRB_ENABLE_RESIDUAL_COUNT : Flags;
    block.CDBLen = CdbLen;
    block.BufLen = Length;
    block.BufPointer = reinterpret_cast<uintptr_t>(Buffer);
    std::memcpy(block.CDB, Cdb, std::min<uint8_t>(CdbLen, sizeof(block.CDB)));
    uint8_t rc = ExecuteCommand(block, TimeoutMs);
    // kNotSent means the transport never took the block; Write10 needs this because such a block
    // keeps its initial status.
    if (Sent) *Sent = rc != kNotSent;
    if (block.Header.Status == aspi::SS_COMP)
        LastTransferred = residual ? Length - std::min(block.BufLen, Length) : Length;
    // Only ILLEGAL REQUEST with ASC 20h and ASCQ 00h marks the opcode as refused; every other
    // error is retried on each call.
    if (block.Header.Status == aspi::SS_ERR && (LastSense[2] & 0x0F) == 0x05 &&
        LastSense[12] == 0x20 && LastSense[13] == 0x00) {
        refused_.set(Cdb[0]);
        refusedError_ = LastError;
        std::memcpy(refusedSense_, LastSense, sizeof(refusedSense_));
    }
    return block.Header.Status;
}

// True only for READ TRACK INFORMATION and READ FORMAT CAPACITIES when the drive was selected for
// reading, a device is present and no write capability in kRecords is set.
bool TSCSIDevice::RecorderQuestion(uint8_t Opcode) const {
    constexpr uint32_t kRecords = capCdRWrite | capCdRwWrite | capDvdRWrite | capDvdRamWrite |
                                  capDvdPlusRWrite | capDvdPlusRwWrite;
    const bool question = Opcode == 0x52 || Opcode == 0x23;  // track information, format capacities
    return question && SelectForReading && HaId != kNoDevice && !(Capabilities & kRecords);
}

bool TSCSIDevice::TestUnitReady(int TimeoutMs) {
    const uint8_t cdb[6] = {0x00};
    return Send(cdb, 6, kNoData, nullptr, 0, TimeoutMs) == aspi::SS_COMP;
}

bool TSCSIDevice::RezeroUnit() {
    const uint8_t cdb[6] = {0x01};
    return Send(cdb, 6, kNoData, nullptr, 0, 10000) == aspi::SS_COMP;
}

bool TSCSIDevice::RequestSense(void* Buffer, uint8_t Length) {
    const uint8_t cdb[6] = {0x03, 0, 0, 0, Length, 0};
    return Send(cdb, 6, kDataIn, Buffer, Length, 10000) == aspi::SS_COMP;
}

bool TSCSIDevice::FormatUnit(uint8_t Byte1, const void* Data, uint32_t Length) {
    const uint8_t cdb[6] = {0x04, Byte1};
    return Send(cdb, 6, kDataOut, Data, Length, 10000) == aspi::SS_COMP;
}

bool TSCSIDevice::Inquiry() {
    // The allocation length 80h equals the 128 bytes that Send is given.
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 0x80, 0};
    return Send(cdb, 6, kDataIn, InquiryData, 128, 10000) == aspi::SS_COMP;
}

bool TSCSIDevice::StartStopUnit(bool Eject) {
    // Byte 4 is 02h (load/eject bit, start clear) to eject and 03h (both set) to load.
    const uint8_t cdb[6] = {0x1B, 0, 0, 0, static_cast<uint8_t>(Eject ? 0x02 : 0x03), 0};
    // Close-after-command covers only this command and is cleared whatever Send returns.
    SetCloseAfterCommand(true);
    bool ok = Send(cdb, 6, kNoData, nullptr, 0, 20000) == aspi::SS_COMP;
    SetCloseAfterCommand(false);
    return ok;
}

bool TSCSIDevice::PreventAllowMediumRemoval(bool Allow) {
    const uint8_t cdb[6] = {0x1E, 0, 0, 0, static_cast<uint8_t>(Allow ? 0x00 : 0x01), 0};
    // Only allowing removal sets close-after-command; it is cleared after the command either way.
    if (Allow) SetCloseAfterCommand(true);
    bool ok = Send(cdb, 6, kNoData, nullptr, 0, 10000) == aspi::SS_COMP;
    SetCloseAfterCommand(false);
    return ok;
}

bool TSCSIDevice::ReadFormatCapacities(uint32_t& Blocks, uint32_t& BlockLength) {
    const uint8_t cdb[10] = {0x23, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0};
    std::memset(gFormatCapacities, 0, sizeof(gFormatCapacities));
    if (Send(cdb, 10, kDataIn, gFormatCapacities, sizeof(gFormatCapacities), 10000) !=
        aspi::SS_COMP)
        return false;
    const auto list = answers::ParseFormatCapacities(gFormatCapacities, LastTransferred);
    if (!list) return UnreadableAnswer("READ FORMAT CAPACITIES");
    // Compares entry n (counted from 1) with a packed value: the type byte, (formatType << 2) |
    // type, in the top 8 bits and the 24-bit parameter below. 0x00000800 is format type 0, type 0,
    // parameter 2048; 0x98000000 is format type 26h, type 0, parameter 0. Entries past the end of
    // the list never match.
    auto typeIs = [&](size_t n, uint32_t v) {
        if (n > list->size()) return false;
        const answers::FormatCapacity& c = (*list)[n - 1];
        const uint32_t typeByte = (uint32_t{c.formatType} << 2) | c.type;
        return ((typeByte << 24) | c.parameter) == v;
    };
    // The block length is always reported as 2048; only the block count comes from the chosen
    // entry, and the first entry is used when no test matches.
    BlockLength = 2048;
    size_t chosen = 1;
    if (typeIs(1, 0x00000800))
        chosen = 1;
    else if (typeIs(2, 0x00000800) || typeIs(2, 0x98000000))
        chosen = 2;
    else if (typeIs(3, 0x00000800))
        chosen = 3;
    Blocks = (*list)[chosen - 1].blocks;
    return true;
}

bool TSCSIDevice::ReadCapacity(uint32_t& LastLba, uint32_t& BlockLength) {
    const uint8_t cdb[10] = {0x25};
    // Cleared first; the 8-byte reply holds the last LBA and then the block length, both
    // big-endian.
    std::memset(gReplyBuffer, 0, sizeof(gReplyBuffer));
    if (Send(cdb, 10, kDataIn, gReplyBuffer, 8, 10000) != aspi::SS_COMP) return false;
    if (LastTransferred < 8) return UnreadableAnswer("READ CAPACITY");
    LastLba = GetBE32(gReplyBuffer);
    BlockLength = GetBE32(gReplyBuffer + 4);
    return true;
}

bool TSCSIDevice::Read10(uint32_t Lba, uint16_t Blocks, void* Buffer, uint32_t Length) {
    uint8_t cdb[10] = {0x28};
    PutBE32(cdb + 2, Lba);
    PutBE16(cdb + 7, Blocks);
    if (Send(cdb, 10, kDataIn, Buffer, Length, 10000) != aspi::SS_COMP) return false;
    // Sectors the drive did not move were not read, whatever its status says.
    if (LastTransferred < std::min<uint32_t>(Length, uint32_t{Blocks} * 2048))
        return UnreadableAnswer("READ (10)");
    // Reached only when at least the smaller of Length and 2048 bytes per block arrived: 16 blocks
    // into a 16384-byte buffer need 16384 bytes.
    return true;
}

bool TSCSIDevice::Write10(uint32_t Lba, uint16_t Blocks, const void* Buffer, uint32_t Length,
                          uint8_t Flags) {
    uint8_t cdb[10] = {0x2A};
    PutBE32(cdb + 2, Lba);
    PutBE16(cdb + 7, Blocks);
    bool sent = false;
    // The caller's Flags pass through in place of kDataOut, and SS_PENDING counts as success, so a
    // write still completing is not taken as failed.
    uint8_t status = Send(cdb, 10, Flags, Buffer, Length, 120000, &sent);
    // A block that never reached a drive keeps status 00h: that is no success.
    return sent && (status == aspi::SS_COMP || status == aspi::SS_PENDING);
}

bool TSCSIDevice::SynchronizeCache(int TimeoutMs, bool Immed) {
    // Byte 1 bit 1 is the immediate bit: the drive may report before the cache is written out.
    const uint8_t cdb[10] = {0x35, static_cast<uint8_t>(Immed ? 0x02 : 0x00)};
    return Send(cdb, 10, kNoData, nullptr, 0, TimeoutMs) == aspi::SS_COMP;
}

bool TSCSIDevice::ReadTocPmaAtip(uint8_t Format, void* Buffer, uint32_t Length, uint8_t Track,
                                 bool Msf, uint8_t Control) {
    // Only byte 8 carries the allocation length, so anything above 255 is rejected before a block
    // is built.
    if (Length > 255) {
        // The allocation length is one byte here; a larger request is the caller's mistake.
        LastError = fmt::format("RANGE CHECK ERROR (READ TOC/PMA/ATIP LENGTH {})", Length);
        TargetBusy = false;
        std::memset(LastSense, 0, sizeof(LastSense));
        return false;
    }
    const uint8_t cdb[10] = {0x43,
                             static_cast<uint8_t>(Msf ? 0x02 : 0x00),
                             Format,
                             0,
                             0,
                             0,
                             Track,
                             0,
                             static_cast<uint8_t>(Length),
                             Control};
    return Send(cdb, 10, kDataIn, Buffer, Length, 10000) == aspi::SS_COMP;
}

bool TSCSIDevice::GetConfiguration(uint8_t Rt, uint16_t StartFeature, void* Buffer,
                                   uint32_t Length) {
    const uint8_t cdb[10] = {0x46, Rt, 0, static_cast<uint8_t>(StartFeature), 0,
                             0,    0,  0, static_cast<uint8_t>(Length),       0};
    return Send(cdb, 10, kDataIn, Buffer, Length, 30000) == aspi::SS_COMP;
}

bool TSCSIDevice::ReadDiscInformation(void* Buffer, uint32_t Length) {
    std::memset(DiscInformation(), 0, 56);
    const uint8_t cdb[10] = {0x51, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(Length), 0};
    return Send(cdb, 10, kDataIn, Buffer, Length, 10000) == aspi::SS_COMP;
}

bool TSCSIDevice::ReadTrackInformation(uint32_t Track) {
    std::memset(TrackInfo, 0, sizeof(TrackInfo));
    const uint8_t cdb[10] = {0x52, 0x01, 0,    0, 0, static_cast<uint8_t>(Track & 0xFF),
                             0,    0,    0x28, 0};
    // The reply lands in a local buffer, so TrackInfo stays zeroed when the command or its parsing
    // fails.
    alignas(8) uint8_t reply[sizeof(TrackInfo)] = {};
    if (Send(cdb, 10, kDataIn, reply, sizeof(reply), 60000) != aspi::SS_COMP) return false;
    const auto info = answers::ParseTrackInformation(reply, LastTransferred);
    if (!info) return UnreadableAnswer("READ TRACK INFORMATION");
    // Only what the drive moved is kept; the fields in host order.
    std::memcpy(TrackInfo, reply, std::min<uint32_t>(LastTransferred, sizeof(TrackInfo)));
    // The 2-byte data length is turned to host order in place, and the 32-bit fields at offsets 8
    // to 28 are rewritten from the parsed answer.
    BigToHost16(TrackInfo);
    PutHost32(TrackInfo + 8, info->start);
    PutHost32(TrackInfo + 12, info->nextWritable);
    PutHost32(TrackInfo + 16, info->freeBlocks);
    PutHost32(TrackInfo + 20, info->packetSize);
    PutHost32(TrackInfo + 24, info->size);
    PutHost32(TrackInfo + 28, info->lastRecorded);
    return true;
}

bool TSCSIDevice::ReserveTrack(uint32_t Size) {
    uint8_t cdb[12] = {0x53};
    PutBE32(cdb + 5, Size);
    return Send(cdb, 12, kNoData, nullptr, 0, 10000) == aspi::SS_COMP;
}

bool TSCSIDevice::SendOpcInformation() {
    const uint8_t cdb[10] = {0x54, 0x01};
    return Send(cdb, 10, kNoData, nullptr, 0, 150000) == aspi::SS_COMP;
}

bool TSCSIDevice::ModeSelect10(const void* Data, uint32_t Length) {
    Length = std::min<uint32_t>(Length, kTransferBufferSize);
    // The pointer check and memmove allow Data to already be the transfer buffer; byte 1 = 10h
    // sets the page-format bit.
    if (Length && Data != TransferBuffer()) std::memmove(TransferBuffer(), Data, Length);
    const uint8_t cdb[10] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(Length), 0};
    return Send(cdb, 10, kDataOut, TransferBuffer(), Length, 10000) == aspi::SS_COMP;
}

bool TSCSIDevice::ModeSense10(uint8_t PageCode, void* Buffer, uint32_t ClearLen, uint32_t Length,
                              bool DefaultValues) {
    Length = std::min<uint32_t>(Length, kTransferBufferSize);
    std::memset(Buffer, 0, ClearLen + 1);
    // Adding 80h sets the page-control field to default values; for example, page 2Ah becomes AAh.
    uint8_t cdb[10] = {0x5A, 0, static_cast<uint8_t>(DefaultValues ? PageCode + 0x80 : PageCode)};
    PutBE16(cdb + 7, static_cast<uint16_t>(Length));
    if (Send(cdb, 10, kDataIn, TransferBuffer(), Length, 20000) != aspi::SS_COMP) return false;
    // Bytes the drive did not move are left cleared, not taken from an earlier answer.
    std::memmove(Buffer, TransferBuffer(), std::min(LastTransferred, Length));
    return true;
}

bool TSCSIDevice::CloseTrackSession(bool CloseTrack, bool Immed, bool Special) {
    // 05h when Special, otherwise 01h to close a track or 02h to close a session; byte 5 is FFh
    // only for a track close.
    uint8_t function = Special ? 0x05 : CloseTrack ? 0x01 : 0x02;
    const uint8_t cdb[10] = {0x5B, static_cast<uint8_t>(Immed ? 0x01 : 0x00),     function, 0,
                             0,    static_cast<uint8_t>(CloseTrack ? 0xFF : 0x00)};
    return Send(cdb, 10, kNoData, nullptr, 0, 180000) == aspi::SS_COMP;
}

// Same block, but with the function and bytes 3-5 exactly as the caller gives them.
bool TSCSIDevice::CloseTrackSessionRaw(bool Immed, uint8_t Function, uint8_t B3, uint8_t B4,
                                       uint8_t B5) {
    const uint8_t cdb[10] = {0x5B, static_cast<uint8_t>(Immed ? 0x01 : 0x00), Function, B3, B4, B5};
    return Send(cdb, 10, kNoData, nullptr, 0, 180000) == aspi::SS_COMP;
}

bool TSCSIDevice::ReadBufferCapacity(uint32_t& BufferLength, uint32_t& BlankLength) {
    const uint8_t cdb[10] = {0x5C, 0, 0, 0, 0, 0, 0, 0, 0x20, 0};
    std::memset(gReplyBuffer, 0, sizeof(gReplyBuffer));
    // At least 12 bytes must arrive, because the buffer length sits at offset 4 and the blank
    // length at offset 8.
    if (Send(cdb, 10, kDataIn, gReplyBuffer, 32, 10000) != aspi::SS_COMP || LastTransferred < 12) {
        // Only the free size is zeroed; DeviceBufferSize keeps its last value.
        DeviceFreeBufferSize = 0;
        return false;
    }
    BufferLength = GetBE32(gReplyBuffer + 4);
    BlankLength = GetBE32(gReplyBuffer + 8);
    DeviceBufferSize = BufferLength;
    // A blank length of FFFFFFFFh counts as the whole buffer free: a buffer of 2097152 gives
    // 2097152, while a blank length of 1048576 gives 1048576.
    DeviceFreeBufferSize = BlankLength == 0xFFFFFFFFu ? BufferLength : BlankLength;
    return true;
}

bool TSCSIDevice::SendCueSheet(const void* Data, uint32_t Length) {
    uint8_t cdb[10] = {0x5D};
    PutBE16(cdb + 7, static_cast<uint16_t>(Length));
    return Send(cdb, 10, kDataOut, Data, Length, 30000) == aspi::SS_COMP;
}

bool TSCSIDevice::SetStreaming(const void* Data, uint16_t Length) {
    uint8_t cdb[12] = {0xB6};
    PutBE16(cdb + 9, Length);
    return Send(cdb, 12, kDataOut, Data, Length, 10000) == aspi::SS_COMP;
}

bool TSCSIDevice::SetCdSpeed(uint16_t ReadKBs, uint16_t WriteKBs) {
    uint8_t cdb[12] = {0xBB};
    // A zero speed is sent as FFFFh, which MMC takes as the drive's highest speed.
    PutBE16(cdb + 2, ReadKBs ? ReadKBs : 0xFFFF);
    PutBE16(cdb + 4, WriteKBs ? WriteKBs : 0xFFFF);
    return Send(cdb, 12, kNoData, nullptr, 0, 10000) == aspi::SS_COMP;
}

bool TSCSIDevice::SendDvdStructure(uint8_t Format, const void* Data, uint16_t Length) {
    uint8_t cdb[12] = {0xBF};
    cdb[7] = Format;
    PutBE16(cdb + 8, Length);
    return Send(cdb, 12, kDataOut, Data, Length, 10000) == aspi::SS_COMP;
}

bool TSCSIDevice::SendDvdTimestamp(TDateTime DateTime) {
    // The leading data length 0014h (20) is the 22 bytes less the 2-byte length field itself.
    alignas(8) uint8_t list[22] = {0x00, 0x14};
    DateParts p = DecodeDateTime(DateTime);
    std::string stamp = fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", p.year, p.month, p.day,
                                    p.hour, p.minute, p.second);
    // Fourteen digits (year, month, day, hour, minute, second) start at offset 8; longer text is
    // cut to 14 bytes.
    std::memcpy(list + 8, stamp.data(), std::min<size_t>(stamp.size(), 14));
    return SendDvdStructure(0x0F, list, sizeof(list));
}

}  // namespace vorlane
