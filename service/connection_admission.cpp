#include "service/connection_admission.h"

#include <array>
#include <memory>

#include "protocol/messages.h"

namespace kavix::service {
namespace {

// A refused client gets this long to read why before its socket closes; at most this many
// refused sockets wait so at once (beyond, they close at once).
constexpr auto kRefusalLinger = std::chrono::milliseconds(500);
constexpr std::size_t kMaxLingering = 64;
// Of a run of refusals, the first and every this many-th after it are logged.
constexpr std::size_t kLogEveryNthRefusal = 100;

std::string ordinal(std::size_t n) {
    return n == 1 ? std::string() : " (refusal " + std::to_string(n) + " of this run)";
}

using Sink = std::array<char, 512>;

template <class Finish>
void drain(std::shared_ptr<asio::ip::tcp::socket> socket, std::shared_ptr<Sink> sink,
           Finish finish) {
    socket->async_read_some(asio::buffer(*sink),
                            [socket, sink, finish](std::error_code ec, std::size_t) {
                                if (ec) return finish();
                                drain(socket, sink, finish);
                            });
}

}  // namespace

protocol::Bytes refusalBytes(const protocol::CodecConfig& codec, const std::string& errorClass,
                             const std::string& text) {
    protocol::ServerCodec server(codec);
    protocol::Bytes bytes = server.greeting();
    const protocol::Bytes error = server.encode({0, protocol::ErrorAnswer{errorClass, text, {}}});
    bytes.insert(bytes.end(), error.begin(), error.end());
    return bytes;
}

ConnectionAdmission::ConnectionAdmission(Options options, LogSink log, ServerMetrics* metrics)
    : options_(std::move(options)),
      log_(std::move(log)),
      metrics_(metrics),
      pending_(options_.perAddress, options_.exempt,
               unauthenticatedBudget(options_.maxConnections)),
      refusals_(log_) {}

std::optional<ConnectionAdmission::Admitted> ConnectionAdmission::decide(
    asio::ip::tcp::socket& socket, const std::string& address, bool secure, std::size_t open) {
    if (open >= options_.maxConnections) {
        refuseBusy(std::move(socket), address, secure, open);
        return std::nullopt;
    }
    auto admission = pending_.admit(address);
    if (!admission.ticket) {
        refuseCrowded(std::move(socket), address, secure);
        return std::nullopt;
    }
    if (admission.droppedOldest) droppedUnfinished(address);
    admitting();
    if (metrics_) metrics_->connectionsAccepted.fetch_add(1);
    return Admitted{std::move(*admission.ticket), admission.pressed};
}

void ConnectionAdmission::refuseBusy(asio::ip::tcp::socket socket, const std::string& address,
                                     bool secure, std::size_t open) {
    if (metrics_) metrics_->connectionsRefusedBusy.fetch_add(1);
    if (++busyRefusals_ % kLogEveryNthRefusal == 1) {
        logQuietly(log_, LogLevel::Warning, [&] {
            return "Connection from " + address + " refused: " + std::to_string(open) +
                   " connections are open, the maximum" + ordinal(busyRefusals_);
        });
    }
    refuseAtOnce(std::move(socket),
                 "The server is busy: it serves its maximum of " +
                     std::to_string(options_.maxConnections) + " connections. Try again later",
                 secure);
}

void ConnectionAdmission::refuseCrowded(asio::ip::tcp::socket socket, const std::string& address,
                                        bool secure) {
    if (metrics_) metrics_->connectionsRefusedCrowded.fetch_add(1);
    const std::string text = "Too many connections from " + address +
                             " have not authenticated yet (MaxUnauthenticatedPerAddress " +
                             std::to_string(pending_.perAddress()) + "). Try again later";
    if (++crowdedRefusals_ % kLogEveryNthRefusal == 1) {
        logQuietly(log_, LogLevel::Warning, [&] {
            return "Connection from " + address + " refused: " + text + ordinal(crowdedRefusals_);
        });
    }
    refuseAtOnce(std::move(socket), text, secure);
}

// The end of a run of refusals: how many there were.
void ConnectionAdmission::admitting() {
    if (busyRefusals_ > 1) {
        logQuietly(log_, [&] {
            return "Admitting connections again after refusing " + std::to_string(busyRefusals_) +
                   " at the maximum of " + std::to_string(options_.maxConnections);
        });
    }
    busyRefusals_ = 0;
    crowdedRefusals_ = 0;
}

void ConnectionAdmission::droppedUnfinished(const std::string& address) {
    if (metrics_) metrics_->connectionsDroppedUnfinished.fetch_add(1);
    refusals_.refused("dropped unfinished",
                      "The oldest of " + std::to_string(pending_.budget()) +
                          " connections not yet through their TLS handshake and sign-in was "
                          "closed to admit one from " +
                          address);
}

// A clear answer, written without a connection: the greeting and an unnumbered error (both fit
// in the socket's buffer), then the socket lingers a moment so that the client can read them.
// A TLS client cannot read plain bytes, and a handshake is what the refusal saves: it is closed
// at once (its client reports the connection closed during the handshake).
void ConnectionAdmission::refuseAtOnce(asio::ip::tcp::socket socket, const std::string& text,
                                       bool secure) {
    if (secure) return;
    std::error_code ec;
    socket.non_blocking(true, ec);
    const protocol::Bytes bytes = refusalBytes(options_.codec, "Exception", text);
    asio::write(socket, asio::buffer(bytes), ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec || *lingering_ >= kMaxLingering) return;  // closes now
    ++*lingering_;
    // The socket's own strand keeps its timer and its reads apart.
    auto held = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
    auto timer = std::make_shared<asio::steady_timer>(held->get_executor(), kRefusalLinger);
    auto done = std::make_shared<bool>(false);
    const auto finish = [lingering = lingering_, held, timer, done] {
        if (*done) return;
        *done = true;
        --*lingering;
        std::error_code ignored;
        timer->cancel();
        held->close(ignored);
    };
    timer->async_wait([finish](std::error_code) { finish(); });
    drain(held, std::make_shared<Sink>(), finish);
}

}  // namespace kavix::service
