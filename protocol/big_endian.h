#pragma once
// Big-endian 32-bit lengths, as frames and compressed messages carry them. Internal to protocol/.
#include <cstdint>

#include "protocol/bytes.h"

namespace kavix::protocol {

inline void appendU32(Bytes& out, std::uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(n >> shift));
}

inline std::uint32_t readU32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

}  // namespace kavix::protocol
