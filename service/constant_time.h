#pragma once
#include <string_view>

namespace kavix::service {

// Equality of two secrets in time that depends on neither their contents nor where they differ
// nor their lengths (both are hashed to a fixed size first).
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace kavix::service
