#include "common/text.h"

namespace kavix {
namespace {

bool isBlank(char c, Blanks blanks) {
    if (blanks == Blanks::kControlToo) return static_cast<unsigned char>(c) <= 0x20;
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::string trimmed(std::string_view s, Blanks blanks) {
    while (!s.empty() && isBlank(s.front(), blanks)) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back(), blanks)) s.remove_suffix(1);
    return std::string(s);
}

std::string upperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace kavix
