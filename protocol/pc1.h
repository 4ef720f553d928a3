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
    std::array<std::uint8_t, 16> key_{};
    std::uint16_t s_ = 0;
    std::uint16_t t_ = 0;
};

}  // namespace kavix::protocol
