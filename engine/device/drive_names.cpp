/*
 * Turns drive names into device-list text: control characters become blanks and the outer blanks
 * are removed, and captions also merge runs of blanks.
 */
#include "device/drive_names.h"

#include "platform/text.h"

namespace vorlane {

namespace {

// Control characters (C0 and DEL) as blanks.
std::string Blanked(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return s;
}

}  // namespace

std::string DeviceListName(const std::string& name) {
    // The name is cut to kMaxDriveNameBytes before blanking and trimming; a name made only of
    // blanks becomes empty.
    std::string s = Blanked(Utf8CutBytes(name, kMaxDriveNameBytes));
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string DriveCaption(const std::string& line) {
    const size_t comma = line.find(',');
    const std::string text = Blanked(comma == std::string::npos ? line : line.substr(comma + 1));
    std::string out;
    for (char c : text)
        if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return PrintableText(out);
}

}  // namespace vorlane
