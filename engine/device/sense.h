// Texts of request status, host adapter status, target status, sense keys and
// additional sense codes (English capitals, as drives' documentation words them).
#pragma once

#include <cstdint>
#include <string>

namespace vorlane {

// Text of the three status bytes of a request; Busy is set for a busy target.
std::string StatusText(uint8_t Status, uint8_t HaStat, uint8_t TargStat, bool& Busy);
// Text of a sense key (byte 2 of fixed-format sense data, with its flag bits).
std::string SenseKeyText(uint8_t SenseByte2);
// Text of an additional sense code and qualifier; empty when the pair is unknown.
std::string AdditionalSenseText(uint8_t Asc, uint8_t Ascq);
int AdditionalSensePairCount();

}  // namespace vorlane
