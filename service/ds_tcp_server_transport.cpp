#include "service/ds_tcp_server_transport.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "common/errors.h"
#include "protocol/connection_codec.h"
#include "protocol/format.h"
#include "service/loop_heartbeat.h"
#include "service/open_file_limit.h"
#include "service/refusal_log.h"
#include "service/tcp_connection.h"
#include "service/tls_certificates.h"
#include "service/unauthenticated_connections.h"
#include "service/worker_threads.h"

namespace kavix::service {
namespace {

// The cores this process may run on (its affinity: taskset, a container's cpuset), not every
// core of the machine: more worker threads than that only take turns.
std::size_t usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// A failed accept (out of descriptors, say) is retried after a pause instead of at once.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
// A refused client gets this long to read why before its socket closes; at most this many
// refused sockets wait so at once (beyond, they close at once).
constexpr auto kRefusalLinger = std::chrono::milliseconds(500);
constexpr std::size_t kMaxLingering = 64;
// Of a run of refusals, the first and every this many-th after it are logged.
constexpr std::size_t kLogEveryNthRefusal = 100;
// While Stop waits for interrupted requests to end, it interrupts again this often (a request
// may start another statement after the first one failed).
constexpr auto kCancelInterval = std::chrono::milliseconds(50);
// A worker thread beyond one per core leaves after this long without work.
constexpr auto kWorkerIdleExit = std::chrono::milliseconds(2000);

std::size_t compressMoreThanOf(const std::vector<protocol::FilterConfig>& filters) {
    for (const auto& f : filters) {
        if (f.id != protocol::kZlibFilterId) continue;
        for (const auto& [name, value] : f.params) {
            if (name == protocol::kCompressMoreThanParam) return std::stoul(value);
        }
    }
    return protocol::kDefaultCompressMoreThan;
}

asio::ip::tcp::acceptor listenOn(asio::io_context& context, const std::string& host,
                                 std::uint16_t port) {
    const std::string where = host + " port " + std::to_string(port);
    std::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) throw EOSError("Cannot listen on " + where + ": " + ec.message());
    const asio::ip::tcp::endpoint endpoint(address, port);
    asio::ip::tcp::acceptor acceptor(context);
    if (acceptor.open(endpoint.protocol(), ec) ||
        acceptor.set_option(asio::socket_base::reuse_address(true), ec) ||
        acceptor.bind(endpoint, ec) ||
        acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
        throw EOSError("Cannot listen on " + where + ": " + ec.message());
    }
    return acceptor;
}

}  // namespace

struct TDSTCPServerTransport::Impl {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    // Accepting, refusing and reaping run one at a time on this strand.
    asio::strand<asio::io_context::executor_type> acceptStrand{context.get_executor()};
    std::optional<asio::ip::tcp::acceptor> acceptor;
    // The TLS listener, when TlsPort is set: its connections share the limits of the plain ones.
    std::optional<asio::ip::tcp::acceptor> tlsAcceptor;
    std::optional<TlsCertificates> certificates;
    std::uint16_t tlsBoundPort = 0;
    asio::steady_timer retryTimer{acceptStrand};
    asio::steady_timer tlsRetryTimer{acceptStrand};
    asio::steady_timer refusalTimer{acceptStrand};
    std::optional<RefusalLog> refusals;
    std::optional<WorkerThreads> workers;
    std::optional<LoopHeartbeat> heartbeat;
    std::uint16_t boundPort = 0;
    ConnectionEnvironment env;
    LogSink log;

    std::size_t maxConnections = 0;
    std::optional<FailedAttemptThrottle> throttle;
    std::optional<UnauthenticatedConnections> pending;
    // Refusals since the server last admitted a connection (accept strand only).
    std::size_t busyRefusals = 0;
    std::size_t crowdedRefusals = 0;
    std::atomic<std::size_t> lingering{0};  // refused sockets still open
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;  // guards connections
    std::list<std::shared_ptr<TcpConnection>> connections;

    std::size_t openConnections() const {
        std::lock_guard lock(mutex);
        std::size_t open = 0;
        for (const auto& c : connections) open += c->finished() ? 0 : 1;
        return open;
    }

    static std::string ordinal(std::size_t n) {
        return n == 1 ? std::string() : " (refusal " + std::to_string(n) + " of this run)";
    }

    void refuseBusy(asio::ip::tcp::socket socket, const std::string& address, bool secure) {
        if (env.board) env.board->metrics.connectionsRefusedBusy.fetch_add(1);
        const std::size_t open = openConnections();
        if (++busyRefusals % kLogEveryNthRefusal == 1) {
            logQuietly(log, LogLevel::Warning, [&] {
                return "Connection from " + address + " refused: " + std::to_string(open) +
                       " connections are open, the maximum" + ordinal(busyRefusals);
            });
        }
        refuseAtOnce(std::move(socket),
                     "The server is busy: it serves its maximum of " +
                         std::to_string(maxConnections) + " connections. Try again later",
                     secure);
    }

    void refuseCrowded(asio::ip::tcp::socket socket, const std::string& address, bool secure) {
        if (env.board) env.board->metrics.connectionsRefusedCrowded.fetch_add(1);
        const std::string text = "Too many connections from " + address +
                                 " have not authenticated yet (MaxUnauthenticatedPerAddress " +
                                 std::to_string(pending->perAddress()) + "). Try again later";
        if (++crowdedRefusals % kLogEveryNthRefusal == 1) {
            logQuietly(log, LogLevel::Warning, [&] {
                return "Connection from " + address + " refused: " + text +
                       ordinal(crowdedRefusals);
            });
        }
        refuseAtOnce(std::move(socket), text, secure);
    }

    // The end of a run of refusals: how many there were.
    void admitting() {
        if (busyRefusals > 1) {
            logQuietly(log, [&] {
                return "Admitting connections again after refusing " +
                       std::to_string(busyRefusals) + " at the maximum of " +
                       std::to_string(maxConnections);
            });
        }
        busyRefusals = 0;
        crowdedRefusals = 0;
    }

    // A clear answer, written without a connection: the greeting and an unnumbered error (both
    // fit in the socket's buffer), then the socket lingers a moment so that the client can read
    // them.
    // A TLS client cannot read plain bytes, and a handshake is what the refusal saves: it is
    // closed at once (its client reports the connection closed during the handshake).
    void refuseAtOnce(asio::ip::tcp::socket socket, const std::string& text, bool secure) {
        if (secure) return;
        std::error_code ec;
        socket.non_blocking(true, ec);
        protocol::ServerCodec codec({env.cipherKey, env.maxFrameSize, env.compressMoreThan});
        protocol::Bytes bytes = codec.greeting();
        const protocol::Bytes error =
            codec.encode({0, protocol::ErrorAnswer{"Exception", text, {}}});
        bytes.insert(bytes.end(), error.begin(), error.end());
        asio::write(socket, asio::buffer(bytes), ec);
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        if (ec || lingering >= kMaxLingering) return;  // closes now
        ++lingering;
        // The socket's own strand keeps its timer and its reads apart.
        auto held = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
        auto timer = std::make_shared<asio::steady_timer>(held->get_executor(), kRefusalLinger);
        auto sink = std::make_shared<std::array<char, 512>>();
        auto done = std::make_shared<bool>(false);
        const auto finish = [this, held, timer, done] {
            if (*done) return;
            *done = true;
            --lingering;
            std::error_code ignored;
            timer->cancel();
            held->close(ignored);
        };
        timer->async_wait([finish](std::error_code) { finish(); });
        drain(held, sink, finish);
    }

    template <class Finish>
    void drain(std::shared_ptr<asio::ip::tcp::socket> socket,
               std::shared_ptr<std::array<char, 512>> sink, Finish finish) {
        socket->async_read_some(asio::buffer(*sink),
                                [this, socket, sink, finish](std::error_code ec, std::size_t) {
                                    if (ec) return finish();
                                    drain(socket, sink, finish);
                                });
    }

    void accept() { accept(*acceptor, false); }

    void accept(asio::ip::tcp::acceptor& listener, bool secure) {
        // Each connection's socket gets a strand of its own, so that its handlers never overlap.
        listener.async_accept(
            asio::make_strand(context),
            asio::bind_executor(
                acceptStrand,
                [this, &listener, secure](std::error_code ec, asio::ip::tcp::socket socket) {
                    if (ec == asio::error::operation_aborted || !listener.is_open() || stopping) {
                        return;
                    }
                    if (ec) {
                        logQuietly(log, LogLevel::Error, [&] {
                            return "Accepting a connection failed: " + ec.message();
                        });
                        // Each listener its own timer: re-arming one cancels its pending wait.
                        auto& timer = secure ? tlsRetryTimer : retryTimer;
                        timer.expires_after(kAcceptRetryDelay);
                        timer.async_wait([this, &listener, secure](std::error_code e) {
                            if (!e && listener.is_open()) accept(listener, secure);
                        });
                        return;
                    }
                    // Armed again first, so that nothing below can leave the port unserved.
                    accept(listener, secure);
                    try {
                        reap();
                        std::error_code ignored;
                        const auto ep = socket.remote_endpoint(ignored);
                        const std::string address =
                            ignored ? std::string("an unknown peer") : ep.address().to_string();
                        if (openConnections() >= maxConnections) {
                            refuseBusy(std::move(socket), address, secure);
                            return;
                        }
                        auto admission = pending->admit(address);
                        if (!admission.ticket) {
                            refuseCrowded(std::move(socket), address, secure);
                            return;
                        }
                        if (admission.droppedOldest) droppedUnfinished(address);
                        admitting();
                        if (env.board) env.board->metrics.connectionsAccepted.fetch_add(1);
                        admit(std::move(socket), std::move(*admission.ticket),
                              secure ? certificates->current() : nullptr, admission.pressed);
                    } catch (const std::exception& e) {
                        // Out of memory: this client is dropped, the server goes on.
                        logQuietly(log, LogLevel::Error,
                                   [&] { return std::string("Connection refused: ") + e.what(); });
                    }
                }));
    }

    void droppedUnfinished(const std::string& address) {
        if (env.board) env.board->metrics.connectionsDroppedUnfinished.fetch_add(1);
        refusals->refused("dropped unfinished",
                          "The oldest of " + std::to_string(pending->budget()) +
                              " connections not yet through their TLS handshake and sign-in was "
                              "closed to admit one from " +
                              address);
    }

    void flushRefusalsEverySecond() {
        refusalTimer.expires_after(std::chrono::seconds(1));
        refusalTimer.async_wait([this](std::error_code ec) {
            if (ec || stopping) return;
            refusals->flush();
            flushRefusalsEverySecond();
        });
    }

    void admit(asio::ip::tcp::socket socket, UnauthenticatedConnections::Ticket ticket,
               std::shared_ptr<const tls::Context> tls, bool pressed) {
        auto connection = std::make_shared<TcpConnection>(std::move(socket), env, std::move(ticket),
                                                          std::move(tls), pressed);
        {
            std::lock_guard lock(mutex);
            connections.push_back(connection);
        }
        connection->start();
    }

    // Drops the connections that have ended (their sessions are released already).
    void reap() {
        std::list<std::shared_ptr<TcpConnection>> done;
        {
            std::lock_guard lock(mutex);
            for (auto it = connections.begin(); it != connections.end();) {
                if ((*it)->finished()) {
                    done.splice(done.end(), connections, it++);
                } else {
                    ++it;
                }
            }
        }
    }
};

TDSTCPServerTransport::TDSTCPServerTransport(const Settings& settings, LogSink log,
                                             StatusBoard* board)
    : SignInThrottle(transportThrottleOptions(settings)),
      settings_(settings),
      log_(std::move(log)),
      board_(board),
      port_(settings.port) {}

TDSTCPServerTransport::~TDSTCPServerTransport() {
    stop();
}

void TDSTCPServerTransport::start(const TDSServerClass& serverClass) {
    if (impl_) return;
    auto impl = std::make_unique<Impl>();
    impl->env.cipherKey = settings_.transportCipherKey;
    impl->env.maxFrameSize = settings_.maxFrameSize;
    impl->env.compressMoreThan = compressMoreThanOf(Filters);
    impl->env.authenticationTimeout = settings_.authenticationTimeout;
    impl->env.firstFrameTimeout = settings_.firstFrameTimeout;
    impl->env.frameTimeout = settings_.frameTimeout;
    impl->env.idleTimeout = settings_.idleTimeout;
    impl->env.board = board_;
    impl->env.handshakeTimeout = settings_.tlsHandshakeTimeout;
    // New connections are refused cleanly before the open-file limit would fail them midway.
    const std::size_t files = openFileLimit();
    const std::size_t room = sessionCapacity(files);
    impl->maxConnections = std::min(settings_.maxConnections, room);
    impl->env.authenticationManager = AuthenticationManager;
    impl->throttle.emplace(SignInThrottle);
    impl->env.throttle = &*impl->throttle;
    impl->pending.emplace(settings_.maxUnauthenticatedPerAddress, settings_.throttleExemptNetworks,
                          unauthenticatedBudget(impl->maxConnections));
    impl->env.serverClass = &serverClass;
    impl->log = [log = log_](LogLevel level, const std::string& line) {
        logQuietly(log, level, [&] { return line; });
    };
    impl->env.log = impl->log;
    impl->refusals.emplace(impl->log);
    impl->env.refusals = &*impl->refusals;
    Impl* raw = impl.get();
    impl->env.onFinished = [raw] { asio::post(raw->acceptStrand, [raw] { raw->reap(); }); };
    // A key or frame limit that the codec refuses fails here, not at every client.
    protocol::ServerCodec probe(
        {impl->env.cipherKey, impl->env.maxFrameSize, impl->env.compressMoreThan});

    std::error_code ec;
    impl->acceptor.emplace(listenOn(impl->context, settings_.listenAddress, port_));
    impl->boundPort = impl->acceptor->local_endpoint(ec).port();
    impl->env.plainPort = impl->boundPort;
    if (settings_.tlsPort) {
        try {
            impl->certificates.emplace(settings_);
        } catch (const std::exception& e) {
            throw EOSError(std::string("Cannot start the TLS listener: ") + e.what());
        }
        impl->tlsAcceptor.emplace(
            listenOn(impl->context, settings_.listenAddress, *settings_.tlsPort));
        impl->tlsBoundPort = impl->tlsAcceptor->local_endpoint(ec).port();
    }
    const std::size_t cores = usableCores();
    impl->workers.emplace(impl->context,
                          WorkerThreads::Options{std::min(cores, settings_.maxWorkerThreads),
                                                 settings_.maxWorkerThreads, kWorkerIdleExit,
                                                 board_ ? &board_->metrics : nullptr},
                          impl->log);
    impl->env.workers = &*impl->workers;
    if (board_) impl->heartbeat.emplace(impl->context, board_->metrics.loopHeartbeat);
    if (impl->heartbeat) impl->heartbeat->start();
    impl->accept();
    if (impl->tlsAcceptor) impl->accept(*impl->tlsAcceptor, true);
    asio::post(impl->acceptStrand, [raw] { raw->flushRefusalsEverySecond(); });
    impl->workers->start();
    impl_ = std::move(impl);
    if (board_) {
        board_->metrics.port = raw->boundPort;
        board_->metrics.connectionsLimit = static_cast<std::int64_t>(raw->maxConnections);
        board_->metrics.listening = true;
    }
    logQuietly(log_, [&] {
        return "Accepting at most " + std::to_string(raw->maxConnections) +
               " connections (MaxConnections " + std::to_string(settings_.maxConnections) +
               "; the open-file limit of " + std::to_string(files) + " leaves room for " +
               std::to_string(room) + " sessions); at most " +
               std::to_string(raw->pending->budget()) +
               " of them before their TLS handshake and sign-in";
    });
    if (raw->tlsAcceptor) {
        logQuietly(log_, [&] {
            return "TLS listener on " + settings_.listenAddress + " port " +
                   std::to_string(raw->tlsBoundPort) + " (TLS " + settings_.tlsMinimumVersion +
                   " and later" +
                   (settings_.tlsClientCaFile.empty() ? std::string()
                                                      : ", client certificates required") +
                   "): " + raw->certificates->current()->description();
        });
        const auto context = raw->certificates->current();
        if (board_) board_->metrics.tlsCertificateNotAfter = context->notAfter();
        // Started all the same (the plain port serves), but no TLS client will connect.
        if (!context->unusable().empty()) {
            logQuietly(log_, LogLevel::Warning, [&] {
                return "TLS: clients will refuse this certificate: " + context->unusable() +
                       "; replace " + settings_.tlsCertificateFile.string() +
                       " and its key, then send SIGHUP";
            });
        }
    }
    // The line that kavixd and the console both give, and that scripts wait for.
    logQuietly(log_, [&] {
        return "Server started on " + settings_.listenAddress + " port " +
               std::to_string(raw->boundPort);
    });
}

void TDSTCPServerTransport::reloadTls() {
    if (!impl_ || !impl_->certificates) return;
    std::string outcome;
    const bool reloaded = impl_->certificates->reload(outcome);
    logQuietly(log_, reloaded ? LogLevel::Info : LogLevel::Error, [&] { return outcome; });
    if (board_) board_->metrics.tlsCertificateNotAfter = impl_->certificates->current()->notAfter();
}

void TDSTCPServerTransport::stop() {
    if (!impl_) return;
    Impl& impl = *impl_;
    if (board_) board_->metrics.listening = false;
    // No new connections from here on. The acceptor closes on its strand, which may have to
    // wait for a free thread; meanwhile a connection that slips in is ended like the others.
    impl.stopping = true;
    std::promise<void> closing;
    auto closed = closing.get_future();
    asio::post(impl.acceptStrand, [&impl, &closing] {
        std::error_code ec;
        impl.acceptor->close(ec);
        impl.retryTimer.cancel();
        if (impl.tlsAcceptor) impl.tlsAcceptor->close(ec);
        impl.tlsRetryTimer.cancel();
        impl.refusalTimer.cancel();
        closing.set_value();
    });
    // A request in the middle of a statement ends when the statement does: after the grace
    // period its database work is interrupted, again and again until every connection is done.
    const auto graceEnd = std::chrono::steady_clock::now() + settings_.stopGrace;
    bool interrupting = false;
    for (;;) {
        std::vector<std::shared_ptr<TcpConnection>> open;
        {
            std::lock_guard lock(impl.mutex);
            for (const auto& c : impl.connections) {
                if (!c->finished()) open.push_back(c);
            }
        }
        for (auto& c : open) c->abort();
        const bool acceptorClosed =
            closed.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        if (open.empty() && acceptorClosed) break;
        if (open.empty() || std::chrono::steady_clock::now() < graceEnd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!interrupting) {
            interrupting = true;
            logQuietly(log_, LogLevel::Warning,
                       [] { return std::string("Stop: interrupting the requests still running"); });
        }
        for (auto& c : open) c->cancelWork();
        std::this_thread::sleep_for(kCancelInterval);
    }
    // Every session is released; what is left (refused sockets lingering, handlers of ended
    // connections) is dropped with the context.
    impl.work.reset();
    impl.context.stop();
    impl.workers->join();
    impl.refusals->flush(true);
    {
        std::lock_guard lock(impl.mutex);
        impl.connections.clear();
    }
    impl_.reset();
}

bool TDSTCPServerTransport::listening() const {
    return impl_ != nullptr;
}

std::uint16_t TDSTCPServerTransport::boundPort() const {
    return impl_ ? impl_->boundPort : 0;
}

std::uint16_t TDSTCPServerTransport::boundTlsPort() const {
    return impl_ ? impl_->tlsBoundPort : 0;
}

std::size_t TDSTCPServerTransport::connectionCount() const {
    return impl_ ? impl_->openConnections() : 0;
}

}  // namespace kavix::service
