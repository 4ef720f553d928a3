// PC1 by Alexander Pukall, 128-bit key variant.
//
// Per byte the algorithm runs eight rounds j = 0..7 over 16-bit registers (all mod 2^16):
//   W_0 = KW_0, W_j = W'_(j-1) XOR KW_j           (KW_j: big-endian key word j)
//   T' = (T + j) * 0x4E35 + S + 0x015A * W_j;  S' = 0x015A * W_j;  W'_j = W_j * 0x4E35 + 1
//   acc ^= W'_j XOR T'
// and the keystream byte is high(acc) XOR low(acc). Plaintext byte p is then XORed into every
// key byte. Two facts make it cheap:
//  - the key is the original key XOR x (x = running XOR of the plaintext), so the W chain, the
//    S terms and the XOR of the W' depend on x alone: 256 cases, tabulated once;
//  - T is affine in the T that enters the byte: with base = 0x4E35 * T_in + S_in, the T after
//    round j is 0x4E35^j * base + offset_j(x). The eight T values are then independent products
//    instead of a chain of dependent multiplications.
#include "protocol/pc1.h"

#include "common/errors.h"
#include "protocol/format.h"

namespace kavix::protocol {
namespace {

constexpr std::uint32_t kMul = 0x4E35;
constexpr std::uint32_t kMix = 0x015A;

constexpr std::array<std::uint32_t, 8> powersOfMul() {
    std::array<std::uint32_t, 8> p{};
    std::uint32_t v = 1;
    for (auto& e : p) {
        e = v;
        v = (v * kMul) & 0xFFFF;
    }
    return p;
}
constexpr auto kPowers = powersOfMul();

}  // namespace

Pc1Cipher::Pc1Cipher(std::string_view key) {
    if (key.size() != kPc1KeySize) {
        throw EProtocolError("The PC1 cipher key must be " + std::to_string(kPc1KeySize) +
                             " characters, not " + std::to_string(key.size()));
    }
    for (unsigned x = 0; x < 256; ++x) {
        Round& r = rounds_[x];
        // Run the rounds from base = 0 (T_in = 0, S_in = 0): T is then exactly the offset.
        std::uint32_t w = 0, s = 0, t = 0, wordXor = 0;
        for (std::uint32_t j = 0; j < 8; ++j) {
            const std::uint32_t hi = static_cast<std::uint8_t>(key[2 * j]) ^ x;
            const std::uint32_t lo = static_cast<std::uint8_t>(key[2 * j + 1]) ^ x;
            const std::uint32_t keyWord = (hi << 8) | lo;
            w = j == 0 ? keyWord : (w ^ keyWord);
            t = (((t + j) & 0xFFFF) * kMul + s + kMix * w) & 0xFFFF;
            s = (kMix * w) & 0xFFFF;
            w = (w * kMul + 1) & 0xFFFF;
            wordXor ^= w;
            r.offset[j] = static_cast<std::uint16_t>(t);
        }
        r.wordXor = static_cast<std::uint16_t>(wordXor);
        r.carry = static_cast<std::uint16_t>(s);
    }
}

std::uint8_t Pc1Cipher::keystreamByte() {
    const Round& r = rounds_[x_];
    // Products in uint32_t wrap mod 2^32; only the low 16 bits are kept, which is mod 2^16.
    const std::uint32_t base = std::uint32_t{t_} * kMul + s_;
    std::uint32_t tXor = 0, t = 0;
    for (std::size_t j = 0; j < 8; ++j) {
        t = kPowers[j] * base + r.offset[j];
        tXor ^= t;
    }
    t_ = static_cast<std::uint16_t>(t);
    s_ = r.carry;
    const std::uint32_t acc = (tXor ^ r.wordXor) & 0xFFFF;
    return static_cast<std::uint8_t>((acc >> 8) ^ (acc & 0xFF));
}

void Pc1Cipher::encrypt(std::span<std::uint8_t> data) {
    for (auto& b : data) {
        const std::uint8_t k = keystreamByte();
        x_ ^= b;
        b ^= k;
    }
}

void Pc1Cipher::decrypt(std::span<std::uint8_t> data) {
    for (auto& b : data) {
        b ^= keystreamByte();
        x_ ^= b;
    }
}

}  // namespace kavix::protocol
