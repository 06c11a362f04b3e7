// Checking a boot image before it goes into the El Torito boot catalogue.
#pragma once

#include <cstdint>
#include <string>

namespace vorlane {

// The boot catalogue counts the sectors to load in a 16-bit field of 512-byte
// virtual sectors: a larger image cannot be described.
inline constexpr int64_t kMaxBootImageBytes = int64_t{65535} * 512;

// Empty when Path can serve as the boot image (a regular, non-empty file of at
// most kMaxBootImageBytes); otherwise the message for the user.
std::string CheckBootImageFile(const std::string& Path);

}  // namespace vorlane
