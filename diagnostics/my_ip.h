#pragma once
// The public address lookup: one HTTP GET to the address service, its JSON answer read once
// with a streaming reader. Stateless; blocks the calling thread until the answer is parsed.
#include <string>

#include "common/errors.h"

namespace kavix::diagnostics {

// The answer is not well-formed JSON.
KAVIX_ERROR_KIND(EJsonReaderException, Exception);

struct TIPInfo {
    std::string status;
    std::string aAs;
    std::string city;
    std::string country;
    std::string Isp;
    double lat = 0;
    double lon = 0;
    std::string org;
    std::string IPAddress;
    std::string region;
    std::string regionName;
    std::string timezone;
    std::string zip;
};

class TMyIP {
  public:
    // True when the answer's "status" is exactly "success". No network (or an empty or blank
    // answer, one larger than 1 MiB, or one in an unknown character set) gives false with empty
    // texts. A body that is not JSON throws EJsonReaderException; a number or truth value under
    // a text key, or a text or truth value under "lat"/"lon", throws EConvertError. An object or
    // array under a key is read into like any nested value.
    // The only time limit is a 30 s connect time-out.
    static bool GetInfo(const std::string& addressServiceUrl, TIPInfo& info);
};

}  // namespace kavix::diagnostics
