#pragma once
// The console's rules that need no window: the command line, the port, the elapsed text and the
// grid's column widths.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/regional_format.h"
#include "common/value.h"

namespace kavix::console {

struct CommandLine {
    std::string port;
    std::string database;
    bool launch = false;
};

// `arguments` without the program path: none, 1, 2, or 3 and more.
CommandLine applyCommandLine(const std::vector<std::string>& arguments);

// The port of "0" + the trimmed field text ("" -> 0). Throws EConvertError when that is not a
// whole number from 0 to 65535.
std::uint16_t portNumber(const std::string& portField);
// "0" + the trimmed field text, as the console connection's "Port" parameter.
std::string portParameter(const std::string& portField);

// Whole days, "d ", then the time of day of the difference as "HH:nn:ss" with the given time
// separator: "1d 01:00:00".
std::string elapsedText(const Timestamp& start, const Timestamp& now,
                        const RegionalFormat& regional = englishFormat());

// Column widths for `columns` columns in a grid whose client is `clientWidth` px wide; nothing
// for any other count than 1, 2 or 3.
std::optional<std::vector<int>> fittedColumnWidths(int columns, int clientWidth);

// The error box's text: the message, with "." appended when its last character's code is above
// that of ".".
std::string errorBoxText(const std::string& message);

}  // namespace kavix::console
