// Checks of option values beyond their type: volume identifiers, write speeds.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace vorlane::cli {

// Identifier texts (-V, --publisher, ...) go into the volume descriptors:
// refuses text that is not UTF-8 or holds control characters.
CLI::Validator IdentifierText();

// Warns on stderr when the text is longer than the field holds (in
// characters, as the descriptors count them) and will be cut.
void WarnIfCut(const std::string& option, const std::string& text, size_t fieldChars);

// A write speed: "max", or a positive multiple ("16", "16x", "2.4X") whose
// kB/s fit the drive's 16-bit speed field.
CLI::Validator WriteSpeedText();

// "16", "16x", "2.4X" -> kB/s for the disc type; 0 (the maximum) for empty or
// "max". False for a text WriteSpeedText refuses.
bool SpeedFromText(const std::string& text, uint8_t discType, uint16_t& kbs);

}  // namespace vorlane::cli
