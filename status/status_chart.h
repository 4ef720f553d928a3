#pragma once
// The status page's small inline SVG line charts.
#include <chrono>
#include <string>
#include <vector>

#include "status/history.h"

namespace kavix::status {

// The span the charts show: the last hour, or since the start while the server is younger
// (rounded up to whole minutes, at least two), so that a young server's few points are legible.
std::chrono::seconds chartSpan(std::chrono::system_clock::time_point started,
                               std::chrono::system_clock::time_point now);
std::string spanText(std::chrono::seconds span);  // "last hour", "last 5 min"

// Requests per second (`latency` false) or mean and 95th-percentile latency over `span` up to
// `now`, as one <svg> element.
std::string chart(const std::string& title, const std::vector<Rate>& rates, bool latency,
                  std::chrono::system_clock::time_point now, std::chrono::seconds span);

}  // namespace kavix::status
