/*
 * Runs the status listener on two threads: an event loop that accepts and serves connections, and
 * a sampler that records history points and probes the authentication log. A socket passes from
 * accept() to admit(), which may close an older connection to make room, and then lives as a
 * StatusConnection that calls back through the hooks for its answers, its deadlines and its
 * removal. The connection set and map belong to the loop's thread, which is why stop() posts
 * closeAll() to it. The mutex and condition variable serve to end the sampler.
 */
#include "status/status_server.h"

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/errors.h"
#include "service/open_file_limit.h"
#include "status/connection_set.h"
#include "status/history.h"
#include "status/log_writable.h"
#include "status/metrics_text.h"
#include "status/status_connection.h"
#include "status/status_page.h"

namespace kavix::status {
namespace {

using std::chrono::milliseconds;

// A request is one packet from a balancer or a browser: 5 s is plenty, 2 s while crowded.
constexpr milliseconds kHeadDeadline{5000};
constexpr milliseconds kCrowdedHeadDeadline{2000};
// A kept-alive connection waits this long for its next request (a browser's reload, a
// scraper's next scrape reconnects anyway).
constexpr milliseconds kIdleDeadline{5000};
constexpr milliseconds kCrowdedIdleDeadline{500};
// Without a pause, an accept that keeps failing would spin the loop.
constexpr milliseconds kAcceptRetry{100};
// Status connections may take at most this share of the open-file limit.
constexpr std::size_t kFileShare = 16;
// The sampler wakes at this pace, so a history point can come about this much later than it was
// due.
constexpr std::chrono::seconds kProbeEvery{2};

// A colon marks an IPv6 address, which needs brackets before a port can follow: "::1" becomes
// "[::1]".
std::string hostForUrl(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

// Text that is not a numeric address, such as a host name, counts as not loopback.
bool isLoopbackAddress(const std::string& address) {
    std::error_code ec;
    const auto a = asio::ip::make_address(address, ec);
    if (ec) return false;
    if (a.is_loopback()) return true;
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
    }
    return false;
}

// The order of the members matters: `budget` is computed from `sources`, `set` from `budget`, and
// the timer, acceptor and connections must be destroyed before the `context` they run on.
struct StatusServer::Impl {
    StatusSources sources;
    service::LogSink log;
    History history;
    std::size_t budget;
    std::uint16_t port = 0;

    // The listener's loop: everything below runs on its thread.
    asio::io_context context;
    // Holds a value only while listening: start() fills it, stop() empties it.
    std::optional<asio::ip::tcp::acceptor> acceptor;
    asio::steady_timer retry{context};
    ConnectionSet set;
    std::map<std::uint64_t, std::shared_ptr<StatusConnection>> connections;
    // Ids only count up, so a hook called late for an old connection cannot hit a newer one.
    std::uint64_t nextId = 1;
    ConnectionHooks hooks;
    std::thread loop;

    std::thread sampler;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;

    // With an open-file limit of 1024 the budget is at most 1024 / 16 = 64, and the second
    // argument of `set` is 64 / 8 = 8. With a limit of 64 the quotient 4 is raised to 8, and 8 / 8
    // = 1 is raised to 4. A smaller statusMaxConnections wins over the floor of 8.
    Impl(StatusSources s, service::LogSink l)
        : sources(std::move(s)),
          log(std::move(l)),
          budget(std::min(sources.settings.statusMaxConnections,
                          std::max<std::size_t>(8, service::openFileLimit() / kFileShare))),
          set(budget, std::max<std::size_t>(4, budget / 8)) {
        hooks.answer = [this](const RequestHead& head, bool loopback) {
            try {
                return route(head, loopback, {sources, history, "http://" + address() + "/"});
            } catch (const std::exception&) {
                return badRequest(500);  // out of memory: this answer fails, the listener stays
            }
        };
        hooks.answering = [this](std::uint64_t id) { set.answering(id); };
        hooks.waiting = [this](std::uint64_t id) { set.waiting(id); };
        // The one place where a connection leaves both tables, which keeps them in step.
        hooks.closed = [this](std::uint64_t id) {
            set.remove(id);
            connections.erase(id);
        };
        // Pressure is judged at the moment a deadline is asked for: 5000 ms shrink to 2000 ms for
        // a first head, and to 500 ms for the wait on a kept-alive connection.
        hooks.headDeadline = [this](bool first) {
            const bool crowded = set.underPressure();
            if (first) return crowded ? kCrowdedHeadDeadline : kHeadDeadline;
            return crowded ? kCrowdedIdleDeadline : kIdleDeadline;
        };
    }

    std::string address() const {
        return hostForUrl(sources.settings.statusHost) + ":" + std::to_string(port);
    }

    void accept() {
        acceptor->async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
            // Nothing is started again once the acceptor is closed, so run() can come to its end.
            // The is_open() test catches an accept that had succeeded before closeAll() ran but is
            // handled after it.
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
            if (ec) {
                // Out of descriptors (the clients' port may hold them): try again shortly.
                retry.expires_after(kAcceptRetry);
                retry.async_wait([this](std::error_code e) {
                    if (!e && acceptor->is_open()) accept();
                });
                return;
            }
            // The next accept is armed before admit(), so an exception there costs this socket and
            // does not end the chain of accepts.
            accept();
            admit(std::move(socket));
        });
    }

    void admit(asio::ip::tcp::socket socket) {
        std::error_code ec;
        const auto peer = socket.remote_endpoint(ec);
        // The peer has gone already; the socket closes as it goes out of scope.
        if (ec) return;
        const std::string address = peer.address().to_string();
        // Room is made before the newcomer is added, by closing at most one connection.
        if (const auto victim = set.victimFor(address)) {
            if (auto it = connections.find(*victim); it != connections.end()) {
                auto held = it->second;  // close() erases it from the map
                held->close();
            }
        }
        const std::uint64_t id = nextId++;
        auto c = std::make_shared<StatusConnection>(std::move(socket), id,
                                                    isLoopbackAddress(address), hooks);
        // Both tables know the id before start(), so a hook called from then on finds it.
        set.add(id, address);
        connections.emplace(id, c);
        c->start();
    }

    void closeAll() {
        std::error_code ignored;
        retry.cancel();
        if (acceptor) acceptor->close(ignored);
        // This ends only because close() leads to the `closed` hook, which erases the entry;
        // `held` keeps the object alive meanwhile.
        while (!connections.empty()) {
            auto held = connections.begin()->second;
            held->close();
        }
    }

    // The page's history, and whether the authentication log can take a sign-in's lines.
    void sample() {
        std::unique_lock lock(mutex);
        // Due at once, so the first pass already records a point.
        auto nextPoint = std::chrono::steady_clock::now();
        while (!stopping) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextPoint) {
                history.add(pointOf(sources.board.metrics));
                nextPoint = now + History::kEvery;
            }
            // The probe may be slow, so it runs without the mutex and stop() can set its flag
            // meanwhile.
            lock.unlock();
            const LogWritable w =
                authenticationLogWritable(sources.settings.authenticationLogFolder);
            // Unknown keeps the last verdict, which readiness() reports.
            if (w != LogWritable::Unknown) {
                sources.board.metrics.authenticationLogFailing = w == LogWritable::No;
            }
            lock.lock();
            wake.wait_for(lock, kProbeEvery, [this] { return stopping; });
        }
    }
};

StatusServer::StatusServer(StatusSources sources, service::LogSink log)
    : impl_(std::make_unique<Impl>(std::move(sources), std::move(log))) {}

StatusServer::~StatusServer() {
    stop();
}

void StatusServer::start() {
    Impl& i = *impl_;
    if (i.loop.joinable()) return;
    const std::string& host = i.sources.settings.statusHost;
    const std::string where =
        hostForUrl(host) + ":" + std::to_string(i.sources.settings.statusPort);
    std::error_code ec;
    // Takes numeric addresses only: a name such as "localhost" is not looked up but ends in the
    // exception below.
    const auto address = asio::ip::make_address(host, ec);
    if (ec) throw EOSError("Cannot listen for the status page on " + where + ": " + ec.message());
    const asio::ip::tcp::endpoint endpoint(address, i.sources.settings.statusPort);
    i.acceptor.emplace(i.context);
    // SO_REUSEADDR only lets a restart bind past connections in TIME_WAIT; without SO_REUSEPORT
    // a port that another listener holds is refused, never shared.
    if (i.acceptor->open(endpoint.protocol(), ec) ||
        i.acceptor->set_option(asio::socket_base::reuse_address(true), ec) ||
        i.acceptor->bind(endpoint, ec) ||
        i.acceptor->listen(asio::socket_base::max_listen_connections, ec)) {
        // Back to the state before the call, so that start() can be tried again.
        i.acceptor.reset();
        throw EOSError("Cannot listen for the status page on " + where + ": " + ec.message());
    }
    // Read back because with port 0 the system picks a free one.
    i.port = i.acceptor->local_endpoint(ec).port();
    {
        std::lock_guard lock(i.mutex);
        i.stopping = false;
    }
    // A context whose run() has ended stays stopped until restart(), so a start() after stop()
    // needs this.
    i.context.restart();
    // The first accept has to be pending before the thread starts: run() returns at once when it
    // has no work.
    i.accept();
    i.loop = std::thread([&i] {
        // A handler that throws costs its connection, never the listener.
        for (;;) {
            try {
                i.context.run();
                return;
            } catch (const std::exception& e) {
                logQuietly(i.log, service::LogLevel::Error,
                           [&] { return std::string("Status listener: ") + e.what(); });
            }
        }
    });
    i.sampler = std::thread([&i] { i.sample(); });
    logQuietly(i.log, [&] {
        return "Status page on " + url() + " (at most " + std::to_string(i.budget) +
               " connections)";
    });
    if (!isLoopbackAddress(host) && i.sources.settings.statusToken.empty()) {
        logQuietly(i.log, service::LogLevel::Warning, [&] {
            return "StatusListen " + i.sources.settings.statusListen +
                   " is reachable from other hosts, but StatusToken is not set: only loopback "
                   "clients get more than /healthz and /readyz";
        });
    }
}

void StatusServer::stop() {
    Impl& i = *impl_;
    if (!i.loop.joinable()) return;
    // The loop runs out of work once everything is closed, and then its thread ends. The acceptor
    // may be reset only after the join, since handlers use it until then.
    asio::post(i.context, [&i] { i.closeAll(); });
    i.loop.join();
    i.acceptor.reset();
    {
        // The flag is set under the mutex, so the sampler cannot miss the wake-up between testing
        // it and going to sleep.
        std::lock_guard lock(i.mutex);
        i.stopping = true;
    }
    i.wake.notify_all();
    i.sampler.join();
}

// 0 until a start() has succeeded; the last port stays readable after stop().
std::uint16_t StatusServer::boundPort() const {
    return impl_->port;
}

std::string StatusServer::url() const {
    return "http://" + impl_->address() + "/";
}

std::size_t StatusServer::connectionBudget() const {
    return impl_->budget;
}

}  // namespace kavix::status
