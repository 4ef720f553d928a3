/*
 * Draws random identifiers and formats them as text in braces.
 */
#include "service/session_guid.h"

#include <sodium.h>

#include <cstdio>

#include "common/errors.h"

namespace kavix::service {

Guid newGuid() {
    // Repeated calls are fine: sodium_init() answers 1 when already initialised and is negative
    // only on failure.
    if (sodium_init() < 0) throw EOSError("The random number generator could not be initialised");
    Guid g{};
    randombytes_buf(g.data(), g.size());
    // Only the high four bits change: 0xAB becomes 0x4B.
    g[6] = static_cast<std::uint8_t>((g[6] & 0x0F) | 0x40);  // version 4
    g[8] = static_cast<std::uint8_t>((g[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return g;
}

std::string guidText(const Guid& g) {
    // The text takes 38 characters, 39 with the terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[0],
                  g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    return buf;
}

}  // namespace kavix::service
