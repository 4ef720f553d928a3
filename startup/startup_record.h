#pragma once
// The start-up record: the access-log action written when the server's database check passes,
// built from the public address lookup, the port text and the computer name.
#include <functional>
#include <optional>
#include <string>

#include "common/regional_format.h"
#include "diagnostics/my_ip.h"

namespace kavix::startup {

// The value rounded to 5 significant digits, in fixed notation with 3 decimals and grouped
// thousands, with the given separators: 43.6532 -> "43.653" (English), "43,653" (German);
// -123.1207 -> "-123.120", 9.1234 -> "9.123".
std::string numberText(double value, const RegionalFormat& format);

// Reads an environment variable; nullopt when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const std::string&)>;
EnvironmentReader processEnvironment();

// COMPUTERNAME when set (even when empty), else the host name.
std::string computerName(const EnvironmentReader& environment);

// The public address lookup; true with a filled record, false when there is no answer. Errors
// are the lookup's own and are not caught here.
using AddressLookup = std::function<bool(diagnostics::TIPInfo&)>;
// TMyIP::GetInfo on the address service.
AddressLookup addressServiceLookup(std::string addressServiceUrl);

struct StartupRecordParts {
    std::string address = "Unknown";
    std::string port;
    std::string computerName;
    std::string city = "N/A";
    std::string country = "N/A";
    std::string postalCode = "N/A";
    std::string timeZone = "N/A";
    std::string latitude = "N/A";
    std::string longitude = "N/A";
};

// Defaults, then the lookup's values when it answers true.
StartupRecordParts lookupStartupParts(const std::string& portText, std::string computer,
                                      const AddressLookup& lookup, const RegionalFormat& format);

// "Kavix Server Started;<address>:<port>;<computer>;<city>;<country>;<zip>;<timezone>;Lat:<lat>;
// Lon:<lon>;" (one line, no other separators).
std::string startupRecord(const StartupRecordParts& parts);

}  // namespace kavix::startup
