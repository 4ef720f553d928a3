#pragma once
// Where the status listener reads from: snapshots only (the board's atomics and short-locked
// tables, its session rows among them, the notification layer's counts, the readiness cache),
// never a session module, a database or the transport, so no request waits for a client's work.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/settings.h"
#include "diagnostics/error_notification.h"
#include "service/status_board.h"
#include "status/readiness.h"

namespace kavix::status {

// Everything named here outlives the status server; the pointers may be null.
struct StatusSources {
    const Settings& settings;
    const service::StatusBoard& board;
    const diagnostics::ErrorNotification* notification = nullptr;
    const ReadinessProbe* readiness = nullptr;
    std::string program;  // "kavixd" or "kavix-server"
    std::string version;
    std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
};

// One session as the page and /sessions.json show it: its board row, the connection's part and
// what its module reported. Never a password.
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

// Readiness: whether the client listener accepts and every ReadyDatabases entry is usable;
// the reasons when not, one per line.
struct Readiness {
    bool ready = false;
    std::string reasons;
};
Readiness readiness(const StatusSources& sources);

// Whether the transport's event loop ran its heartbeat recently.
bool loopAnswers(const StatusSources& sources);

}  // namespace kavix::status
