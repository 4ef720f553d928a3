#pragma once
// The server's live picture for the status listener: its counters, the open connections (a
// small table that a connection touches when a request starts and ends), the last
// authentication-log lines, the last request errors and the addresses that must wait. Each part
// holds its own short lock, never across I/O or a database call, so a reader never waits for a
// request. Thread-safe. One per server, outliving it; passed in, not owned.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "service/server_metrics.h"

namespace kavix::service {

// Request kind and the name of the method or provider it names (escaped and cut short).
struct RequestSummary {
    RequestKind kind = RequestKind::Other;
    std::string name;
};
RequestSummary summarizeRequest(const protocol::RequestBody& request);

struct ConnectionRow {
    std::uint64_t id = 0;
    std::string address;
    std::uint16_t port = 0;
    std::string transportUser;  // empty until signed in
    std::chrono::system_clock::time_point connected{};
    std::optional<std::chrono::system_clock::time_point> lastRequest;
    std::uint64_t requests = 0;
    std::string currentCall;  // empty between requests
    std::chrono::system_clock::time_point currentSince{};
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

    // Connections (the transport's). open() answers the row's id.
    std::uint64_t open(std::string address, std::uint16_t port);
    void signedIn(std::uint64_t id, const std::string& transportUser);
    void requestStarted(std::uint64_t id, const RequestSummary& request);
    void requestEnded(std::uint64_t id);
    void closed(std::uint64_t id);
    std::vector<ConnectionRow> connections() const;

    // The authentication log's lines as written (without line ends); the last few are kept.
    void authenticationLines(const std::string& text);
    std::vector<std::string> lastAuthenticationLines() const;

    void error(RecentError e);
    std::vector<RecentError> lastErrors() const;  // newest last

    void throttled(const std::string& address, const std::string& stage,
                   std::chrono::steady_clock::time_point until);
    // Those still waiting now, soonest free first.
    std::vector<ThrottledAddress> throttledNow() const;

    static constexpr std::size_t kKeptLines = 40;
    static constexpr std::size_t kKeptErrors = 25;
    static constexpr std::size_t kKeptThrottled = 1000;

  private:
    mutable std::mutex connectionsMutex_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, ConnectionRow> connections_;

    mutable std::mutex eventsMutex_;
    std::deque<std::string> authLines_;
    std::deque<RecentError> errors_;
    std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> throttled_;
};

}  // namespace kavix::service
