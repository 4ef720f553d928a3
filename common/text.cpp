/*
 * Trims and changes the case of a text by working on a copy or a narrowed view, so the caller's
 * bytes stay untouched.
 */
#include "common/text.h"

#include "common/ascii.h"

namespace kavix {
namespace {

bool isBlank(char c, Blanks blanks) {
    // Without the cast a UTF-8 byte such as 0xC3 would be negative where char is signed, and
    // trimmed as blank.
    if (blanks == Blanks::kControlToo) return static_cast<unsigned char>(c) <= 0x20;
    return isAsciiSpace(static_cast<unsigned char>(c));
}

}  // namespace

std::string trimmed(std::string_view s, Blanks blanks) {
    while (!s.empty() && isBlank(s.front(), blanks)) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back(), blanks)) s.remove_suffix(1);
    return std::string(s);
}

std::string upperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

}  // namespace kavix
