#pragma once
// kavixd: the server container without a window. Reads the settings, starts on the port of the
// command line (else the configured one), logs to stderr and stops cleanly on SIGTERM or SIGINT.
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/settings.h"
#include "service/log_sink.h"
#include "service/session_module.h"
#include "service/status_board.h"
#include "status/readiness.h"

namespace kavix::daemon {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitStartFailed = 1;
inline constexpr int kExitBadSettings = 2;

// `args` without the program name: [port] [database]; port 0 takes any free port. `sessionModules`
// makes each session's module; an empty one serves the transport alone (every method call is "not
// found"). Blocks until SIGTERM or SIGINT (SIGHUP, for logrotate, does not stop it); the caller
// must not have started threads yet, so that the signals reach this function alone.
int run(const std::vector<std::string>& args, service::SessionModuleFactory sessionModules);

// What the status listener reads; the session modules report to it. Outlives the server.
struct Observed {
    service::StatusBoard& board;
};

struct SessionModules {
    service::SessionModuleFactory factory;
    // Checks a database of ReadyDatabases; empty: none can be checked (each is not ready).
    status::DatabaseCheck databaseCheck;
};

// Makes the session module factory once the settings are loaded; settings, clock, log and
// `observed` outlive the server. A failure (for example an unusable database driver setting)
// stops start-up.
using SessionModuleMaker = std::function<SessionModules(
    const Settings& settings, const Clock& clock, service::LogSink log, const Observed& observed)>;
int run(const std::vector<std::string>& args, SessionModuleMaker makeSessionModules);

}  // namespace kavix::daemon
