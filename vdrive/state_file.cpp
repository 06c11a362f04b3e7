/*
 * Converts a DriveState to a line-based text record and back. SerializeState writes a magic and
 * version header, then one keyword line per field group, one "track" line per track and a closing
 * "end". ParseState reads keyword lines in any order on top of a default DriveState, so a missing
 * line leaves that field at its default. Parsing rejects the whole record on a wrong header, an
 * unknown keyword, an unreadable value or a missing "end", so both functions must be changed
 * together when a field is added.
 */
#include "vdrive/state_file.h"

#include <cstdio>
#include <sstream>

namespace vorlane::vdrive {
namespace {

// ParseState rejects any text whose first two tokens are not exactly this word and this number.
constexpr const char* kMagic = "vorlane-virtual-recorder";
constexpr int kVersion = 1;

// Each byte becomes two lowercase digits, high nibble first; for example, 0x3A gives "3a" and the
// bytes {0x01, 0xff} give "01ff".
std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Reads two digits per byte with %2x and needs exactly 2*n characters. On a bad pair it returns
// false, and `out` may already hold the bytes decoded before it.
bool Unhex(const std::string& s, uint8_t* out, size_t n) {
    if (s.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned v = 0;
        if (std::sscanf(s.c_str() + 2 * i, "%2x", &v) != 1) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

}  // namespace

std::string SerializeState(const DriveState& st) {
    std::ostringstream o;
    o << kMagic << ' ' << kVersion << '\n';
    o << "medium " << Traits(st.medium).name << '\n';
    o << "tray " << st.trayOpen << '\n';
    o << "prevent " << st.removalPrevented << '\n';
    o << "sessions-closed " << st.closedSessions << '\n';
    o << "complete " << st.discComplete << '\n';
    // Three values share this line. backgroundFormat is widened to int so it prints as a number
    // and not as a raw character.
    o << "formatted " << st.formattedSize << ' ' << st.growable << ' '
      << static_cast<int>(st.backgroundFormat) << '\n';
    o << "high-water " << st.highWater << '\n';
    o << "generation " << st.generation << '\n';
    o << "journal " << st.journalEpoch << '\n';
    o << "page " << Hex(st.writePage.data(), st.writePage.size()) << '\n';
    o << "speeds " << st.readSpeed << ' ' << st.writeSpeed << '\n';
    o << "speed-scale " << st.speedScale << '\n';
    o << "reader " << st.reader << '\n';
    o << "busy " << static_cast<int>(st.busy) << ' ' << st.busyStartMs << ' ' << st.busyEndMs
      << '\n';
    // An empty timestamp would write no token and shift the next read, so "-" stands in for it;
    // ParseState turns "-" back into an empty string.
    o << "timestamp " << (st.dvdTimestamp.empty() ? "-" : st.dvdTimestamp) << '\n';
    const Faults& f = st.faults;
    o << "fault-busy-writes " << f.busyWrites << ' ' << f.busyAsTargetStatus << '\n';
    o << "fault-medium-error " << f.mediumErrorLba << '\n';
    o << "fault-not-ready-until " << f.notReadyUntilMs << '\n';
    o << "fault-hang " << f.hangOpcode << '\n';
    o << "fault-no-medium " << f.noMedium << '\n';
    o << "fault-last-recorded " << f.lastRecorded << '\n';
    o << "fault-most-read-blocks " << f.mostReadBlocks << '\n';
    o << "fault-read-errors " << f.readErrorLba << ' ' << f.readErrors << '\n';
    o << "fault-stall-write " << f.stallWriteLba << ' ' << f.writeStalled << '\n';
    o << "fault-sense " << int{f.senseKind} << ' ' << f.senseCount << ' ' << f.senseOpcode << '\n';
    o << "fault-short " << f.shortOpcode << ' ' << f.shortBytes << ' ' << f.shortCount << '\n';
    o << "fault-field " << f.fieldOpcode << ' ' << f.fieldOffset << ' ' << f.fieldWidth << ' '
      << f.fieldValue << ' ' << f.fieldCount << '\n';
    o << "fault-delay " << f.delayMs << ' ' << f.heldCommands << ' ' << f.holdMs << '\n';
    // Tracks are written in vector order and ParseState appends them in the order read, so the
    // order survives a round trip. closed prints as 0 or 1.
    for (const auto& t : st.tracks)
        o << "track " << t.number << ' ' << t.session << ' ' << t.start << ' ' << t.reserved << ' '
          << t.recorded << ' ' << t.tail << ' ' << t.closed << '\n';
    o << "end\n";
    return o.str();
}

std::optional<DriveState> ParseState(const std::string& text) {
    std::istringstream in(text);
    std::string magic;
    int version = 0;
    if (!(in >> magic >> version) || magic != kMagic || version != kVersion) return std::nullopt;
    DriveState st;
    // Seeds the default page so a record with no "page" line still carries a usable write page; a
    // "page" line overwrites it.
    st.writePage = DefaultWritePage();
    std::string key;
    bool ended = false;
    while (in >> key) {
        // Scratch ints for fields stored as uint8_t, enum or bool. Reading a uint8_t straight from
        // the stream would take one character instead of a number.
        int a = 0, b = 0;
        if (key == "end") {
            ended = true;
            break;
        } else if (key == "medium") {
            std::string name;
            in >> name;
            if (name == "none") {
                st.medium = MediumKind::None;
            } else {
                auto kind = MediumByName(name);
                if (!kind) return std::nullopt;
                st.medium = *kind;
            }
        } else if (key == "tray") {
            in >> st.trayOpen;
        } else if (key == "prevent") {
            in >> st.removalPrevented;
        } else if (key == "sessions-closed") {
            in >> st.closedSessions;
        } else if (key == "complete") {
            in >> st.discComplete;
        } else if (key == "formatted") {
            in >> st.formattedSize >> st.growable >> a;
            st.backgroundFormat = static_cast<uint8_t>(a);
        } else if (key == "high-water") {
            in >> st.highWater;
        } else if (key == "generation") {
            in >> st.generation;
        } else if (key == "journal") {
            in >> st.journalEpoch;
        } else if (key == "page") {
            std::string hex;
            in >> hex;
            // The hex text must be exactly twice the page size, or the record is refused.
            if (!Unhex(hex, st.writePage.data(), st.writePage.size())) return std::nullopt;
        } else if (key == "speeds") {
            in >> st.readSpeed >> st.writeSpeed;
        } else if (key == "speed-scale") {
            in >> st.speedScale;
        } else if (key == "reader") {
            in >> st.reader;
        } else if (key == "busy") {
            in >> a >> st.busyStartMs >> st.busyEndMs;
            st.busy = static_cast<BusyKind>(a);
        } else if (key == "timestamp") {
            in >> st.dvdTimestamp;
            if (st.dvdTimestamp == "-") st.dvdTimestamp.clear();
        } else if (key == "fault-busy-writes") {
            in >> st.faults.busyWrites >> st.faults.busyAsTargetStatus;
        } else if (key == "fault-medium-error") {
            in >> st.faults.mediumErrorLba;
        } else if (key == "fault-not-ready-until") {
            in >> st.faults.notReadyUntilMs;
        } else if (key == "fault-hang") {
            in >> st.faults.hangOpcode;
        } else if (key == "fault-no-medium") {
            in >> st.faults.noMedium;
        } else if (key == "fault-last-recorded") {
            in >> st.faults.lastRecorded;
        } else if (key == "fault-most-read-blocks") {
            in >> st.faults.mostReadBlocks;
        } else if (key == "fault-read-errors") {
            in >> st.faults.readErrorLba >> st.faults.readErrors;
        } else if (key == "fault-stall-write") {
            in >> st.faults.stallWriteLba >> st.faults.writeStalled;
        } else if (key == "fault-sense") {
            in >> a >> st.faults.senseCount >> st.faults.senseOpcode;
            st.faults.senseKind = static_cast<uint8_t>(a);
        } else if (key == "fault-short") {
            in >> st.faults.shortOpcode >> st.faults.shortBytes >> st.faults.shortCount;
        } else if (key == "fault-field") {
            Faults& f = st.faults;
            in >> f.fieldOpcode >> f.fieldOffset >> f.fieldWidth >> f.fieldValue >> f.fieldCount;
            // A width above 4 makes the whole record invalid.
            if (f.fieldWidth > 4) return std::nullopt;
        } else if (key == "fault-delay") {
            in >> st.faults.delayMs >> st.faults.heldCommands >> st.faults.holdMs;
        } else if (key == "track") {
            Track t;
            in >> t.number >> t.session >> t.start >> t.reserved >> t.recorded >> t.tail >> b;
            t.closed = b != 0;
            st.tracks.push_back(t);
        } else {
            // An unrecognised keyword fails the parse instead of being skipped.
            return std::nullopt;
        }
        // Checked after every keyword, so a non-numeric or missing value in any line rejects the
        // record.
        if (!in) return std::nullopt;
    }
    // Text that ends before "end" counts as cut short and is refused; anything after "end" is
    // never read.
    if (!ended) return std::nullopt;
    return st;
}

}  // namespace vorlane::vdrive
