#pragma once
// Where the status listener reads from: snapshots only (the board's atomics and short-locked
// tables, the session monitor's copies, the notification layer's counts, the readiness cache),
// never a session module, a database or the transport, so no request waits for a client's work.
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/settings.h"
#include "diagnostics/error_notification.h"
#include "methods/session_monitor.h"
#include "service/status_board.h"
#include "status/readiness.h"

namespace kavix::status {

// Everything named here outlives the status server; the pointers may be null.
struct StatusSources {
    const Settings& settings;
    const service::StatusBoard& board;
    const service::SessionMonitor* monitor = nullptr;
    const diagnostics::ErrorNotification* notification = nullptr;
    const ReadinessProbe* readiness = nullptr;
    std::string program;  // "kavixd" or "kavix-server"
    std::string version;
    std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
};

// One client connection as the page and /sessions.json show it: the transport's row joined
// with the session module's sign-in state. Never a password.
struct SessionView {
    std::string address;
    std::uint16_t port = 0;
    std::string transportUser;  // empty: not signed in yet
    std::string database;       // the database signed in to (else the service connection's)
    std::string databaseUser;   // the user's own account, once signed in
    std::string serviceUser;    // the service account in use, if any
    std::chrono::system_clock::time_point since{};
    std::optional<std::chrono::system_clock::time_point> lastRequest;
    std::uint64_t requests = 0;
    std::string currentCall;
    std::string lastActivity;
};
// Names longer than kShownNameBytes are cut short with "…".
std::vector<SessionView> sessionViews(const StatusSources& sources);

// Database connections open now, from the session monitor's copies (two per signed-in session).
std::size_t databaseConnectionsOpen(const StatusSources& sources);

// Readiness: whether the client listener accepts and every ReadyDatabases entry is usable;
// the reasons when not, one per line.
struct Readiness {
    bool ready = false;
    std::string reasons;
};
Readiness readiness(const StatusSources& sources);

// Whether the transport's event loop ran its heartbeat recently.
bool loopAnswers(const StatusSources& sources);

// An error offered to the notification layer, as the page lists it; `reported`: the layer
// processed it (filed, mailed when a mail server is set), else it is a known error.
service::RecentError recentError(const std::exception_ptr& error, bool reported);

}  // namespace kavix::status
