#pragma once
// A request that failed on the server, as the client sees it: the server's error kind (its class
// name, such as "EDatabaseError") and message, and the SQLSTATE when the database gave one.
#include <string>

#include "common/errors.h"

namespace kavix::client {

class RemoteError final : public EServerError {
  public:
    RemoteError(std::string kind, const std::string& message, std::string sqlState = {})
        : EServerError(message), kind_(std::move(kind)), sqlState_(std::move(sqlState)) {}
    // The server's kind, so errorKind() and "Error Class: " texts show what failed there.
    std::string_view kind() const noexcept override { return kind_; }
    const std::string& sqlState() const noexcept { return sqlState_; }

  private:
    std::string kind_;
    std::string sqlState_;
};

}  // namespace kavix::client
