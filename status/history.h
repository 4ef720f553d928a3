#pragma once
// The last hour of the request counters, sampled every few seconds, for the page's charts.
// Thread-safe.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "service/server_metrics.h"

namespace kavix::status {

struct HistoryPoint {
    std::chrono::system_clock::time_point when{};
    std::uint64_t requests = 0;  // all kinds, total so far
    std::uint64_t errors = 0;
    double latencySeconds = 0;                                                // sum so far
    std::array<std::uint64_t, service::kLatencyBounds.size() + 1> buckets{};  // all kinds
};

HistoryPoint pointOf(const service::ServerMetrics& metrics);

// Between two points: requests per second, mean and 95th-percentile latency (seconds; the
// percentile is the upper bound of its bucket).
struct Rate {
    std::chrono::system_clock::time_point when{};
    double perSecond = 0;
    double meanSeconds = 0;
    double p95Seconds = 0;
    bool any = false;  // requests in the interval
};
Rate rateBetween(const HistoryPoint& a, const HistoryPoint& b);

class History {
  public:
    static constexpr auto kEvery = std::chrono::seconds(5);
    static constexpr std::size_t kKept = 720;  // one hour

    void add(HistoryPoint p);
    std::vector<HistoryPoint> points() const;

  private:
    mutable std::mutex mutex_;
    std::deque<HistoryPoint> points_;
};

}  // namespace kavix::status
