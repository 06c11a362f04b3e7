// What kind of medium is in the drive and how it is filled; the write
// parameters page.
#include <cstring>

#include "device/answers.h"
#include "device/byte_order.h"
#include "platform/thread.h"
#include "recording/burner.h"
#include "recording/track_extent.h"

namespace vorlane {

// Indexed by the dt disc type values; TestWriteRefused keeps its index below 15.
const char* const DiscTypeNames[15] = {"UNKNOWN", "CD-ROM",  "CD-R",     "CD-RW",  "DVD-ROM",
                                       "DVD-R",   "DVD-RAM", "DVD-RW",   "DVD-RW", "DVD-RW",
                                       "DVD+RW",  "DVD+R",   "DDCD-ROM", "DDCD-R", "DDCD-RW"};

namespace {

// Maps the current profile from GET CONFIGURATION to a disc type. Profiles without an entry, such
// as removable disk or MO, give dtUnknown.
uint8_t TypeOfProfile(uint16_t profile) {
    switch (profile) {
        case 0x08:
            return dtCdRom;
        case 0x09:
            return dtCdR;
        case 0x0A:
            return dtCdRw;
        case 0x10:
            return dtDvdRom;
        case 0x11:
            return dtDvdR;
        case 0x12:
            return dtDvdRam;
        case 0x13:
            return dtDvdRwRestricted;
        case 0x14:
            return dtDvdRwSequential;
        case 0x1A:
            return dtDvdPlusRw;
        case 0x1B:
            return dtDvdPlusR;
        case 0x20:
            return dtDdCdRom;
        case 0x21:
            return dtDdCdR;
        case 0x22:
            return dtDdCdRw;
        default:
            return dtUnknown;
    }
}

// The TrackInfo fields are taken in host order as stored, with no byte swap.
uint32_t Host32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Compared with track fields. A next writable address of kNone falls back to the track size, and a
// track size of kNone means the drive gave no figure.
constexpr uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

uint32_t TOmbraBurner::TrackStartAddress() const {
    return Host32(TrackInfo + 8);
}
uint32_t TOmbraBurner::TrackNextWritable() const {
    return Host32(TrackInfo + 12);
}
uint32_t TOmbraBurner::TrackFreeBlocks() const {
    return Host32(TrackInfo + 16);
}
uint32_t TOmbraBurner::TrackSize() const {
    return Host32(TrackInfo + 24);
}
uint32_t TOmbraBurner::TrackLastRecorded() const {
    return Host32(TrackInfo + 28);
}

uint16_t TOmbraBurner::ReadyWaitDiscType() const {
    return Active().CurrentDiscType;
}

// A drive answers UNIT ATTENTION once after a reset or a disc change, and
// "becoming ready" while it spins up: neither says anything about the disc,
// so the query is asked again (a few times, or for up to ten seconds).
bool TOmbraBurner::Steady(const std::function<bool()>& query) {
    // Unit attention is asked again at once, up to four times. Becoming ready is asked again every
    // 250 ms, for up to 10 s (40 retries). Any other sense, or a sense that cannot be parsed,
    // fails at once.
    int attentions = 0;
    for (int waited = 0;;) {
        if (query()) return true;
        const auto sense = answers::ParseSense(LastSense, sizeof LastSense);
        if (!sense) return false;
        if (answers::IsUnitAttention(*sense) && ++attentions <= 4) continue;
        if (!answers::IsBecomingReady(*sense) || waited >= 10000) return false;
        SleepMs(250);
        waited += 250;
    }
}

bool TOmbraBurner::SteadyDiscInformation() {
    return Steady([this] { return RefreshDiscInformation(); });
}

bool TOmbraBurner::SteadyTrackInformation(uint32_t track) {
    return Steady([this, track] { return ReadTrackInformation(track); });
}

std::optional<answers::Atip> TOmbraBurner::ReadAtip() {
    // Cleared first, so no bytes from an earlier reply stay behind.
    std::memset(AtipReply, 0, sizeof AtipReply);
    if (!Steady([this] { return ReadTocPmaAtip(4, AtipReply, sizeof AtipReply, 0, true, 0); }))
        return std::nullopt;
    return answers::ParseAtip(AtipReply, LastTransferred);
}

// Tries the current profile first, then the ATIP's recordable and rewritable bits, then the
// erasable bit from disc information. Last of all, a drive that is merely ready counts as CD-ROM.
uint8_t TOmbraBurner::GetDiscType() {
    uint8_t result = dtUnknown;
    uint8_t cfg[114] = {};
    if (Steady([&] { return GetConfiguration(2, 0, cfg, sizeof cfg); }))
        if (auto profile = answers::ParseCurrentProfile(cfg, LastTransferred))
            result = TypeOfProfile(*profile);
    if (result == dtUnknown)
        if (const auto atip = ReadAtip())
            result = !atip->recordable ? dtCdRom : atip->rewritable ? dtCdRw : dtCdR;
    bool info = SteadyDiscInformation();
    if (result == dtUnknown && info) result = DiscInfoAnswer.erasable ? dtCdRw : dtCdR;
    if (result == dtUnknown && TestUnitReady(5000)) result = dtCdRom;
    return result;
}

// Returns -1 when disc information cannot be read. Status 2 (complete) is the value GetFreeSectors
// and GetDiscCapacity treat as closed.
int TOmbraBurner::GetDiscStatus() {
    if (!SteadyDiscInformation()) return -1;
    return DiscInfoAnswer.discStatus;
}

int TOmbraBurner::GetSessionCount() {
    if (!SteadyDiscInformation()) return -1;
    const answers::DiscInfo& di = DiscInfoAnswer;
    if (di.discStatus == 0) {
        // An empty disc holds no volume: one that does was misreported.
        alignas(8) uint8_t sector[2048] = {};
        if (Read10(16, 1, sector, sizeof sector) && std::memcmp(sector + 1, "CD001", 5) == 0) {
            LastError = "DISC INFORMATION CONTRADICTS THE RECORDED VOLUME";
            return -1;
        }
        return 0;
    }
    int n = di.sessions;
    // An empty last session is not counted: 3 sessions with the last one empty gives 2.
    if (di.lastSessionState == 0 && n > 0) --n;
    if (n > 254) {
        // Track numbers are one byte: no disc this program writes holds more.
        LastError = "DISC INFORMATION REPORTS AN IMPOSSIBLE SESSION COUNT";
        return -1;
    }
    return n;
}

int TOmbraBurner::GetSessionsToContinue() {
    const int n = GetSessionCount();
    // Failures and empty discs pass through unchanged; only overwritable media are checked against
    // the volume itself.
    if (n <= 0 || !IsOverwritableType(GetDiscType())) return n;
    // Overwritable media report one session, blank or not: a volume there
    // starts with its descriptor at sector 16.
    alignas(8) uint8_t sector[2048] = {};
    if (!Read10(16, 1, sector, sizeof sector)) return -1;
    return std::memcmp(sector + 1, "CD001", 5) == 0 ? n : 0;
}

bool TOmbraBurner::IsDiscErasable() {
    // Without disc information, erasability falls back to whether the detected type is
    // overwritable, and that type is stored as the current one.
    if (SteadyDiscInformation()) return DiscInfoAnswer.erasable;
    Active().CurrentDiscType = GetDiscType();
    return IsOverwritableType(Active().CurrentDiscType);
}

uint32_t TOmbraBurner::ReadVolumeSpaceSize() {
    return VolumeSpaceSizeAt(*this, 0);
}

void TOmbraBurner::GetDiscInfo(TDisc& out) {
    // Disc is reset, so a drive that never becomes ready yields a default result with Ready left
    // unset.
    Disc = TDisc{};
    if (!TestUnitReady(5000)) {
        // One more wait and test before giving up.
        WaitUntilReady(3000, 5000);
        if (!TestUnitReady(5000)) {
            out = Disc;
            return;
        }
    }
    Disc.Ready = 1;
    uint8_t toc[114] = {};
    // A readable TOC fills the sessions, takes the ATIP lead-out as capacity and names the disc
    // CD-ROM; the profile below may replace these.
    if (Steady([&] { return ReadTocPmaAtip(0, toc, sizeof toc, 0, false, 0); }) &&
        answers::ParseToc(toc, LastTransferred)) {
        uint8_t ses[12] = {};
        if (Steady([&] { return ReadTocPmaAtip(1, ses, sizeof ses, 0, false, 0); }))
            if (const auto s = answers::ParseSessionInformation(ses, LastTransferred)) {
                Disc.FirstSession = s->firstSession;
                Disc.LastSession = s->lastSession;
            }
        const auto atip = ReadAtip();
        Disc.Capacity = atip ? atip->leadOutStart : 0;
        Disc.ProfileName = "CD-ROM";
    }
    uint8_t cfg[114] = {};
    std::optional<uint16_t> current;
    if (Steady([&] { return GetConfiguration(2, 0, cfg, sizeof cfg); }))
        current = answers::ParseCurrentProfile(cfg, LastTransferred);
    if (current) {
        uint16_t profile = *current;
        struct Name {
            uint16_t p;
            const char* n;
            bool erasable;
        };
        static const Name names[] = {{1, "Non-removable disk", false},
                                     {2, "Removable disk", false},
                                     {3, "MO Eraseable", true},
                                     {4, "MO Write Once", false},
                                     {5, "AS-MO", false},
                                     {8, "CD-ROM", false},
                                     {9, "CD-R", false},
                                     {0x0A, "CD-RW", true},
                                     {0x10, "DVD-ROM", false},
                                     {0x11, "DVD-R", false},
                                     {0x12, "DVD-RAM", false},
                                     {0x13, "DVD-RW Restricted Overwrite", true},
                                     {0x14, "DVD-RW Sequential Recording", true},
                                     {0x1A, "DVD+RW", true},
                                     {0x1B, "DVD+R", false},
                                     {0x20, "DDCD-ROM", false},
                                     {0x21, "DDCD-R", false},
                                     {0x22, "DDCD-RW", true}};
        // Shown for a profile missing from the table. Erasable is set only for erasable entries,
        // and disc information below can still clear it.
        Disc.ProfileName = "???????";
        for (const Name& n : names)
            if (n.p == profile) {
                Disc.ProfileName = n.n;
                if (n.erasable) Disc.Erasable = 1;
            }
        Disc.Profile = profile;
        // Asks for track 0xFF for types below 4 (unknown and the CD types in DiscTypeNames), and
        // for track 1 otherwise.
        uint32_t track = GetDiscType() < 4 ? 0xFF : 1;
        if (SteadyTrackInformation(track)) {
            Disc.RecordedSize = TrackNextWritable();
            // Capacity is the next writable address plus the free blocks after it.
            Disc.Capacity = TrackNextWritable() + TrackFreeBlocks();
            Disc.BlockLength = 2048;
            SteadyDiscInformation();
        } else if (ReadFormatCapacities(Disc.RecordedSize, Disc.BlockLength)) {
            // Without track information, formatted capacity supplied the recorded size, and
            // capacity is raised to at least that size.
            if (Disc.RecordedSize > Disc.Capacity) Disc.Capacity = Disc.RecordedSize;
        } else {
            // A reader answers neither: its recorded data ends where it can read.
            uint32_t last = 0;
            if (ReadCapacity(last, Disc.BlockLength)) Disc.RecordedSize = last + 1;
        }
    }
    if (SteadyDiscInformation()) {
        const answers::DiscInfo& di = DiscInfoAnswer;
        Disc.DiscStatus = di.discStatus;
        Disc.LastSessionState = di.lastSessionState;
        Disc.Erasable = di.erasable ? 1 : 0;
    } else {
        // Without disc information, the size comes from READ CAPACITY, and a readable track 0
        // labels the disc CD-ROM.
        ReadCapacity(Disc.RecordedSize, Disc.BlockLength);
        if (SteadyTrackInformation(0)) Disc.ProfileName = "CD-ROM";
    }
    // Capacity never ends below the recorded size.
    if (Disc.RecordedSize > Disc.Capacity) Disc.Capacity = Disc.RecordedSize;
    out = Disc;
}

// The write parameters page of the medium in the drive, with the disc left
// open, as the capacity queries send it before they read track information.
void TOmbraBurner::SendCurrentWriteParameters(uint8_t discType) {
    // FinalizeDisc is forced on while the page is sent, which makes the CD case pick byte 3 = 04h;
    // the caller's setting is restored afterwards.
    bool finalize = FinalizeDisc;
    FinalizeDisc = true;
    SetWriteParameters(false, UnderrunProtection, discType);
    FinalizeDisc = finalize;
}

uint32_t TOmbraBurner::GetNextWritableAddress() {
    uint8_t t = GetDiscType();
    SendCurrentWriteParameters(t);
    SteadyDiscInformation();
    uint8_t lastTrack = static_cast<uint8_t>(DiscInfoAnswer.lastTrackLastSession);
    // On CD the track after the last session is asked for: its next writable address, or its size
    // when the drive gives kNone. A zero for any session past the first falls through to READ
    // CAPACITY.
    if (IsCdType(t)) {
        const int sessions = GetSessionCount();
        if (sessions < 0) return 0;  // the disc's state is unknown: no address
        const int n = sessions + 1;
        if (SteadyTrackInformation(static_cast<uint32_t>(n))) {
            uint32_t r = TrackNextWritable() == kNone ? TrackSize() : TrackNextWritable();
            if (n == 1 || r != 0) return r;
        }
        uint32_t last, len;
        if (ReadCapacity(last, len)) {
            if (last <= 0x7F000000u) return last;
            uint32_t blocks;
            return ReadFormatCapacities(blocks, len) ? blocks : 0;
        }
        if (SteadyTrackInformation(static_cast<uint32_t>(n))) return TrackFreeBlocks();
        return 0;
    }
    // Other media use the last track of the last session from disc information.
    if (!SteadyTrackInformation(lastTrack) || TrackSize() == kNone) return 0;
    uint32_t blocks, len;
    switch (t) {
        case dtDvdRwRestricted:
        case dtDvdRwSequential: {
            uint32_t size = TrackSize(), freeBlocks = TrackFreeBlocks(), nwa = TrackNextWritable();
            // When formatted capacity answers, a DVD-RW track whose size equals its free blocks
            // gives 0; any other track gives its size.
            if (ReadFormatCapacities(blocks, len)) return size == freeBlocks ? 0 : size;
            return nwa;
        }
        case dtDvdRam:
        case dtDvdPlusRw:
            return ReadVolumeSpaceSize();
        default:
            return TrackNextWritable();
    }
}

uint32_t TOmbraBurner::GetFreeSectors() {
    uint8_t t = GetDiscType();
    SendCurrentWriteParameters(t);
    SteadyDiscInformation();
    uint8_t lastTrack = static_cast<uint8_t>(DiscInfoAnswer.lastTrackLastSession);
    if (IsCdType(t)) {
        SendCurrentWriteParameters(t);
        // A complete disc (status 2) has no free sectors.
        if (GetDiscStatus() == 2) return 0;
        SteadyDiscInformation();
        lastTrack = static_cast<uint8_t>(DiscInfoAnswer.lastTrackLastSession);
        // Track information is asked for twice before giving up.
        if (!SteadyTrackInformation(lastTrack) && !SteadyTrackInformation(lastTrack)) return 0;
        // The larger of the free blocks and the track size.
        return std::max(TrackFreeBlocks(), TrackSize());
    }
    if (!SteadyTrackInformation(lastTrack)) return 0;
    uint32_t size = TrackSize(), freeBlocks = TrackFreeBlocks();
    // A track size of kNone gives 0. A track with nothing recorded offers its whole size;
    // otherwise the result is its free blocks.
    auto general = [&]() -> uint32_t {
        if (size == kNone) return 0;
        if (TrackLastRecorded() == 0) return size;
        return freeBlocks;
    };
    uint32_t blocks, len;
    switch (t) {
        case dtDvdRwRestricted:
            // A nonzero next writable address returns the free blocks directly. Otherwise the
            // result is the formatted capacity less the track size, unless the size equals the
            // free blocks.
            if (TrackNextWritable() != 0) return freeBlocks;
            if (ReadFormatCapacities(blocks, len))
                return freeBlocks == size ? freeBlocks : blocks - size;
            return general();
        case dtDvdRam:
        case dtDvdPlusRw: {
            uint32_t used = ReadVolumeSpaceSize();
            // Free space is what lies beyond the recorded volume, never below 0.
            return size > used ? size - used : 0;
        }
        default:
            return general();
    }
}

uint32_t TOmbraBurner::GetDiscCapacity() {
    uint8_t t = GetDiscType();
    // A pressed or closed disc holds what is recorded on it and nothing more.
    const bool pressed = t == dtCdRom || t == dtDvdRom || t == dtDdCdRom;
    // Pressed discs, and closed discs that cannot be overwritten, hold what READ CAPACITY reports:
    // a last block of 359,999 gives 360,000. A closed disc whose capacity read fails goes on to
    // the queries below.
    if (pressed || (!IsOverwritableType(t) && GetDiscStatus() == 2)) {
        uint32_t last = 0, length = 0;
        if (ReadCapacity(last, length)) return last + 1;
        if (pressed) return 0;
    }
    SendCurrentWriteParameters(t);
    SteadyDiscInformation();
    uint8_t lastTrack = static_cast<uint8_t>(DiscInfoAnswer.lastTrackLastSession);
    uint32_t blocks, len;
    if (IsCdType(t)) {
        int s = GetSessionCount();
        uint32_t result = 0;
        if (const auto atip = ReadAtip()) {
            result = atip->leadOutStart;
            uint32_t last;
            // A lead-out start below 20000 is replaced by a larger last block from READ CAPACITY.
            if (result < 20000 && ReadCapacity(last, len) && last > result) result = last;
        } else if (ReadFormatCapacities(result, len)) {
            // For this answer the capacity comes from track information instead: the start address
            // plus the free blocks of the track after the last session, or else of the last
            // session's track.
            if (result == 0xFFFD0001u) {
                result = 0;
                if (SteadyTrackInformation(static_cast<uint32_t>(s + 1)) ||
                    SteadyTrackInformation(static_cast<uint32_t>(s)))
                    result = TrackStartAddress() + TrackFreeBlocks();
            }
        } else {
            if (SteadyTrackInformation(static_cast<uint32_t>(s)))
                return TrackStartAddress() + TrackFreeBlocks();
            if (ReadFormatCapacities(blocks, len)) return blocks;
        }
        // A kNone result becomes the next writable address.
        if (result == kNone) result = GetNextWritableAddress();
        return result;
    }
    if (!SteadyTrackInformation(lastTrack)) return 0;
    uint32_t nwa = TrackNextWritable(), freeBlocks = TrackFreeBlocks();
    // DVD-RAM, DVD+RW and restricted DVD-RW report their formatted capacity; other DVDs end at the
    // next writable address plus the free blocks.
    if ((t == dtDvdRam || t == dtDvdPlusRw || t == dtDvdRwRestricted) &&
        ReadFormatCapacities(blocks, len))
        return blocks;
    return nwa + freeBlocks;
}

// Reads the write parameters page (05h) with MODE SENSE, edits it for the medium and sends it back
// with MODE SELECT. DVD-RAM gets nothing and returns true. The page sent is also kept in
// WriteParamsPage.
bool TOmbraBurner::SetWriteParameters(bool testWrite, bool underrunProtection, uint16_t discType) {
    if (discType == dtDvdRam) return true;
    uint8_t* buf = TransferBuffer();
    if (!ModeSense10(0x05, buf, 512, 512, false)) return false;
    const auto found = answers::FindModePage(buf, LastTransferred, 0x05);
    // The offset comes from the parser. If the parser finds nothing, the first of bytes 16, 8 and
    // 7 that holds page code 05h is used, else byte 8.
    size_t at = found             ? found->offset
                : buf[16] == 0x05 ? 16
                : buf[8] == 0x05  ? 8
                : buf[7] == 0x05  ? 7
                                  : 8;
    uint8_t page[52];
    std::memcpy(page, buf + at, sizeof page);
    // A page length of 50 makes the page 52 bytes, counting its two-byte header.
    page[1] = 50;
    uint8_t b2 = 0x01, b3 = 0x04, b5 = 0;
    uint32_t packet = 0;
    switch (discType) {
        case dtDvdR:
            b2 = 0x20;
            b3 = 0xE5;
            b5 = 16;
            packet = 16;
            break;
        case dtDvdRwRestricted:
        case dtDvdRwSequential:
            b2 = 0x20;
            b3 = 0xC5;
            b5 = 16;
            break;
        case dtDvdPlusRw:
            b2 = 0x22;
            b3 = 0x04;
            b5 = 16;
            break;
        case dtDvdPlusR:
            b2 = 0x22;
            b3 = 0xC4;
            packet = 16;
            break;
        default:
            b2 = 0x01;
            b3 = (!testWrite && !FinalizeDisc) ? 0xC4 : 0x04;
            break;
    }
    // DVD-RW gets none of the underrun, test or link-size bits.
    if (discType != dtDvdRwRestricted && discType != dtDvdRwSequential) {
        if (underrunProtection && (Capabilities & 0x00040000)) b2 |= 0x40;
        if (testWrite && (Capabilities & 0x00000800)) b2 |= 0x10;
        if (LinkSizeQuirk) b2 |= 0x20;
    }
    page[2] = b2;
    page[3] = b3;
    page[4] = 8;
    page[5] = b5;
    page[6] = page[7] = page[8] = page[9] = 0;
    PutBE32(page + 10, packet);
    PutBE16(page + 14, 150);
    std::memcpy(WriteParamsPage, page, sizeof page);
    // An 8-byte mode parameter header of zeros, followed by the 52-byte page.
    uint8_t list[60] = {};
    std::memcpy(list + 8, page, sizeof page);
    return ModeSelect10(list, sizeof list);
}

}  // namespace vorlane
