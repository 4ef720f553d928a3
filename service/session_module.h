#pragma once
// The per-session object the server class hands out: its remote methods and its providers.
// A module is created on the thread of its session and used only there, one request after
// another, so implementations need no locks. Errors are exceptions; their kind and message
// travel to the client and the session goes on.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"
#include "protocol/messages.h"
#include "service/session_row.h"

namespace kavix::service {

// A remote method's input: its name and type (ValueType::String, Int32 or Timestamp).
struct MethodParameter {
    std::string name;
    ValueType type = ValueType::String;
};

// `invoke` receives exactly the declared inputs, each already converted to its declared type,
// and answers the method's string result.
struct RemoteMethod {
    std::vector<MethodParameter> parameters;
    std::function<std::string(const std::vector<Value>& inputs)> invoke;
};

// Method name (without the class prefix) -> method.
using MethodTable = std::map<std::string, RemoteMethod, std::less<>>;

class SessionModule {
  public:
    virtual ~SessionModule() = default;

    // Stays valid, unchanged, for the module's life.
    virtual const MethodTable& methods() const = 0;

    // Provider operations, by provider name. An unknown name throws.
    virtual std::vector<std::string> providerNames() const = 0;
    virtual std::vector<protocol::Param> providerParameters(std::string_view provider) = 0;
    virtual protocol::RowSet readProvider(const protocol::ReadProvider& request) = 0;
    virtual protocol::ExecuteResult executeProvider(const protocol::ExecuteProvider& request) = 0;
    virtual protocol::ApplyResult applyUpdates(const protocol::ApplyUpdates& request) = 0;

    // The exception to the one-thread rule: called from the thread that stops the server while
    // a request runs, it makes that request's database work fail soon. Must be thread-safe.
    virtual void cancel() noexcept {}
};

// What a session knows about its connection.
struct SessionInfo {
    std::string protocol;  // "tcp/ip"
    std::string remoteAddress;
    std::uint16_t remotePort = 0;
    SessionRowHandle row;  // the session's status-board row, which its module reports to
};

// Makes the module of one session; called on that session's thread.
using SessionModuleFactory = std::function<std::unique_ptr<SessionModule>(const SessionInfo&)>;

}  // namespace kavix::service
