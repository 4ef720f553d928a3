#pragma once
// What the server counts about itself, for the status listener: plain atomics that the transport,
// its connections and the session modules bump as they work, and that a reader copies without a
// lock. Nothing here holds a user's input; names that could grow without bound stay out.
// One instance per server, made by whoever starts the server and passed in (not owned).
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tls/tls_stream.h"

namespace kavix::service {

// The kinds of request the latency histogram and the request counters tell apart.
enum class RequestKind : std::size_t { MethodCall, ProviderRead, Execute, Apply, Other };
inline constexpr std::size_t kRequestKinds = 5;
std::string_view requestKindName(RequestKind kind);  // "method_call", "provider_read", ...

enum class SignInStage : std::size_t { Transport, Database };
enum class SignInOutcome : std::size_t { Accepted, Refused, Throttled };
inline constexpr std::size_t kSignInStages = 2;
inline constexpr std::size_t kSignInOutcomes = 3;

// Seconds, the upper bounds of the latency buckets (Prometheus "le"), ascending.
inline constexpr std::array<double, 14> kLatencyBounds = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

class LatencyHistogram {
  public:
    void observe(std::chrono::nanoseconds elapsed) noexcept;
    // Not cumulative: bucket i counts observations within (bound i-1, bound i]; the last one,
    // those above every bound.
    std::array<std::uint64_t, kLatencyBounds.size() + 1> buckets() const noexcept;
    std::uint64_t count() const noexcept { return count_.load(std::memory_order_relaxed); }
    double sumSeconds() const noexcept;

  private:
    std::array<std::atomic<std::uint64_t>, kLatencyBounds.size() + 1> buckets_{};
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> sumNanos_{0};
};

struct ServerMetrics {
    std::atomic<bool> listening{false};          // the client listener accepts connections
    std::atomic<bool> draining{false};           // stopping: unready, sessions told to go
    std::atomic<std::uint16_t> port{0};          // its port while listening
    std::atomic<std::int64_t> loopHeartbeat{0};  // steady ns when the event loop last ran a timer

    std::atomic<std::uint64_t> connectionsAccepted{0};
    std::atomic<std::uint64_t> connectionsRefusedBusy{0};     // at MaxConnections
    std::atomic<std::uint64_t> connectionsRefusedCrowded{0};  // MaxUnauthenticatedPerAddress
    // Not yet through the TLS handshake and transport sign-in, closed to make room for a newer one.
    std::atomic<std::uint64_t> connectionsDroppedUnfinished{0};
    std::atomic<std::int64_t> connectionsOpen{0};
    std::atomic<std::int64_t> sessionsSignedIn{0};  // connections past the transport sign-in
    // The transport's limit (MaxConnections, held to the open-file limit); 0 until it starts.
    std::atomic<std::int64_t> connectionsLimit{0};
    // The authentication log's last write failed, so every sign-in fails until one succeeds.
    // The status listener's probe of the log's file corrects it while no sign-in comes.
    mutable std::atomic<bool> authenticationLogFailing{false};

    // [kind][0 ok, 1 error]
    std::array<std::array<std::atomic<std::uint64_t>, 2>, kRequestKinds> requests{};
    std::array<LatencyHistogram, kRequestKinds> latency{};
    std::array<std::array<std::atomic<std::uint64_t>, kSignInOutcomes>, kSignInStages> signIns{};

    // The TLS listener's certificate: its end of validity (seconds since the epoch), 0 without
    // one; and the handshakes that failed, by tls::FailureReason.
    std::atomic<std::int64_t> tlsCertificateNotAfter{0};
    std::array<std::atomic<std::uint64_t>, tls::kFailureReasons> tlsHandshakeFailures{};

    std::atomic<std::uint64_t> bytesReceived{0};
    std::atomic<std::uint64_t> bytesSent{0};

    std::atomic<std::int64_t> workerThreads{0};
    std::atomic<std::int64_t> workerThreadsBusy{0};
    std::atomic<std::uint64_t> workerThreadsStarted{0};

    void countRequest(RequestKind kind, bool ok, std::chrono::nanoseconds elapsed) noexcept;
    void countSignIn(SignInStage stage, SignInOutcome outcome) noexcept;
};

}  // namespace kavix::service
