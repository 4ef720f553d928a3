#pragma once
// Small text helpers, ASCII only on purpose: names, keywords and options are ASCII, and the result
// never depends on the process's locale (the console runs under the user's). Single characters'
// classes and case are in common/ascii.h.
#include <string>
#include <string_view>

namespace kavix {

// What trimmed() takes off both ends.
enum class Blanks {
    kWhiteSpace,  // space, \t, \n, \v, \f, \r
    kControlToo,  // every byte up to and including the space: white space and control characters
};

std::string trimmed(std::string_view s, Blanks blanks = Blanks::kWhiteSpace);

// ASCII letters changed; every other byte, UTF-8 included, kept as it is.
std::string upperCase(std::string_view s);
std::string lowerCase(std::string_view s);

}  // namespace kavix
