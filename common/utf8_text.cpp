/*
 * Counts and cuts by looking for bytes that start a character, without decoding them.
 */
#include "common/utf8_text.h"

namespace kavix {
namespace {

bool continues(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::size_t utf8Length(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        if (!continues(c)) ++n;
    }
    return n;
}

std::string_view utf8Prefix(std::string_view text, std::size_t characters) {
    std::size_t started = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (continues(text[i])) continue;
        // Cuts where the next character starts, so the last one kept retains its continuation
        // bytes.
        if (started == characters) return text.substr(0, i);
        ++started;
    }
    return text;
}

}  // namespace kavix
