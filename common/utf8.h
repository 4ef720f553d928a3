#pragma once
// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF. The one
// decoder of the tree: the wire codec, the log escaper and the tools' column widths all use it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kavix {

// The length (1 to 4) of the valid sequence at `i`, 0 when there is none. Precondition:
// i < s.size().
std::size_t utf8SequenceAt(std::string_view s, std::size_t i);

// As utf8SequenceAt, with the sequence's code point in `c` when it is valid.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& c);

// Checks the rest after an ASCII prefix; out of line, most texts never get there.
bool validUtf8From(std::string_view s, std::size_t i);

inline bool validUtf8(std::string_view s) {
    // Most texts are ASCII: eight bytes at a time until the first byte with its high bit set.
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080u) break;
    }
    for (; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) >= 0x80) return validUtf8From(s, i);
    }
    return true;
}

// Each byte that starts no valid sequence becomes U+FFFD.
std::string repairedUtf8(std::string_view s);

// Counting and cutting by characters (code points), never inside one. Bytes that continue a
// sequence are not counted; the text is not checked for validity.
std::size_t utf8Length(std::string_view text);

// The first `characters` characters of `text` (all of it when it has no more).
std::string_view utf8Prefix(std::string_view text, std::size_t characters);

}  // namespace kavix
