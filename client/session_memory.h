#pragma once
// What a server session holds that a client can give a new session again: the sign-ins that
// succeeded and the statements that the data-request methods prepared, as the calls that made
// them. Kept in memory only, never logged (a user sign-in carries the database password). Not
// thread-safe: the connection that owns it serialises its use.
#include <optional>
#include <string>
#include <vector>

#include "protocol/messages.h"

namespace kavix::client {

class SessionMemory {
  public:
    // Takes note of a remote method's call and the string it answered (nullopt: the call
    // failed with an error). A call that failed undoes what it would have set, as it does in
    // the server: the connection it reopens is then closed.
    void noteCall(const protocol::CallMethod& call, const std::optional<std::string>& answer);
    // The calls that rebuild the session, in the order to make them: the sign-ins first.
    std::vector<protocol::CallMethod> replay() const;
    // Whether `answer` is what a replayed call must answer for the session to be as it was.
    static bool succeeded(const protocol::CallMethod& call, const std::string& answer);
    void clear();

  private:
    std::optional<protocol::CallMethod> serviceSignIn_;
    std::optional<protocol::CallMethod> userSignIn_;
    std::vector<protocol::CallMethod> prepared_;  // the last successful call of each method
};

}  // namespace kavix::client
