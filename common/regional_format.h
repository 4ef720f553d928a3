#pragma once
// The user's regional conventions, for the texts that the console shows a person: the decimal
// and thousands separators, the time separator and the abbreviated month names. Values that are
// sent, stored or read back never use them; they use englishFormat(), whatever the process's
// locale. The console takes its conventions from its locale once, at start, and passes them in.
#include <array>
#include <string>

namespace kavix {

struct RegionalFormat {
    std::string decimalSeparator = ".";
    std::string thousandsSeparator = ",";
    std::string timeSeparator = ":";
    std::array<std::string, 12> shortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    bool operator==(const RegionalFormat&) const = default;
};

// English conventions: a point, a comma, a colon, "Jan" to "Dec". Immutable.
const RegionalFormat& englishFormat();

}  // namespace kavix
