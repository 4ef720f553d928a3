#pragma once
// A read-only view of the session modules that exist right now, for monitoring and tests.
// Modules publish a copy of their state after every request; readers get copies. Thread-safe.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "methods/session_guid.h"

namespace kavix::service {

// The sign-in state of one session module. Never holds a password.
struct SessionState {
    std::string session_database;
    std::string session_username;
    std::string session_ipaddress;
    std::string session_started;
    std::string session_accessed;
    Guid session_guid{};
    bool operator==(const SessionState&) const = default;
};

struct SessionSnapshot {
    std::uint64_t id = 0;  // unique per module within one monitor
    std::string remoteAddress;
    std::uint16_t remotePort = 0;
    SessionState state;
    bool serviceConnected = false;
    std::string serviceDatabase;  // the database the service connection connects to
    std::string serviceUser;      // its account
    bool userConnected = false;
    std::string userDatabase;
    std::string lastActivity;                 // the text of the last TraceActivity
    std::vector<std::string> openStatements;  // catalogue statements open now
};

class SessionMonitor {
  public:
    std::uint64_t add(SessionSnapshot snapshot);  // returns the new id
    void update(const SessionSnapshot& snapshot);
    void remove(std::uint64_t id);

    std::vector<SessionSnapshot> sessions() const;  // in the order they were created
    std::optional<SessionSnapshot> find(std::uint64_t id) const;
    // The session whose client connects from that port of the loopback or any address.
    std::optional<SessionSnapshot> findByRemotePort(std::uint16_t port) const;

  private:
    mutable std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, SessionSnapshot> sessions_;
};

}  // namespace kavix::service
