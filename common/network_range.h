#pragma once
// A network written as an address and a prefix length ("192.168.10.0/24", "fd00::/8"); a plain
// address is a network of one. IPv4 addresses and IPv4-mapped IPv6 addresses ("::ffff:10.0.0.7",
// as a listener on "::" sees IPv4 peers) are the same address here.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavix {

class NetworkRange {
  public:
    // Nothing when `text` is not an address with an optional prefix length that fits it.
    static std::optional<NetworkRange> parse(std::string_view text);

    // False for a text that is not an address.
    bool contains(std::string_view address) const;

  private:
    std::array<std::uint8_t, 16> bytes_{};  // IPv4 stored IPv4-mapped
    int prefixBits_ = 0;                    // of the 128
};

}  // namespace kavix
