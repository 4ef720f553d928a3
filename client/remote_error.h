#pragma once
// A request that failed on the server, as the client sees it: the server's error kind (its class
// name, such as "EDatabaseError") and message, and the SQLSTATE when the database gave one.
#include <string>

#include "common/errors.h"

namespace kavix::client {

class RemoteError final : public EServerError {
  public:
    RemoteError(std::string kind, const std::string& message, std::string sqlState = {},
                bool closesConnection = false)
        : EServerError(message),
          kind_(std::move(kind)),
          sqlState_(std::move(sqlState)),
          closesConnection_(closesConnection) {}
    // The server's kind, so errorKind() and "Error Class: " texts show what failed there.
    std::string_view kind() const noexcept override { return kind_; }
    const std::string& sqlState() const noexcept { return sqlState_; }
    // An unnumbered error (the server busy, a time-out): the server closed the connection.
    bool closesConnection() const noexcept { return closesConnection_; }

  private:
    std::string kind_;
    std::string sqlState_;
    bool closesConnection_;
};

// A request that may write was sent, and the connection broke before its answer came: the
// server may have run it or not, and it is not sent again. Catch it apart from other connection
// failures to check (or let a person check) what the server holds.
KAVIX_ERROR_KIND(EUnknownOutcome, EOSError);

}  // namespace kavix::client
