#pragma once
// What one client connection tells the status board: its row, its bytes, its requests, its
// sign-in and its end, and the counters that go with them. Without a board every call does
// nothing. Used from the connection's strand only, like the connection that owns it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/messages.h"
#include "service/session_row.h"
#include "service/status_board.h"
#include "tls/tls_stream.h"

namespace kavix::service {

class ConnectionReport {
  public:
    explicit ConnectionReport(StatusBoard* board) : board_(board) {}
    ~ConnectionReport() { closed(); }
    ConnectionReport(const ConnectionReport&) = delete;
    ConnectionReport& operator=(const ConnectionReport&) = delete;

    // The session begins: its row opens; the handle goes to its module.
    SessionRowHandle opened(const std::string& address, std::uint16_t port);
    void tlsHandshakeFailed(tls::FailureReason reason) noexcept;
    // The address must wait `wait` before its next transport sign-in counts.
    void throttled(const std::string& address, std::chrono::milliseconds wait) const;
    void received(std::size_t bytes) noexcept;
    void sent(std::size_t bytes) noexcept;
    void signInRefused() noexcept;
    void signedIn(const std::string& transportUser);
    void requestStarted(const protocol::RequestBody& request);
    void requestEnded(bool answered, std::chrono::nanoseconds took) noexcept;
    // The row closes and the session's counts go; later calls do nothing.
    void closed() noexcept;

  private:
    StatusBoard* board_;
    std::uint64_t id_ = 0;   // the row, once opened
    bool signedIn_ = false;  // counted in the board's signed-in sessions
    RequestKind current_ = RequestKind::Other;
};

}  // namespace kavix::service
