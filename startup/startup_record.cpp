/*
 * Collects the facts of a server start and joins them into one semicolon-separated line.
 * lookupStartupParts() fills the parts from its arguments and an address lookup, and
 * startupRecord() writes them out. Environment and lookup are passed in as callables, so a caller
 * can replace either without touching the rest.
 */
#include "startup/startup_record.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/number_text.h"

namespace kavix::startup {

std::string numberText(double value, const RegionalFormat& format) {
    if (!std::isfinite(value)) return "N/A";
    // Round to 5 significant digits first (through the shortest text of that rounding), then
    // write exactly 3 decimals.
    char rounded[64];
    // Precision 4 in scientific form means one digit before the point and four after, five in all:
    // 123.456789 becomes 1.2346e+02, is read back as 123.46 and ends with the decimals 460. The
    // buffer is far larger than such a text needs.
    const auto r =
        std::to_chars(rounded, rounded + sizeof rounded, value, std::chars_format::scientific, 4);
    double five = value;
    std::from_chars(rounded, r.ptr, five);
    return fixedText(five, 3, format);
}

EnvironmentReader processEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        // Unset and empty differ: computerName() falls back to the host name only for an unset
        // variable, while an empty one is returned as it is.
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

std::string computerName(const EnvironmentReader& environment) {
    if (auto name = environment("COMPUTERNAME")) return *name;
    char host[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the text even if a
    // long name is cut.
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    return host;
}

AddressLookup addressServiceLookup(std::string addressServiceUrl) {
    // The callable owns the URL, so it can outlive the argument.
    return [url = std::move(addressServiceUrl)](diagnostics::TIPInfo& info) {
        return diagnostics::TMyIP::GetInfo(url, info);
    };
}

StartupRecordParts lookupStartupParts(const std::string& portText, std::string computer,
                                      const AddressLookup& lookup, const RegionalFormat& format) {
    StartupRecordParts parts;
    parts.port = portText;
    parts.computerName = std::move(computer);
    diagnostics::TIPInfo info;
    // An empty callable or a failed lookup leaves the address, place and coordinates at their
    // defaults; port and computer name are set either way.
    if (lookup && lookup(info)) {
        parts.address = info.IPAddress;
        parts.city = info.city;
        parts.country = info.country;
        parts.postalCode = info.zip;
        parts.timeZone = info.timezone;
        parts.latitude = numberText(info.lat, format);
        parts.longitude = numberText(info.lon, format);
    }
    return parts;
}

// Empty parts keep their separators, so later ones stay in position: with only port 8080 and PC1
// known, the line begins "Kavix Server Started;:8080;PC1;;;;;Lat:". Nothing is escaped, so a
// semicolon inside a part would shift the rest.
std::string startupRecord(const StartupRecordParts& p) {
    return "Kavix Server Started;" + p.address + ":" + p.port + ";" + p.computerName + ";" +
           p.city + ";" + p.country + ";" + p.postalCode + ";" + p.timeZone + ";Lat:" + p.latitude +
           ";Lon:" + p.longitude + ";";
}

}  // namespace kavix::startup
