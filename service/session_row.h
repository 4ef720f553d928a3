#pragma once
// What a session module reports of itself on its session's status-board row, and the handle
// through which it does. The handle reaches the module with its session (SessionInfo::row); the
// module is the only writer of that part of the row, from its session's thread. Never a password.
#include <cstdint>
#include <string>
#include <vector>

#include "service/session_guid.h"

namespace kavix::service {

class StatusBoard;

// The user's sign-in as the module records it at a successful KAVIX_AuthenticationTest.
struct SignInState {
    std::string session_database;
    std::string session_username;
    std::string session_ipaddress;
    std::string session_started;
    std::string session_accessed;
    Guid session_guid{};
    bool operator==(const SignInState&) const = default;
};

struct ModuleReport {
    SignInState signIn;
    bool serviceConnected = false;
    std::string serviceDatabase;  // the database the service connection connects to
    std::string serviceUser;      // its account
    bool userConnected = false;
    std::string userDatabase;
    std::string lastActivity;                 // the text of the last TraceActivity
    std::vector<std::string> openStatements;  // catalogue statements open now
};

// Copyable, but one module at a time owns the row's module part: attach, update (any number of
// times), detach. Without a board (default-constructed) every call does nothing. The board and
// its row outlive the module.
class SessionRowHandle {
  public:
    SessionRowHandle() = default;
    SessionRowHandle(StatusBoard& board, std::uint64_t id) : board_(&board), id_(id) {}
    explicit operator bool() const { return board_ != nullptr; }
    std::uint64_t id() const { return id_; }

    void attach(ModuleReport report) const;
    void update(ModuleReport report) const;
    void detach() const noexcept;

  private:
    StatusBoard* board_ = nullptr;
    std::uint64_t id_ = 0;
};

}  // namespace kavix::service
