#pragma once
// The server container: the one object that holds the remote service. It lives from start-up to
// program end; creating it does not start the server. Start and Stop (on DSServer1()) are
// called from one controlling thread.
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/settings.h"
#include "service/authentication_log.h"
#include "service/ds_authentication_manager.h"
#include "service/ds_server.h"
#include "service/ds_server_class.h"
#include "service/ds_tcp_server_transport.h"
#include "service/log_sink.h"
#include "service/session_module.h"

namespace kavix::service {

// The name under which clients address the session module's methods ("TServerMethods1.<name>").
inline constexpr std::string_view kSessionModuleClassName = "TServerMethods1";

class TServerContainer1 {
  public:
    // `settings` and `clock` must outlive the container. `sessionModules` makes the module of each
    // session; without one, every method call fails with the "method not found" message.
    // `requestErrors` is offered every error raised while serving a request (see RequestErrorHook).
    // `board`, when given, gets the server's live picture (see status_board.h) and must outlive
    // the container.
    TServerContainer1(const Settings& settings, const Clock& clock, LogSink log,
                      SessionModuleFactory sessionModules = {}, RequestErrorHook requestErrors = {},
                      StatusBoard* board = nullptr);
    ~TServerContainer1();  // stops the server
    TServerContainer1(const TServerContainer1&) = delete;
    TServerContainer1& operator=(const TServerContainer1&) = delete;

    TDSServer& DSServer1() { return server_; }
    TDSTCPServerTransport& DSTCPServerTransport1() { return transport_; }
    TDSServerClass& DSServerClass1() { return serverClass_; }
    TDSAuthenticationManager& DSAuthenticationManager1() { return authenticationManager_; }

    // The server class's answer: the session module factory (empty when none is registered).
    const SessionModuleFactory& DSServerClass1GetClass() const { return sessionModules_; }

    // The authentication handler: logs the attempt and compares the presented credentials with
    // the transport settings. Thread-safe. Throws EOSError when the log cannot be written.
    void DSAuthenticationManager1UserAuthenticate(const TDSAuthenticationManager& sender,
                                                  const std::string& protocol,
                                                  const std::string& context,
                                                  const std::string& user,
                                                  const std::string& password, bool& valid,
                                                  std::vector<std::string>& userRoles);

  private:
    const Settings& settings_;
    LogSink log_;
    SessionModuleFactory sessionModules_;
    AuthenticationLog authenticationLog_;
    TDSAuthenticationManager authenticationManager_;
    TDSServerClass serverClass_;
    TDSTCPServerTransport transport_;
    TDSServer server_;
};

}  // namespace kavix::service
