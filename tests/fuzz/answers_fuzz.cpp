// Fuzz target: the parsers of the drive's answers. The first byte chooses the
// answer kind, the rest is what the drive moved. Every parsed value must lie
// within the bytes given; no parser may read past them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/answers.h"

namespace {

using namespace vorlane::answers;

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t kind = data[0];
    // A copy of exactly the answer's length, so that the sanitizer sees any
    // read beyond it.
    std::vector<uint8_t> answer(data + 1, data + size);
    const auto n = static_cast<uint32_t>(answer.size());
    const uint8_t* p = answer.empty() ? nullptr : answer.data();
    switch (kind % 9) {
        case 0:
            if (auto d = ParseDiscInformation(p, n)) Check(n >= 7 && d->discStatus < 4);
            break;
        case 1:
            if (auto t = ParseTrackInformation(p, n))
                Check(n >= 28 && (n >= 32 || !t->lastRecorded));
            break;
        case 2:
            if (auto t = ParseToc(p, n))
                Check(t->tracks.size() * 8 + (t->leadOut ? 8 : 0) + 4 <= n);
            break;
        case 3:
            if (auto s = ParseSessionInformation(p, n)) Check(s->firstSession <= s->lastSession);
            break;
        case 4:
            if (auto a = ParseAtip(p, n)) Check(a->leadOutStart < 256u * 4500);
            break;
        case 5:
            if (ParseCurrentProfile(p, n)) Check(n >= 8);
            break;
        case 6:
            if (n > 0)
                if (auto m = FindModePage(p, n, p[0] & 0x3F))
                    Check(m->offset + m->length <= n && m->length >= 2);
            break;
        case 7:
            if (auto list = ParseFormatCapacities(p, n))
                Check(!list->empty() && list->size() * 8 + 4 <= n);
            break;
        case 8:
            if (auto s = ParseSense(p, n)) {
                Check(s->key < 16);
                (void)IsUnitAttention(*s);
                (void)IsBecomingReady(*s);
            }
            break;
    }
    return 0;
}
