#pragma once
// The server's live picture for the status listener: its counters, one row per session (the
// transport's part touched when a request starts and ends, the module's part after it), the last
// authentication-log lines, the last request errors and the addresses that must wait. Each part
// holds its own short lock, never across I/O or a database call, so a reader never waits for a
// request. Thread-safe. One per server, outliving it; passed in, not owned.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "service/server_metrics.h"
#include "service/session_row.h"

namespace kavix::service {

// Request kind and the name of the method or provider it names (escaped and cut short).
struct RequestSummary {
    RequestKind kind = RequestKind::Other;
    std::string name;
};
RequestSummary summarizeRequest(const protocol::RequestBody& request);

// The one record of a session: its connection, written by the transport, and what its module
// reports (none until the module exists, none again once it is released).
struct SessionRow {
    std::uint64_t id = 0;
    std::string address;
    std::uint16_t port = 0;
    std::string transportUser;  // empty until signed in
    std::chrono::system_clock::time_point connected{};
    std::optional<std::chrono::system_clock::time_point> lastRequest;
    std::uint64_t requests = 0;
    std::string currentCall;  // empty between requests
    std::chrono::system_clock::time_point currentSince{};
    std::optional<ModuleReport> module;
};

struct RecentError {
    std::chrono::system_clock::time_point when{};
    std::string errorClass;
    std::string message;   // cut short
    std::string handling;  // "reported" (filed, and mailed when a mail server is set) or "known"
};

struct ThrottledAddress {
    std::string address;
    std::string stage;  // "transport" or "database"
    std::chrono::steady_clock::time_point until{};
};

class StatusBoard {
  public:
    ServerMetrics metrics;

    // Sessions: the transport opens, updates and closes a row; open() answers the row's id,
    // which the session's module gets as a SessionRowHandle.
    std::uint64_t open(std::string address, std::uint16_t port);
    void signedIn(std::uint64_t id, const std::string& transportUser);
    void requestStarted(std::uint64_t id, const RequestSummary& request);
    void requestEnded(std::uint64_t id);
    void closed(std::uint64_t id);
    std::vector<SessionRow> sessions() const;  // in the order they were opened
    // The database connections that the sessions' modules report open, counted without a copy.
    std::size_t databaseConnectionsOpen() const;

    // The authentication log's lines as written (without line ends); the last few are kept.
    void authenticationLines(const std::string& text);
    std::vector<std::string> lastAuthenticationLines() const;

    void error(RecentError e);
    // An error offered to the notification layer; `reported`: the layer processed it (filed,
    // mailed when a mail server is set), else it is a known error.
    void error(const std::exception_ptr& error, bool reported);
    std::vector<RecentError> lastErrors() const;  // newest last

    void throttled(const std::string& address, const std::string& stage,
                   std::chrono::steady_clock::time_point until);
    // Those still waiting now, soonest free first.
    std::vector<ThrottledAddress> throttledNow() const;

    static constexpr std::size_t kKeptLines = 40;
    static constexpr std::size_t kKeptErrors = 25;
    static constexpr std::size_t kKeptThrottled = 1000;

  private:
    friend class SessionRowHandle;
    void attachModule(std::uint64_t id, ModuleReport report);
    void updateModule(std::uint64_t id, ModuleReport report);
    void detachModule(std::uint64_t id) noexcept;

    mutable std::mutex sessionsMutex_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, SessionRow> sessions_;

    mutable std::mutex eventsMutex_;
    std::deque<std::string> authLines_;
    std::deque<RecentError> errors_;
    std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> throttled_;
};

}  // namespace kavix::service
