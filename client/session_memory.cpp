/*
 * Remembers the calls that built up a server session so that a new session can be brought to the
 * same state. noteCall sorts a call by the effect that methodKind gives its method, and replaces
 * or drops what was kept for it. replay then lists what is left.
 */
#include "client/session_memory.h"

#include <algorithm>

#include "client/request_kinds.h"

namespace kavix::client {

bool SessionMemory::succeeded(const protocol::CallMethod& call, const std::string& answer) {
    // "Passed;" + the service account, or "Passed." for the others.
    if (methodKind(call.method).effect == SessionEffect::ServiceSignIn) {
        // Only the start is compared: "Passed;abc" succeeds, while "Passed." does not.
        return answer.rfind("Passed;", 0) == 0;
    }
    return answer == "Passed.";
}

void SessionMemory::noteCall(const protocol::CallMethod& call,
                             const std::optional<std::string>& answer) {
    const bool passed = answer && succeeded(call, *answer);
    const MethodKind kind = methodKind(call.method);
    auto samePrepared = [&](const protocol::CallMethod& c) { return c.method == call.method; };
    switch (kind.effect) {
        case SessionEffect::None:
            return;
        case SessionEffect::ServiceSignIn:
            serviceSignIn_.reset();
            // The old sign-in was dropped first, so a failed attempt leaves nothing to replay.
            if (passed) serviceSignIn_ = call;
            return;
        case SessionEffect::UserSignIn:
            // Signing in again closes the user connection and every statement on it.
            userSignIn_.reset();
            prepared_.clear();
            if (passed) userSignIn_ = call;
            return;
        case SessionEffect::Prepares:
            // Dropping the method's older call keeps one entry per method and moves a repeated one
            // to the end: A, B, A replays as B, A.
            prepared_.erase(std::remove_if(prepared_.begin(), prepared_.end(), samePrepared),
                            prepared_.end());
            if (passed) prepared_.push_back(call);
            return;
    }
}

std::vector<protocol::CallMethod> SessionMemory::replay() const {
    std::vector<protocol::CallMethod> calls;
    if (serviceSignIn_) calls.push_back(*serviceSignIn_);
    if (userSignIn_) calls.push_back(*userSignIn_);
    calls.insert(calls.end(), prepared_.begin(), prepared_.end());
    return calls;
}

void SessionMemory::clear() {
    serviceSignIn_.reset();
    userSignIn_.reset();
    prepared_.clear();
}

}  // namespace kavix::client
