#include "status/status_server.h"

#include <httplib.h>

#include <asio/ip/address.hpp>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/errors.h"
#include "service/constant_time.h"
#include "status/history.h"
#include "status/metrics_text.h"
#include "status/status_page.h"

namespace kavix::status {
namespace {

// A scrape, a balancer's probe and an operator's browser at once; more wait in the queue.
constexpr std::size_t kThreads = 4;
constexpr auto kReadTimeout = std::chrono::seconds(5);

std::string hostForUrl(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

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

struct StatusServer::Impl {
    StatusSources sources;
    service::LogSink log;
    httplib::Server http;
    History history;
    std::thread listener;
    std::thread sampler;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::uint16_t port = 0;

    Impl(StatusSources s, service::LogSink l) : sources(std::move(s)), log(std::move(l)) {}

    std::string address() const {
        return hostForUrl(sources.settings.statusHost) + ":" + std::to_string(port);
    }

    // Every path: loopback freely, others with the token only.
    httplib::Server::HandlerResponse admit(const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        if (isLoopbackAddress(req.remote_addr)) return httplib::Server::HandlerResponse::Unhandled;
        const std::string& token = sources.settings.statusToken;
        const std::string header = req.get_header_value("Authorization");
        constexpr std::string_view kBearer = "Bearer ";
        const bool presented = header.size() > kBearer.size() &&
                               std::string_view(header).substr(0, kBearer.size()) == kBearer;
        if (!token.empty() && presented &&
            service::constantTimeEquals(header.substr(kBearer.size()), token)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer realm=\"kavix status\"");
        res.set_content(token.empty() ? "StatusToken is not set: only loopback is served\n"
                                      : "A valid bearer token is needed\n",
                        "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }

    void routes() {
        http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return admit(req, res);
        });
        http.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(metricsText(sources), kMetricsContentType);
        });
        http.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
            const bool ok = loopAnswers(sources);
            res.status = ok ? 200 : 503;
            res.set_content(ok ? "ok\n" : "the client listener's event loop does not answer\n",
                            "text/plain; charset=utf-8");
        });
        http.Get("/readyz", [this](const httplib::Request&, httplib::Response& res) {
            const Readiness r = readiness(sources);
            res.status = r.ready ? 200 : 503;
            res.set_content(r.ready ? "ready\n" : "not ready:\n" + r.reasons,
                            "text/plain; charset=utf-8");
        });
        http.Get("/sessions.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(sessionsJson(sources), "application/json");
        });
        http.Get("/", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Security-Policy",
                           "default-src 'none'; style-src 'unsafe-inline'; "
                           "script-src 'unsafe-inline'; img-src data:");
            res.set_content(statusPage(sources, history, "http://" + address() + "/"),
                            "text/html; charset=utf-8");
        });
    }

    void sample() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            history.add(pointOf(sources.board.metrics));
            wake.wait_for(lock, History::kEvery, [this] { return stopping; });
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
    if (i.listener.joinable()) return;
    const std::string& host = i.sources.settings.statusHost;
    const std::string where =
        hostForUrl(host) + ":" + std::to_string(i.sources.settings.statusPort);
    i.http.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    i.http.set_read_timeout(kReadTimeout);
    i.http.set_write_timeout(kReadTimeout);
    i.http.set_keep_alive_timeout(5);
    i.http.set_payload_max_length(64 * 1024);
    i.routes();
    int port = i.sources.settings.statusPort;
    if (port == 0) {
        port = i.http.bind_to_any_port(host);
        if (port < 0) throw EOSError("Cannot listen for the status page on " + where);
    } else if (!i.http.bind_to_port(host, port)) {
        throw EOSError("Cannot listen for the status page on " + where + ": " +
                       std::strerror(errno));
    }
    i.port = static_cast<std::uint16_t>(port);
    {
        std::lock_guard lock(i.mutex);
        i.stopping = false;
    }
    i.listener = std::thread([&i] { i.http.listen_after_bind(); });
    // httplib's stop() does nothing before the loop runs: a stop soon after the start must wait.
    while (!i.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    i.sampler = std::thread([&i] { i.sample(); });
    logQuietly(i.log, [&] { return "Status page on " + url(); });
    if (!isLoopbackAddress(host) && i.sources.settings.statusToken.empty()) {
        logQuietly(i.log, service::LogLevel::Warning, [&] {
            return "StatusListen " + i.sources.settings.statusListen +
                   " is reachable from other hosts, but StatusToken is not set: only loopback "
                   "clients are served";
        });
    }
}

void StatusServer::stop() {
    Impl& i = *impl_;
    if (!i.listener.joinable()) return;
    i.http.stop();
    i.listener.join();
    {
        std::lock_guard lock(i.mutex);
        i.stopping = true;
    }
    i.wake.notify_all();
    i.sampler.join();
}

std::uint16_t StatusServer::boundPort() const {
    return impl_->port;
}

std::string StatusServer::url() const {
    return "http://" + impl_->address() + "/";
}

}  // namespace kavix::status
