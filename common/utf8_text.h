#pragma once
// Counting and cutting UTF-8 texts by characters (code points), never inside one. Bytes that
// continue a sequence are not counted; the text is not checked for validity.
#include <cstddef>
#include <string_view>

namespace kavix {

std::size_t utf8Length(std::string_view text);

// The first `characters` characters of `text` (all of it when it has no more).
std::string_view utf8Prefix(std::string_view text, std::size_t characters);

}  // namespace kavix
