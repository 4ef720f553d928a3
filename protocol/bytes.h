#pragma once
// Byte buffers as the protocol library passes them around.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kavix::protocol {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace kavix::protocol
