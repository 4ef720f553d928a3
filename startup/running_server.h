#pragma once
// RunningServer: the one assembly of a running server, which kavixd and the console configure
// and call. Its parts are the members below: they are built in the order they are declared,
// started in that order, and stop() and the destructor take them down in the reverse order, so
// each part outlives every part that uses it. One controlling thread builds, starts and stops it;
// the parts serve their own threads (see each part's header).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/settings.h"
#include "database/database.h"
#include "diagnostics/error_notification.h"
#include "service/log_sink.h"
#include "service/open_file_limit.h"
#include "service/server_container.h"
#include "service/status_board.h"
#include "status/readiness.h"
#include "status/status_server.h"

namespace kavix::startup {

struct RunningServerOptions {
    const Settings& settings;  // outlives the server, as do `clock` and what `log` writes to
    const Clock& clock;
    service::LogSink log;
    std::string program;                 // "kavixd" or "kavix-server", as /metrics names it
    std::vector<std::string> arguments;  // the command line without the program path
    // The database the program shows, for error reports' "BugAccount"; called from any thread.
    std::function<std::string()> databaseText;
};

class RunningServer {
  public:
    // Builds every part; nothing listens yet. Throws what a part raises (an unusable database
    // driver setting, for example).
    explicit RunningServer(RunningServerOptions options);
    ~RunningServer() = default;  // the members' reverse order stops each listener first
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    // The client listener (throws when it cannot listen), then the status listener.
    void start();
    // The status listener alone, when StatusListen is set; one that cannot listen is logged and
    // the server serves on without it. The console starts the client listener from its window.
    void startStatus();
    // The first step of a planned stop: /readyz answers 503 from now on, so that a balancer
    // sends no new sessions, while the server goes on accepting and serving as before.
    void beginDrain();
    // The status listener, then the client listener (which closes each session at its next
    // request boundary, within StopGraceMs). Twice is harmless.
    void stop();
    // From any thread while stop() runs: stop at once (see TDSTCPServerTransport::hurry).
    void hurry() { container_.DSTCPServerTransport1().hurry(); }

    service::TServerContainer1& container() { return container_; }
    diagnostics::ErrorNotification& notification() { return *notification_; }

  private:
    RunningServerOptions options_;
    // Raised before any part opens a descriptor: each session holds a socket and its database
    // files, and the soft limit as found (often 1024) runs out at about a hundred sessions.
    service::OpenFileLimit files_;
    std::unique_ptr<diagnostics::ErrorNotification> notification_;
    // What the status listener reads; the session modules report to it.
    service::StatusBoard board_;
    std::unique_ptr<db::Driver> driver_;  // shared by every session module
    service::TServerContainer1 container_;
    std::optional<status::ReadinessProbe> readiness_;   // when ReadyDatabases is set
    std::optional<status::StatusServer> statusServer_;  // when StatusListen is set
};

}  // namespace kavix::startup
