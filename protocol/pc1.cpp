// PC1 by Alexander Pukall, 128-bit key variant. Written from the algorithm's description
// (key words big-endian, eight rounds per byte, plaintext feedback into every key byte).
#include "protocol/pc1.h"

#include "common/errors.h"
#include "protocol/format.h"

namespace kavix::protocol {

Pc1Cipher::Pc1Cipher(std::string_view key) {
    if (key.size() != kPc1KeySize) {
        throw EProtocolError("The PC1 cipher key must be " + std::to_string(kPc1KeySize) +
                             " characters, not " + std::to_string(key.size()));
    }
    for (std::size_t i = 0; i < kPc1KeySize; ++i) key_[i] = static_cast<std::uint8_t>(key[i]);
}

// Arithmetic is done in uint32_t and masked: uint16_t * uint16_t would be promoted to int.
std::uint8_t Pc1Cipher::keystreamByte() {
    constexpr std::uint32_t kMul = 0x4E35;
    constexpr std::uint32_t kMix = 0x015A;
    std::uint32_t acc = 0;
    std::uint32_t w = 0;
    std::uint32_t s = s_;
    std::uint32_t t = t_;
    for (std::uint32_t j = 0; j < 8; ++j) {
        const std::uint32_t keyWord = (std::uint32_t{key_[2 * j]} << 8) | key_[2 * j + 1];
        w = (j == 0 ? keyWord : (w ^ keyWord)) & 0xFFFF;
        t = (((t + j) & 0xFFFF) * kMul + s + kMix * w) & 0xFFFF;
        s = (kMix * w) & 0xFFFF;
        w = (w * kMul + 1) & 0xFFFF;
        acc ^= w ^ t;
    }
    s_ = static_cast<std::uint16_t>(s);
    t_ = static_cast<std::uint16_t>(t);
    return static_cast<std::uint8_t>((acc >> 8) ^ (acc & 0xFF));
}

void Pc1Cipher::encrypt(std::span<std::uint8_t> data) {
    for (auto& b : data) {
        const std::uint8_t k = keystreamByte();
        const std::uint8_t p = b;
        for (auto& kb : key_) kb ^= p;
        b = static_cast<std::uint8_t>(p ^ k);
    }
}

void Pc1Cipher::decrypt(std::span<std::uint8_t> data) {
    for (auto& b : data) {
        const std::uint8_t k = keystreamByte();
        const std::uint8_t p = static_cast<std::uint8_t>(b ^ k);
        for (auto& kb : key_) kb ^= p;
        b = p;
    }
}

}  // namespace kavix::protocol
