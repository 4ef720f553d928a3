/*
 * Parses networks and tests addresses against them in one 128-bit form. parseAddress turns either
 * family into 16 bytes, parse adds the prefix length, and contains compares the leading bits, so
 * one loop serves both families.
 */
#include "common/network_range.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <string>

namespace kavix {
namespace {

using Address = std::array<std::uint8_t, 16>;
constexpr int kMappedPrefixBits = 96;  // ::ffff:0:0/96

// The address in 16 bytes and whether it was written as IPv4.
std::optional<std::pair<Address, bool>> parseAddress(std::string_view text) {
    const std::string s(text);
    Address a{};
    std::uint8_t v4[4];
    if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
        a[10] = a[11] = 0xFF;
        std::memcpy(a.data() + 12, v4, 4);
        return std::pair{a, true};
    }
    if (inet_pton(AF_INET6, s.c_str(), a.data()) == 1) return std::pair{a, false};
    return std::nullopt;
}

}  // namespace

std::optional<NetworkRange> NetworkRange::parse(std::string_view text) {
    const auto slash = text.find('/');
    const auto address = parseAddress(text.substr(0, slash));
    if (!address) return std::nullopt;
    const int width = address->second ? 32 : 128;
    int bits = width;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        // from_chars stops at the first character it cannot use, so the end must be checked to
        // refuse "24x".
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
            bits < 0 || bits > width) {
            return std::nullopt;
        }
    }
    NetworkRange range;
    range.bytes_ = address->first;
    // An IPv4 /24 becomes 96 + 24 = 120 bits.
    range.prefixBits_ = bits + (address->second ? kMappedPrefixBits : 0);
    return range;
}

bool NetworkRange::contains(std::string_view address) const {
    const auto a = parseAddress(address);
    if (!a) return false;
    for (int bit = 0; bit < prefixBits_; ++bit) {
        // Bits count from the top of each byte: bit 10 is mask 0x20 of byte 1.
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
        if ((a->first[bit / 8] & mask) != (bytes_[bit / 8] & mask)) return false;
    }
    return true;
}

}  // namespace kavix
