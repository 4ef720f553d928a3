#include "service/constant_time.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace kavix::service {
namespace {

using Digest = std::array<unsigned char, crypto_generichash_BYTES>;

Digest digest(std::string_view s, const Digest& key) {
    Digest out{};
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()),
                       s.size(), key.data(), key.size());
    return out;
}

}  // namespace

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // A fresh random key per comparison: the digests reveal nothing even if they leaked.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    Digest key{};
    randombytes_buf(key.data(), key.size());
    const Digest da = digest(a, key);
    const Digest db = digest(b, key);
    return sodium_memcmp(da.data(), db.data(), da.size()) == 0;
}

}  // namespace kavix::service
