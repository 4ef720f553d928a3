#pragma once
// Whether an accepted socket becomes a connection: refused when the server serves its maximum
// (busy) or when its address has its most connections waiting to sign in (crowded), admitted
// otherwise, with a ticket among the unauthenticated connections. A refused plain client is
// told why and its socket lingers a moment so that it can read it. Runs of refusals are logged
// sparingly. decide() runs on the transport's accept strand only; the refusal log is
// thread-safe and shared with the connections.
#include <asio.hpp>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/network_range.h"
#include "protocol/connection_codec.h"
#include "service/log_sink.h"
#include "service/refusal_log.h"
#include "service/server_metrics.h"
#include "service/unauthenticated_connections.h"

namespace kavix::service {

class ConnectionAdmission {
  public:
    struct Options {
        std::size_t maxConnections = 0;
        std::size_t perAddress = 1;  // MaxUnauthenticatedPerAddress
        std::vector<NetworkRange> exempt;
        protocol::CodecConfig codec;  // how a refusal is written
    };
    struct Admitted {
        UnauthenticatedConnections::Ticket ticket;
        bool pressed = false;  // many connections wait to authenticate: shorter deadlines
    };

    // `metrics` may be null.
    ConnectionAdmission(Options options, LogSink log, ServerMetrics* metrics);
    ConnectionAdmission(const ConnectionAdmission&) = delete;
    ConnectionAdmission& operator=(const ConnectionAdmission&) = delete;

    // `open`: the connections open right now. Nothing: `socket` was refused (and taken).
    std::optional<Admitted> decide(asio::ip::tcp::socket& socket, const std::string& address,
                                   bool secure, std::size_t open);

    RefusalLog& refusals() { return refusals_; }
    std::size_t maxConnections() const { return options_.maxConnections; }
    std::size_t budget() const { return pending_.budget(); }

  private:
    void refuseBusy(asio::ip::tcp::socket socket, const std::string& address, bool secure,
                    std::size_t open);
    void refuseCrowded(asio::ip::tcp::socket socket, const std::string& address, bool secure);
    void refuseAtOnce(asio::ip::tcp::socket socket, const std::string& text, bool secure);
    void droppedUnfinished(const std::string& address);
    void admitting();

    Options options_;
    LogSink log_;
    ServerMetrics* metrics_;
    UnauthenticatedConnections pending_;
    RefusalLog refusals_;
    // Refusals since the server last admitted a connection.
    std::size_t busyRefusals_ = 0;
    std::size_t crowdedRefusals_ = 0;
    // Refused sockets still open; shared with their handlers, which may outlive this.
    std::shared_ptr<std::atomic<std::size_t>> lingering_ =
        std::make_shared<std::atomic<std::size_t>>(0);
};

// What a client refused before its session begins reads: the greeting, then an unnumbered error
// of `errorClass`. Small enough for a socket's buffer.
protocol::Bytes refusalBytes(const protocol::CodecConfig& codec, const std::string& errorClass,
                             const std::string& text);

}  // namespace kavix::service
