#pragma once
// One client session's requests after authentication: finds the remote method or provider of the
// session's module and turns every outcome, errors included, into an answer. The module is
// created at the first request that needs it and released with the session.
// Used by one thread at a time: whichever worker serves its connection's current request.
#include <memory>
#include <mutex>
#include <string>

#include "protocol/messages.h"
#include "service/ds_server_class.h"
#include "service/freed_memory.h"
#include "service/session_module.h"

namespace kavix::service {

// "Provider not exported: %s": for provider names that the module does not publish.
std::string providerNotFoundMessage(std::string_view provider);
// "%s method not found in the server method list", with the name as the request gave it.
std::string methodNotFoundMessage(std::string_view method);
// The answer a client gets for a failure: the error's kind and message, with the SQLSTATE of a
// database error.
protocol::ErrorAnswer errorAnswer(const std::exception& e);

class Session {
  public:
    Session(const TDSServerClass& serverClass, SessionInfo info);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Never throws for a failed request: the failure becomes an ErrorAnswer.
    protocol::AnswerBody handle(const protocol::RequestBody& request);

    bool hasModule() const { return module_ != nullptr; }
    // Releases the module now (the session is ending).
    void release();
    // From another thread: interrupts the database work of the request being handled.
    void cancel() noexcept;

  private:
    SessionModule* module();
    const RemoteMethod& findMethod(const std::string& qualifiedName);

    protocol::AnswerBody call(const protocol::CallMethod& request);
    protocol::AnswerBody parameters(const protocol::GetMethodParameters& request);
    SessionModule& providers(const std::string& provider);
    void offerError() const noexcept;  // inside a catch block only

    SessionMemory memory_;  // first: destroyed last, once the module's memory is freed
    const TDSServerClass& serverClass_;
    SessionInfo info_;
    std::mutex moduleMutex_;  // guards module_ (the pointer) against cancel()
    std::unique_ptr<SessionModule> module_;
};

}  // namespace kavix::service
