#pragma once
// The random identifier that a session module draws at each successful user sign-in.
#include <array>
#include <cstdint>
#include <string>

namespace kavix::service {

using Guid = std::array<std::uint8_t, 16>;  // all zero: none drawn yet

// 128 random bits from the kernel's generator, marked as a version 4 (random) identifier.
Guid newGuid();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex digits.
std::string guidText(const Guid& guid);

}  // namespace kavix::service
