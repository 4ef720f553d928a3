#pragma once
// /metrics: the Prometheus text exposition format 0.0.4. Names carry the kavix_ prefix and base
// units (seconds, bytes); the process's own figures use Prometheus's standard process_* names,
// which dashboards expect. Labels take values from fixed lists only.
#include <string>

#include "status/status_sources.h"

namespace kavix::status {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string metricsText(const StatusSources& sources);

}  // namespace kavix::status
