#include "vdrive/sense.h"

#include <cstring>

namespace vorlane::vdrive {

void EncodeFixedSense(const Sense& sense, uint8_t* out) {
    std::memset(out, 0, kFixedSenseLength);
    out[0] = 0x70;  // current error, fixed format
    out[2] = sense.key & 0x0F;
    out[7] = kFixedSenseLength - 8;  // additional sense length
    out[12] = sense.asc;
    out[13] = sense.ascq;
    if (sense.hasProgress) {
        out[15] = 0x80;  // SKSV: progress indication
        out[16] = static_cast<uint8_t>(sense.progress >> 8);
        out[17] = static_cast<uint8_t>(sense.progress);
    }
}

}  // namespace vorlane::vdrive
