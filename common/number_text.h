#pragma once
// Number texts that never depend on the process's C locale (the console runs under the user's):
// std::to_chars and std::from_chars, with the regional separators applied explicitly.
#include <optional>
#include <string>
#include <string_view>

#include "common/regional_format.h"

namespace kavix {

// Up to 15 significant digits, as printf's "%.15g" writes them in the C locale: 2.5 -> "2.5",
// 1e20 -> "1e+20".
std::string doubleText(double value);

// The whole text (surrounding blanks and a leading "+" allowed) as a double in the C locale's
// syntax, "2.5" or "1e-3"; nullopt for anything else, "2,5" included.
std::optional<double> parseDouble(std::string_view text);

// Fixed notation with `decimals` digits after the separator and grouped thousands, in the given
// conventions: (12345.678, 2) -> "12,345.68" in English, "12.345,68" in German. Not finite: "".
std::string fixedText(double value, int decimals, const RegionalFormat& format);

}  // namespace kavix
