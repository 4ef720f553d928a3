#pragma once
// The process's own figures, as Prometheus's standard process_* metrics name them, read from
// /proc and getrusage at each scrape.
#include <cstdint>

namespace kavix::status {

struct ProcessStats {
    double cpuSeconds = 0;  // user and system
    std::uint64_t residentBytes = 0;
    std::uint64_t virtualBytes = 0;
    std::uint64_t openFiles = 0;
    std::uint64_t maxFiles = 0;  // the soft limit
    std::uint64_t threads = 0;
};

ProcessStats readProcessStats();

}  // namespace kavix::status
