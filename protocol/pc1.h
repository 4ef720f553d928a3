#pragma once
// PC1 stream cipher (Pukall Cipher 1, 128-bit key variant), by Alexander Pukall.
// One object is one stream: its state carries from byte to byte and from call to call, so a
// connection keeps one object per direction. Not thread-safe.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavix::protocol {

class Pc1Cipher {
  public:
    // `key` must be exactly 16 bytes; otherwise throws EProtocolError (the key is never logged).
    explicit Pc1Cipher(std::string_view key);

    void encrypt(std::span<std::uint8_t> data);  // in place
    void decrypt(std::span<std::uint8_t> data);  // in place

  private:
    std::uint8_t keystreamByte();

    // The working key is always the original key with every byte XORed by x_, the running XOR of
    // the plaintext so far, so everything that depends on the key alone is tabulated per x_ value
    // at construction (about 5 KiB): see pc1.cpp.
    struct Round {
        std::array<std::uint16_t, 8> offset;  // T after round j = kMul^j * base + offset[j]
        std::uint16_t wordXor;                // XOR of the eight round words W
        std::uint16_t carry;                  // S left for the next byte
    };
    std::array<Round, 256> rounds_{};
    std::uint8_t x_ = 0;
    std::uint16_t s_ = 0;
    std::uint16_t t_ = 0;
};

}  // namespace kavix::protocol
