#pragma once
// How many terminal columns a UTF-8 text takes: East Asian wide and fullwidth characters take
// two, combining marks and zero-width characters none, everything else one. A byte that is not
// valid UTF-8 counts as one column, as terminals show it as a replacement character.
#include <cstddef>
#include <string_view>

namespace kavix::tools {

std::size_t displayWidth(std::string_view text);

// The width of one code point, 0, 1 or 2.
int codePointWidth(char32_t c);

}  // namespace kavix::tools
