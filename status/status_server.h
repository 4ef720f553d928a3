#pragma once
// The status listener: a small HTTP/1.1 server (cpp-httplib, on threads of its own, apart from
// the clients' port and event loop) with /metrics, /healthz, /readyz, the status page at / and
// /sessions.json. A peer other than loopback must present the bearer token of StatusToken on
// every path (401 otherwise); without a token only loopback is served. Handlers read snapshots
// only (see status_sources.h). start() and stop() from one controlling thread.
#include <cstdint>
#include <memory>
#include <string>

#include "service/log_sink.h"
#include "status/status_sources.h"

namespace kavix::status {

class StatusServer {
  public:
    // `sources` and what it names must outlive the server.
    StatusServer(StatusSources sources, service::LogSink log);
    ~StatusServer();  // stops
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Listens on settings.statusHost and statusPort; throws EOSError when it cannot. Logs
    // "Status page on http://ADDRESS:PORT/".
    void start();
    void stop();
    std::uint16_t boundPort() const;
    // "http://127.0.0.1:9187/"
    std::string url() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True for 127.0.0.0/8, ::1 and ::ffff:127.x.y.z.
bool isLoopbackAddress(const std::string& address);

}  // namespace kavix::status
