#pragma once
// The TCP transport: listens on Port and serves every accepted client on one asio event loop;
// requests run on an elastic set of worker threads (see worker_threads.h).
// Start and Stop are called from one controlling thread; everything else is internal.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/settings.h"
#include "protocol/filter.h"
#include "service/attempt_throttle.h"
#include "service/ds_authentication_manager.h"
#include "service/ds_server_class.h"
#include "service/log_sink.h"
#include "service/status_board.h"

namespace kavix::service {

class TDSTCPServerTransport {
  public:
    // Takes the port, listen address, cipher key, frame limit, time-outs, thread bound and
    // sign-in throttle from `settings`, which must outlive the transport. `board`, when given,
    // is told of connections, requests and refusals, and must outlive the transport.
    TDSTCPServerTransport(const Settings& settings, LogSink log, StatusBoard* board = nullptr);
    ~TDSTCPServerTransport();  // stops
    TDSTCPServerTransport(const TDSTCPServerTransport&) = delete;
    TDSTCPServerTransport& operator=(const TDSTCPServerTransport&) = delete;

    // The port taken at the next start; 0 asks the system for a free one (see boundPort()).
    std::uint16_t Port() const { return port_; }
    void SetPort(std::uint16_t port) { port_ = port; }

    // Outermost first: "PC1" then "ZLibCompression" with its threshold.
    std::vector<protocol::FilterConfig> Filters;
    // Failed transport sign-ins per client address; taken at the next start.
    ThrottleOptions SignInThrottle;
    // Not owned; must outlive the transport.
    const TDSAuthenticationManager* AuthenticationManager = nullptr;
    // Listening TCP sockets made by another process (systemd's socket activation), taken at the
    // next start instead of binding Port / TlsPort; -1 binds them as usual. The transport owns a
    // socket it was given from then on, and the next start binds again.
    int AdoptedListener = -1;
    int AdoptedTlsListener = -1;

    // Used by the server. start() serves sessions of `serverClass`, which must outlive the
    // running transport; it throws EOSError with the system's message when the port cannot be
    // listened on, and leaves the transport stopped. stop() closes the listeners, ends each
    // connection at its next request boundary (a request in progress is answered first, then
    // the client gets a Goodbye), and after StopGraceMs shuts the rest and interrupts their
    // requests; it returns when every connection has ended and every session module is
    // released.
    void start(const TDSServerClass& serverClass);
    void stop();
    // From any thread, while stop() runs (a second SIGTERM): it shuts the connections still
    // open and interrupts their requests now instead of at the end of StopGraceMs.
    void hurry() { hurried_ = true; }
    bool listening() const;
    // The port actually listened on while listening, 0 otherwise.
    std::uint16_t boundPort() const;
    // The TLS listener's port (TlsPort) while listening, 0 when it is off.
    std::uint16_t boundTlsPort() const;
    // Loads the TLS certificate and key again for the connections that come after (SIGHUP); a
    // pair that cannot be used is logged and the one in use stays. Nothing without TLS.
    void reloadTls();
    // Open connections right now (for monitoring and tests).
    std::size_t connectionCount() const;

  private:
    struct Impl;
    const Settings& settings_;
    LogSink log_;
    StatusBoard* board_;
    std::uint16_t port_;
    std::atomic<bool> hurried_{false};
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavix::service
