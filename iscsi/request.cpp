/*
 * Turns a caller's command record into a Request and later writes the result back into it.
 * MakeRequest checks the record, copies the CDB and any data-out bytes, and duplicates the
 * notification eventfd, so the Request can keep running after the record is withdrawn. Finish
 * copies data-in and sense into the record only while it is still attached, writes the status byte
 * last, then signals and closes the duplicate and deletes the Request. EncodeFixedSense builds the
 * 18 sense bytes that Finish uses.
 */
#include "iscsi/request.h"

#include <fcntl.h>
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/aspi_plugin_support.h"

namespace vorlane::iscsi {

using aspi::IsEventFd;
using aspi::SetStatus;

Request* MakeRequest(aspi::CommandBlock* b) {
    bool in = b->Header.Flags & aspi::SRB_DIR_IN;
    bool out = b->Header.Flags & aspi::SRB_DIR_OUT;
    // These records are rejected: an empty or oversized CDB, both directions set at once, or a
    // nonzero length with no buffer. A zero length with a null pointer passes.
    if (b->CDBLen == 0 || b->CDBLen > sizeof b->CDB || (in && out) ||
        (b->BufLen && !b->BufPointer)) {
        SetStatus(&b->Header.Status, aspi::SS_INVALID_SRB);
        return nullptr;
    }
    auto* r = new Request;
    r->block = b;
    std::memcpy(r->cdb, b->CDB, b->CDBLen);
    r->cdbLen = b->CDBLen;
    // A direction flag with BufLen 0 counts as no transfer, so length stays 0 and Finish reports
    // no residual.
    r->dataIn = in && b->BufLen > 0;
    r->dataOut = out && b->BufLen > 0;
    r->length = (r->dataIn || r->dataOut) ? b->BufLen : 0;
    if (r->dataOut) {
        // BufPointer is an integer field. The data-out bytes are copied now because the target may
        // ask for them after the caller has withdrawn the record.
        const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(b->BufPointer));
        r->out.assign(p, p + b->BufLen);
    }
    // A duplicate keeps the signal on the same eventfd even if the caller has
    // closed its descriptor (and the number was reused) by the time we end.
    if ((b->Header.Flags & aspi::SRB_EVENT_NOTIFY) && b->PostProc && b->PostProc <= INT32_MAX &&
        IsEventFd(static_cast<int>(b->PostProc)))
        r->event = ::fcntl(static_cast<int>(b->PostProc), F_DUPFD_CLOEXEC, 0);
    SetStatus(&b->Header.Status, aspi::SS_PENDING);
    return r;
}

void EncodeFixedSense(const scsi_sense& sense, uint8_t out[18]) {
    std::memset(out, 0, 18);
    out[0] = 0x70;
    out[2] = static_cast<uint8_t>(sense.key & 0x0F);
    // The additional sense length is 10, so bytes 8 to 17 follow, 18 bytes in all.
    out[7] = 10;
    // The high byte of ascq goes to byte 12 and the low byte to byte 13, e.g. 0x2400 gives 0x24
    // and 0x00.
    out[12] = static_cast<uint8_t>((sense.ascq >> 8) & 0xFF);
    out[13] = static_cast<uint8_t>(sense.ascq & 0xFF);
    if (sense.sense_specific) {
        // Bit 7 marks these bytes valid. Bit 6 is set when the fault is in the CDB. Bit 3 says the
        // low three bits point at a bit.
        out[15] =
            static_cast<uint8_t>(0x80 | (sense.ill_param_in_cdb ? 0x40 : 0) |
                                 (sense.bit_pointer_valid ? 0x08 | (sense.bit_pointer & 7) : 0));
        out[16] = static_cast<uint8_t>(sense.field_pointer >> 8);
        out[17] = static_cast<uint8_t>(sense.field_pointer);
    }
}

void Finish(Request* r, const Outcome& o) {
    if (std::getenv("VORLANE_ISCSI_TRACE"))
        std::fprintf(stderr, "iscsi: %02X -> %02X ha %02X ts %02X block %p\n", r->cdb[0], o.status,
                     o.haStat, o.targStat, (void*)r->block);
    if (aspi::CommandBlock* b = r->block) {
        b->HaStat = o.haStat;
        b->TargStat = o.targStat;
        // Data-out counts as fully moved. Data-in counts only what was copied, capped at the
        // caller's buffer: 100 bytes received into 64 copies 64 and leaves residual 0, while 40
        // received leaves 24.
        size_t moved = r->dataOut ? r->length : 0;
        if (o.data && o.dataLen && r->dataIn) {
            auto* p = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(b->BufPointer));
            moved = std::min<size_t>(o.dataLen, r->length);
            std::memcpy(p, o.data, moved);
        }
        if (b->Header.Flags & aspi::SRB_ENABLE_RESIDUAL_COUNT)
            b->BufLen = static_cast<uint32_t>(r->length - moved);
        // Sense is written for a check condition and for any transport fault. The copy is clipped
        // to SenseLen and to both buffers.
        if (o.sense || o.haStat) {
            uint8_t sense[18];
            if (o.sense) {
                EncodeFixedSense(*o.sense, sense);
            } else {
                // A transport fault: ABORTED COMMAND, LOGICAL UNIT COMMUNICATION
                // FAILURE. Callers that retry a failure without sense (a full
                // buffer) see at once that this one will not pass.
                std::memset(sense, 0, sizeof sense);
                sense[0] = 0x70;
                sense[2] = 0x0B;
                sense[7] = 10;
                sense[12] = 0x08;
            }
            std::memset(b->SenseArea, 0, sizeof b->SenseArea);
            std::memcpy(b->SenseArea, sense,
                        std::min<size_t>({b->SenseLen, sizeof sense, sizeof b->SenseArea}));
        }
        SetStatus(&b->Header.Status, o.status);  // the caller may release the record from here on
        // The signal comes after the status, so a waiter woken by it reads the final status.
        if (r->event >= 0) eventfd_write(r->event, 1);
    }
    // The duplicate belongs to the Request, so it is closed even when the record was withdrawn.
    if (r->event >= 0) ::close(r->event);
    delete r;
}

}  // namespace vorlane::iscsi
