/*
 * Builds CLI11 validators for identifier texts and write speeds, warns when an identifier will be
 * cut to its field, and turns a speed text into kB/s. SpeedMultiple is the one parser behind both
 * speed functions, so any text WriteSpeedText accepts also converts in SpeedFromText.
 */
#include "option_checks.h"

#include <fmt/format.h>

#include <cmath>

#include "platform/text.h"
#include "project_builder.h"

namespace vorlane::cli {

namespace {

// kB/s of one "X" on CD media, and the largest multiple whose kB/s fit 16 bits.
constexpr double kCdKbs = 177, kDvdKbs = 1385;
// 65535 / 177 is about 370.25, so multiples up to 370.25 pass; the refusal message shows the
// floor, 370.
constexpr double kMaxMultiple = 65535 / kCdKbs;

// The multiple of a speed text; 0 for "max" or empty, -1 when not a speed.
double SpeedMultiple(const std::string& text) {
    if (text.empty() || text == "max") return 0;
    try {
        size_t used = 0;
        // std::stod throws when the text starts with no number or is out of range, and the catch
        // turns both into -1; "nan" parses but fails isfinite.
        const double v = std::stod(text, &used);
        const std::string rest = text.substr(used);
        // Zero is refused rather than read as max. At most one trailing x or X is allowed: "2.4X"
        // gives 2.4, while "16xx" gives -1.
        if (!std::isfinite(v) || v <= 0 || v > kMaxMultiple ||
            !(rest.empty() || rest == "x" || rest == "X"))
            return -1;
        return v;
    } catch (...) {
        return -1;
    }
}

}  // namespace

CLI::Validator IdentifierText() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (!IsValidUtf8(text)) return "текст не в кодировке UTF-8";
            if (HasControlCharacter(text))
                return "текст содержит управляющие символы: " + PrintableText(text);
            return {};
        },
        "TEXT");
}

void WarnIfCut(const std::string& option, const std::string& text, size_t fieldChars) {
    // text.size() bytes is at least the character count, so whole is only trimmed. If only blanks
    // lie past the field, as in "ABC  " with 3 characters, both strings are equal and no warning
    // is printed.
    const std::string whole = FirstCharsTrimmed(text, text.size());
    const std::string kept = FirstCharsTrimmed(text, fieldChars);
    if (kept != whole)
        fmt::print(stderr, "Внимание: текст {} длиннее {} символов и будет сокращен до \"{}\"\n",
                   option, fieldChars, PrintableText(kept));
}

CLI::Validator WriteSpeedText() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (SpeedMultiple(text) >= 0) return {};
            return fmt::format(
                "неверная скорость записи \"{}\" (число больше 0 и не больше {:.0f}, "
                "например 16 или 16X, или max)",
                PrintableText(text), std::floor(kMaxMultiple));
        },
        "SPEED");
}

bool SpeedFromText(const std::string& text, uint8_t discType, uint16_t& kbs) {
    kbs = 0;
    const double v = SpeedMultiple(text);
    if (v < 0) return false;
    kbs =
        static_cast<uint16_t>(std::min(65535.0, std::round(v * (discType < 4 ? kCdKbs : kDvdKbs))));
    return true;
}

}  // namespace vorlane::cli
