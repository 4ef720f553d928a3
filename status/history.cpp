/*
 * Turns running totals into rates: pointOf flattens the metrics into one cumulative snapshot,
 * History keeps a bounded run of them under its lock, and rateBetween subtracts an earlier
 * snapshot from a later one.
 */
#include "status/history.h"

namespace kavix::status {

HistoryPoint pointOf(const service::ServerMetrics& metrics) {
    HistoryPoint p;
    p.when = std::chrono::system_clock::now();
    for (std::size_t k = 0; k < service::kRequestKinds; ++k) {
        p.requests += metrics.requests[k][0].load() + metrics.requests[k][1].load();
        p.errors += metrics.requests[k][1].load();
        p.latencySeconds += metrics.latency[k].sumSeconds();
        const auto b = metrics.latency[k].buckets();
        for (std::size_t i = 0; i < b.size(); ++i) p.buckets[i] += b[i];
    }
    return p;
}

Rate rateBetween(const HistoryPoint& a, const HistoryPoint& b) {
    Rate r;
    r.when = b.when;
    const double seconds = std::chrono::duration<double>(b.when - a.when).count();
    // A total that went backwards counts as 0 instead of wrapping to a huge unsigned number.
    const std::uint64_t n = b.requests >= a.requests ? b.requests - a.requests : 0;
    if (seconds > 0) r.perSecond = static_cast<double>(n) / seconds;
    std::uint64_t counted = 0;
    std::array<std::uint64_t, service::kLatencyBounds.size() + 1> d{};
    for (std::size_t i = 0; i < d.size(); ++i) {
        d[i] = b.buckets[i] >= a.buckets[i] ? b.buckets[i] - a.buckets[i] : 0;
        counted += d[i];
    }
    if (counted == 0) return r;
    r.any = true;
    r.meanSeconds = (b.latencySeconds - a.latencySeconds) / static_cast<double>(counted);
    // The rank is 95% rounded up: 20 requests want the 19th, 10 want the 10th.
    const std::uint64_t want = (counted * 95 + 99) / 100;
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        seen += d[i];
        if (seen >= want) {
            // The last bucket has no upper bound, so the largest bound stands in and the true
            // value may be higher.
            r.p95Seconds = i < service::kLatencyBounds.size() ? service::kLatencyBounds[i]
                                                              : service::kLatencyBounds.back();
            break;
        }
    }
    return r;
}

void History::add(HistoryPoint p) {
    std::lock_guard lock(mutex_);
    // One point more than kKept stays, because 720 intervals need 721 ends.
    points_.push_back(p);
    while (points_.size() > kKept + 1) points_.pop_front();
}

std::vector<HistoryPoint> History::points() const {
    std::lock_guard lock(mutex_);
    return {points_.begin(), points_.end()};
}

}  // namespace kavix::status
