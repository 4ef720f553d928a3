#pragma once
// The catalogue's statement texts, embedded at build time from catalogue/sql/ byte for byte.
#include <span>
#include <string_view>

namespace kavix::catalogue {

struct StatementText {
    std::string_view name;  // the statement name, e.g. "SQLDS_0000_System"
    std::string_view text;
};

// Sorted by name.
std::span<const StatementText> statementTexts();

// The text of the named statement; EDatabaseError when no such statement exists.
std::string_view statementText(std::string_view name);

}  // namespace kavix::catalogue
