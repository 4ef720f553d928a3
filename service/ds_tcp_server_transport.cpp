#include "service/ds_tcp_server_transport.h"

#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <thread>
#include <utility>

#include "common/errors.h"
#include "protocol/connection_codec.h"
#include "protocol/format.h"
#include "service/connection_admission.h"
#include "service/live_connections.h"
#include "service/loop_heartbeat.h"
#include "service/open_file_limit.h"
#include "service/tcp_connection.h"
#include "service/tls_certificates.h"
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

// A socket that already listens: the one that holds the port across restarts of the process.
asio::ip::tcp::acceptor adopt(asio::io_context& context, int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw EOSError("Cannot use the listening socket " + std::to_string(fd) + ": " +
                       std::error_code(errno, std::generic_category()).message());
    }
    asio::ip::tcp::acceptor acceptor(context);
    std::error_code ec;
    acceptor.assign(address.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd,
                    ec);
    if (ec)
        throw EOSError("Cannot use the listening socket " + std::to_string(fd) + ": " +
                       ec.message());
    return acceptor;
}

asio::ip::tcp::acceptor listenerOf(asio::io_context& context, int& adopted, const std::string& host,
                                   std::uint16_t port) {
    if (adopted < 0) return listenOn(context, host, port);
    const int fd = std::exchange(adopted, -1);
    return adopt(context, fd);
}

}  // namespace

// The transport's own jobs: listening and accepting. Whether a socket is admitted is
// ConnectionAdmission's; the live connections and how they end are LiveConnections'.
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
    std::optional<WorkerThreads> workers;
    std::optional<LoopHeartbeat> heartbeat;
    std::uint16_t boundPort = 0;
    ConnectionEnvironment env;
    LogSink log;

    std::optional<FailedAttemptThrottle> throttle;
    std::optional<ConnectionAdmission> admission;
    LiveConnections live;
    std::atomic<bool> stopping{false};
    std::atomic<bool> acceptorsClosed{false};

    void accept() { accept(*acceptor, false); }

    void accept(asio::ip::tcp::acceptor& listener, bool secure) {
        // Each connection's socket gets a strand of its own, so that its handlers never overlap.
        listener.async_accept(
            asio::make_strand(context),
            asio::bind_executor(
                acceptStrand,
                [this, &listener, secure](std::error_code ec, asio::ip::tcp::socket socket) {
                    assert(acceptStrand.running_in_this_thread());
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
                        live.reap();
                        std::error_code ignored;
                        const auto ep = socket.remote_endpoint(ignored);
                        const std::string address =
                            ignored ? std::string("an unknown peer") : ep.address().to_string();
                        auto admitted = admission->decide(socket, address, secure, live.open());
                        if (!admitted) return;
                        live.add(std::make_shared<TcpConnection>(
                            std::move(socket), env, std::move(admitted->ticket),
                            secure ? certificates->current() : nullptr, admitted->pressed));
                    } catch (const std::exception& e) {
                        // Out of memory: this client is dropped, the server goes on.
                        logQuietly(log, LogLevel::Error,
                                   [&] { return std::string("Connection refused: ") + e.what(); });
                    }
                }));
    }

    void flushRefusalsEverySecond() {
        refusalTimer.expires_after(std::chrono::seconds(1));
        refusalTimer.async_wait([this](std::error_code ec) {
            if (ec || stopping) return;
            admission->refusals().flush();
            flushRefusalsEverySecond();
        });
    }

    // On the accept strand: nothing is accepted after this.
    void closeAcceptors() {
        std::error_code ec;
        acceptor->close(ec);
        retryTimer.cancel();
        if (tlsAcceptor) tlsAcceptor->close(ec);
        tlsRetryTimer.cancel();
        refusalTimer.cancel();
        acceptorsClosed = true;
        live.changed();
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
    hurried_ = false;
    auto impl = std::make_unique<Impl>();
    impl->env.cipherKey = settings_.transportCipherKey;
    impl->env.maxFrameSize = settings_.maxFrameSize;
    impl->env.compressMoreThan = compressMoreThanOf(Filters);
    impl->env.timeouts = {settings_.tlsHandshakeTimeout, settings_.firstFrameTimeout,
                          settings_.authenticationTimeout, settings_.frameTimeout,
                          settings_.idleTimeout};
    impl->env.board = board_;
    // New connections are refused cleanly before the open-file limit would fail them midway.
    const std::size_t files = openFileLimit();
    const std::size_t room = sessionCapacity(files);
    impl->env.authenticationManager = AuthenticationManager;
    impl->throttle.emplace(SignInThrottle);
    impl->env.throttle = &*impl->throttle;
    impl->env.serverClass = &serverClass;
    impl->log = [log = log_](LogLevel level, const std::string& line) {
        logQuietly(log, level, [&] { return line; });
    };
    impl->env.log = impl->log;
    impl->admission.emplace(
        ConnectionAdmission::Options{
            std::min(settings_.maxConnections, room),
            settings_.maxUnauthenticatedPerAddress,
            settings_.throttleExemptNetworks,
            {impl->env.cipherKey, impl->env.maxFrameSize, impl->env.compressMoreThan}},
        impl->log, board_ ? &board_->metrics : nullptr);
    impl->env.refusals = &impl->admission->refusals();
    Impl* raw = impl.get();
    impl->env.onFinished = [raw] {
        raw->live.changed();
        asio::post(raw->acceptStrand, [raw] { raw->live.reap(); });
    };
    // A key or frame limit that the codec refuses fails here, not at every client.
    protocol::ServerCodec probe(
        {impl->env.cipherKey, impl->env.maxFrameSize, impl->env.compressMoreThan});

    std::error_code ec;
    impl->acceptor.emplace(
        listenerOf(impl->context, AdoptedListener, settings_.listenAddress, port_));
    impl->boundPort = impl->acceptor->local_endpoint(ec).port();
    impl->env.plainPort = impl->boundPort;
    if (settings_.tlsPort) {
        try {
            impl->certificates.emplace(settings_);
        } catch (const std::exception& e) {
            throw EOSError(std::string("Cannot start the TLS listener: ") + e.what());
        }
        impl->tlsAcceptor.emplace(listenerOf(impl->context, AdoptedTlsListener,
                                             settings_.listenAddress, *settings_.tlsPort));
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
        board_->metrics.connectionsLimit =
            static_cast<std::int64_t>(raw->admission->maxConnections());
        board_->metrics.listening = true;
    }
    logQuietly(log_, [&] {
        return "Accepting at most " + std::to_string(raw->admission->maxConnections()) +
               " connections (MaxConnections " + std::to_string(settings_.maxConnections) +
               "; the open-file limit of " + std::to_string(files) + " leaves room for " +
               std::to_string(room) + " sessions); at most " +
               std::to_string(raw->admission->budget()) +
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
    asio::post(impl.acceptStrand, [&impl] { impl.closeAcceptors(); });
    // Each session ends at its next request boundary, with the answer to a request in progress
    // written first. A request in the middle of a statement ends when the statement does: after
    // the grace period (or at hurry()) its socket is shut and its database work interrupted,
    // again and again until every connection is done.
    logQuietly(log_, [&] {
        return "Stop: no new connections; each of the " + std::to_string(impl.live.open()) +
               " open is closed at its next request boundary, within StopGraceMs " +
               millisText(settings_.stopGrace);
    });
    impl.live.stop(
        settings_.stopGrace, kCancelInterval, [&impl] { return impl.acceptorsClosed.load(); },
        [this] { return hurried_.load(); },
        [this] {
            logQuietly(log_, LogLevel::Warning,
                       [] { return std::string("Stop: interrupting the requests still running"); });
        });
    // Every session is released; what is left (refused sockets lingering, handlers of ended
    // connections) is dropped with the context.
    impl.work.reset();
    impl.context.stop();
    impl.workers->join();
    impl.admission->refusals().flush(true);
    impl.live.clear();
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
    return impl_ ? impl_->live.open() : 0;
}

}  // namespace kavix::service
