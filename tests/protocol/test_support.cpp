/*
 * Converts between bytes and hex, hashes, and makes repeatable input for the cipher tests. The
 * digest is returned through the same lowercase hex conversion, so expected values must be
 * lowercase too.
 */
#include "test_support.h"

#include <sodium.h>

#include <random>
#include <stdexcept>

namespace kavix::protocol::test {

Bytes fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
    Bytes out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // Each pair is one byte: "d6" becomes 214. A pair that does not start with a number, such
        // as "zz", makes std::stoi throw.
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string toHex(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string sha256Hex(ByteView bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    return toHex(ByteView(digest, sizeof digest));
}

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The same length and seed give the same bytes.
Bytes noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

// Repeats the row and cuts it at n, even mid-row.
Bytes text(std::size_t n) {
    static constexpr std::string_view kRow =
        "1042|SMITH               |JOHN|2019-07-22 14:05:09|Team 7|Passed.\n";
    Bytes out;
    out.reserve(n);
    while (out.size() < n) out.push_back(static_cast<std::uint8_t>(kRow[out.size() % kRow.size()]));
    return out;
}

}  // namespace kavix::protocol::test
