#pragma once
// Error kinds. The kind name travels to clients after "Error Class: " and into mail subjects,
// so every kind is its own class and reports its own name.
#include <stdexcept>
#include <string>
#include <string_view>

namespace kavix {

class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    virtual std::string_view kind() const noexcept { return "Exception"; }
};

#define KAVIX_ERROR_KIND(Name, Base)                                      \
    class Name : public Base {                                            \
      public:                                                             \
        using Base::Base;                                                 \
        std::string_view kind() const noexcept override { return #Name; } \
    }

KAVIX_ERROR_KIND(EConvertError, Exception);   // a value that cannot take the wanted type
KAVIX_ERROR_KIND(EOSError, Exception);        // the operating system refused (files, sockets)
KAVIX_ERROR_KIND(ESettingsError, Exception);  // a missing or malformed setting
KAVIX_ERROR_KIND(EProtocolError, Exception);  // a frame or message that breaks the wire protocol
KAVIX_ERROR_KIND(EAuthenticationError, Exception);  // transport credentials refused
KAVIX_ERROR_KIND(EServerError, Exception);          // a failed remote call as the client sees it

// A database failure. `sqlState` is the five-character SQLSTATE when the engine gives one.
class EDatabaseError : public Exception {
  public:
    explicit EDatabaseError(const std::string& message, std::string sqlState = {})
        : Exception(message), sqlState_(std::move(sqlState)) {}
    std::string_view kind() const noexcept override { return "EDatabaseError"; }
    const std::string& sqlState() const noexcept { return sqlState_; }

  private:
    std::string sqlState_;
};

// Marks an error that the client's own request caused (a name the server does not have, a value
// of the wrong type, a sign-in that must wait): answered to the client like any other error of
// its kind, but no fault of the server, so never reported as one.
class ClientFault {
  public:
    virtual ~ClientFault() = default;
};
template <class Kind>
class ClientError final : public Kind, public ClientFault {
  public:
    using Kind::Kind;
};
inline bool isClientFault(const std::exception& e) noexcept {
    return dynamic_cast<const ClientFault*>(&e) != nullptr;
}

// The kind name of any exception: ours report their own, others are general errors.
inline std::string_view errorKind(const std::exception& e) noexcept {
    if (auto* k = dynamic_cast<const Exception*>(&e)) return k->kind();
    return "Exception";
}

}  // namespace kavix
