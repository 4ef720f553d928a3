/*
 * Converts doubles to and from text. doubleText and parseDouble use the C notation, while
 * fixedText first writes plain fixed digits and then inserts the separators of the given format.
 */
#include "common/number_text.h"

#include <charconv>
#include <cmath>

namespace kavix {

std::string doubleText(double value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
}

std::optional<double> parseDouble(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // from_chars takes no leading plus, so it is removed here; "+-1" keeps its plus and is
    // refused.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
    double out = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return out;
}

std::string fixedText(double value, int decimals, const RegionalFormat& format) {
    if (!std::isfinite(value)) return {};
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string out;
    if (!text.empty() && text.front() == '-') {
        // The sign is set aside before grouping, or -123 would become "-,123".
        out = "-";
        text.remove_prefix(1);
    }
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A separator goes where a multiple of three digits remains: in 12345 at i = 2, giving
        // 12,345.
        if (i > 0 && (whole.size() - i) % 3 == 0) out += format.thousandsSeparator;
        out += whole[i];
    }
    if (point != std::string_view::npos) {
        out += format.decimalSeparator;
        out += text.substr(point + 1);
    }
    return out;
}

}  // namespace kavix
