#pragma once
// The status listener: a small HTTP/1.1 server with /metrics, /healthz, /readyz, the status
// page at / (its script at /status.js) and /sessions.json, on an event loop and a thread of its
// own, apart from the clients' port and loop. Who gets what is in status_routes.h. Handlers read
// snapshots only (see status_sources.h). start() and stop() from one controlling thread.
//
// It is its own small server, not a library's, because it must keep answering a balancer while
// peers try to stall it, and the libraries at hand (cpp-httplib, libmicrohttpd) offer only
// time-outs of inactivity and refusal at their connection limit, so a peer that trickles bytes
// or holds idle sockets wins. Here: an absolute deadline for each request head, a hard cap on its
// bytes and lines (431), a budget of connections well below the open-file limit with a share per
// address, eviction of the oldest waiting connection when it is full (so a fresh request always
// gets in), and shorter deadlines while crowded. Only GET and HEAD, no request bodies.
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

    // Listens on settings.statusHost and statusPort, alone (a port that another socket holds is
    // an error, never shared); throws EOSError when it cannot. Logs "Status page on
    // http://ADDRESS:PORT/".
    void start();
    void stop();
    std::uint16_t boundPort() const;
    // "http://127.0.0.1:9187/"
    std::string url() const;
    // Connections open at most (StatusMaxConnections, held to the open-file limit).
    std::size_t connectionBudget() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True for 127.0.0.0/8, ::1 and ::ffff:127.x.y.z.
bool isLoopbackAddress(const std::string& address);

}  // namespace kavix::status
