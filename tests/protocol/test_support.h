#pragma once
// Helpers shared by the protocol tests.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/bytes.h"

namespace kavix::protocol::test {

inline constexpr std::string_view kKey = "0123456789abcdef";
inline constexpr std::string_view kOtherKey = "AbCdEfGhIjKlMn12";

Bytes fromHex(std::string_view hex);
std::string toHex(ByteView bytes);
std::string sha256Hex(ByteView bytes);
Bytes bytesOf(std::string_view text);
// `n` bytes of a fixed pseudo-random sequence (not compressible).
Bytes noise(std::size_t n, std::uint32_t seed = 1);
// `n` bytes of repetitive text (compressible, like rows of a result).
Bytes text(std::size_t n);

}  // namespace kavix::protocol::test
