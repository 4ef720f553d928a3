#pragma once
// Which requests a reconnecting client may send again when it cannot know whether the server ran
// them: reads may, anything that may write may not. One table (request_kinds.cpp) holds the
// answer for every request and remote method, with its reason.
#include <string_view>

#include "protocol/messages.h"

namespace kavix::client {

// What a remote method leaves in the session that a new session must be given again.
enum class SessionEffect {
    None,
    ServiceSignIn,  // opens the service connection
    UserSignIn,     // opens the user connection
    Prepares,       // prepares statements on the user connection for the provider reads
};

struct MethodKind {
    std::string_view name;  // without "TServerMethods1."
    bool onlyReads;
    SessionEffect effect;
    std::string_view reason;
};

// The kind of a remote method; a method not in the table may write.
MethodKind methodKind(std::string_view method);
// True when the request changes nothing on the server beyond what a new session redoes anyway,
// so that sending it twice is harmless.
bool onlyReads(const protocol::RequestBody& body);

}  // namespace kavix::client
