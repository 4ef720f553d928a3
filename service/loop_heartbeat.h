#pragma once
// A timer on the transport's event loop that stamps the time each time it runs: while the loop
// answers, the stamp stays fresh, so /healthz can tell without waiting on the loop itself.
// Internal to the TCP transport; lives on the loop's thread(s), dropped with the context.
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace kavix::service {

inline constexpr auto kHeartbeatInterval = std::chrono::milliseconds(500);

// Steady-clock nanoseconds since its epoch, for an atomic stamp.
std::int64_t steadyNanos() noexcept;

class LoopHeartbeat {
  public:
    // `stamp` must outlive the context's handlers.
    LoopHeartbeat(asio::io_context& context, std::atomic<std::int64_t>& stamp);
    void start();

  private:
    void beat();
    asio::steady_timer timer_;
    std::atomic<std::int64_t>& stamp_;
};

}  // namespace kavix::service
