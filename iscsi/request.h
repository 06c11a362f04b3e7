// One command-2 request as the plug-in carries it: the caller's record, our
// own copies of everything the target may still need after the caller has
// withdrawn it, and the way to tell the caller that it ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/aspi_records.h"

struct scsi_task;
struct scsi_sense;

namespace vorlane::iscsi {

// Host adapter states reported for transport faults (request status 04h).
inline constexpr uint8_t kHaSelectionTimeout = 0x11;   // the target could not be reached
inline constexpr uint8_t kHaUnexpectedBusFree = 0x13;  // the connection dropped mid-command

struct Request {
    aspi::CommandBlock* block = nullptr;  // null once the caller withdrew the request
    int event = -1;                       // our duplicate of the caller's eventfd, -1 when none
    uint8_t cdb[16] = {};
    int cdbLen = 0;
    bool dataIn = false;
    bool dataOut = false;
    uint32_t length = 0;
    std::vector<uint8_t> out;  // data-out copy: the target may ask for it after a withdrawal
    scsi_task* task = nullptr;
    void* owner = nullptr;  // the unit that runs it
};

struct Outcome {
    uint8_t status = aspi::SS_COMP;
    uint8_t haStat = 0;
    uint8_t targStat = 0;
    const scsi_sense* sense = nullptr;  // check condition only
    const uint8_t* data = nullptr;      // data-in received
    size_t dataLen = 0;
};

// Takes the caller's record: copies what must outlive it. Null (and status
// 0xE0 written) when the record is malformed.
Request* MakeRequest(aspi::CommandBlock* block);

// Writes the outcome into the record when it is still attached (the status
// byte last), signals the caller's event and frees the request.
void Finish(Request* r, const Outcome& o);

// Fixed-format sense bytes (18) from the target's decoded sense.
void EncodeFixedSense(const scsi_sense& sense, uint8_t out[18]);

}  // namespace vorlane::iscsi
