#include "service/ds_tcp_server_transport.h"

#include <list>
#include <mutex>
#include <thread>

#include "common/errors.h"
#include "protocol/connection_codec.h"
#include "protocol/format.h"
#include "service/ds_server.h"
#include "service/tcp_connection.h"

namespace kavix::service {
namespace {

// A failed accept (out of descriptors, say) is retried after a pause instead of at once.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

std::size_t compressMoreThanOf(const std::vector<protocol::FilterSpec>& filters) {
    for (const auto& f : filters) {
        if (f.id != protocol::kZlibFilterId) continue;
        for (const auto& [name, value] : f.params) {
            if (name == protocol::kCompressMoreThanParam) return std::stoul(value);
        }
    }
    return protocol::kDefaultCompressMoreThan;
}

}  // namespace

struct TDSTCPServerTransport::Impl {
    asio::io_context context;
    std::optional<asio::ip::tcp::acceptor> acceptor;
    asio::steady_timer retryTimer{context};
    std::thread thread;
    std::uint16_t boundPort = 0;
    ConnectionEnvironment env;
    LogSink log;

    mutable std::mutex mutex;  // guards connections
    std::list<std::unique_ptr<TcpConnection>> connections;

    void accept() {
        acceptor->async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
            if (ec) {
                if (log) log("Accepting a connection failed: " + ec.message());
                retryTimer.expires_after(kAcceptRetryDelay);
                retryTimer.async_wait([this](std::error_code e) {
                    if (!e && acceptor && acceptor->is_open()) accept();
                });
                return;
            }
            reap();
            try {
                auto connection = std::make_unique<TcpConnection>(std::move(socket), env);
                TcpConnection& started = *connection;
                started.start();
                std::lock_guard lock(mutex);
                connections.push_back(std::move(connection));
            } catch (const std::exception& e) {
                // Out of threads or memory: this client is dropped, the server goes on.
                if (log) log(std::string("Connection refused: ") + e.what());
            }
            accept();
        });
    }

    // Joins and drops the connections whose threads have ended.
    void reap() {
        std::list<std::unique_ptr<TcpConnection>> done;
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
        done.clear();  // joins outside the lock
    }
};

TDSTCPServerTransport::TDSTCPServerTransport(const Settings& settings, LogSink log)
    : settings_(settings), log_(std::move(log)), port_(settings.port) {}

TDSTCPServerTransport::~TDSTCPServerTransport() {
    stop();
}

void TDSTCPServerTransport::start() {
    if (impl_) return;
    auto impl = std::make_unique<Impl>();
    impl->log = log_;
    impl->env.cipherKey = settings_.transportCipherKey;
    impl->env.maxFrameSize = settings_.maxFrameSize;
    impl->env.compressMoreThan = compressMoreThanOf(Filters);
    impl->env.authenticationTimeout = settings_.authenticationTimeout;
    impl->env.frameTimeout = settings_.frameTimeout;
    impl->env.authenticationManager = AuthenticationManager;
    if (!Server || !Server->ServerClass) throw Exception("The transport has no server class");
    impl->env.serverClass = Server->ServerClass;
    impl->env.log = log_;
    Impl* raw = impl.get();
    impl->env.onFinished = [raw] { asio::post(raw->context, [raw] { raw->reap(); }); };
    // A key or frame limit that the codec refuses fails here, not at every client.
    protocol::ServerCodec probe(
        {impl->env.cipherKey, impl->env.maxFrameSize, impl->env.compressMoreThan});

    const std::string where = settings_.listenAddress + " port " + std::to_string(port_);
    std::error_code ec;
    const auto address = asio::ip::make_address(settings_.listenAddress, ec);
    if (ec) throw EOSError("Cannot listen on " + where + ": " + ec.message());
    const asio::ip::tcp::endpoint endpoint(address, port_);
    asio::ip::tcp::acceptor acceptor(impl->context);
    if (acceptor.open(endpoint.protocol(), ec) ||
        acceptor.set_option(asio::socket_base::reuse_address(true), ec) ||
        acceptor.bind(endpoint, ec) ||
        acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
        throw EOSError("Cannot listen on " + where + ": " + ec.message());
    }
    impl->boundPort = acceptor.local_endpoint(ec).port();
    impl->acceptor.emplace(std::move(acceptor));
    impl->accept();
    impl->thread = std::thread([raw] { raw->context.run(); });
    impl_ = std::move(impl);
}

void TDSTCPServerTransport::stop() {
    if (!impl_) return;
    Impl& impl = *impl_;
    // No new connections from here on.
    asio::post(impl.context, [&impl] {
        std::error_code ec;
        impl.acceptor->close(ec);
        impl.retryTimer.cancel();
        impl.context.stop();
    });
    impl.thread.join();
    // Only this thread touches the list now; connections that end meanwhile post to a stopped
    // context, which never runs the posted work.
    std::list<std::unique_ptr<TcpConnection>> connections;
    {
        std::lock_guard lock(impl.mutex);
        connections.swap(impl.connections);
    }
    for (auto& c : connections) c->abort();
    connections.clear();  // joins: every session module is released when this returns
    impl_.reset();
}

bool TDSTCPServerTransport::listening() const {
    return impl_ != nullptr;
}

std::uint16_t TDSTCPServerTransport::boundPort() const {
    return impl_ ? impl_->boundPort : 0;
}

std::size_t TDSTCPServerTransport::connectionCount() const {
    if (!impl_) return 0;
    std::lock_guard lock(impl_->mutex);
    std::size_t open = 0;
    for (const auto& c : impl_->connections) open += c->finished() ? 0 : 1;
    return open;
}

}  // namespace kavix::service
