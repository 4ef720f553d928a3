#pragma once
// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF. Internal to
// protocol/: what the codec sends and accepts as MessagePack strings.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kavix::protocol {

// The length of the valid sequence at `i`, 0 when there is none.
std::size_t utf8SequenceAt(std::string_view s, std::size_t i);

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

}  // namespace kavix::protocol
