#pragma once
// TServerMethods1Client: the client side of the session module's remote methods. Each method
// has a command slot, filled and prepared at its first call and reused afterwards. Works over an
// open connection that it does not own and never closes; every client object on one connection
// talks to the same server session. Used by one thread at a time.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/client_connection.h"
#include "client/server_method_command.h"
#include "common/value.h"

namespace kavix::client {

// "Connection cannot be nil.  Make sure the connection has been opened."
extern const char* const kConnectionNilMessage;

// The remote methods of TServerMethods1, one per method of TServerMethods1Client, in its order.
// The protocol names no request that lists a server's methods, so a client knows them from here.
extern const std::array<std::string_view, 8> kServerMethodNames;

// The base of generated remote method clients: the connection and the instance-owner flag.
class TDSAdminClient {
  public:
    // Throws Exception(kConnectionNilMessage) when `connection` is null or not open.
    explicit TDSAdminClient(ClientConnection* connection, bool instanceOwner = true);
    virtual ~TDSAdminClient() = default;
    TDSAdminClient(const TDSAdminClient&) = delete;
    TDSAdminClient& operator=(const TDSAdminClient&) = delete;

    ClientConnection& connection() const { return *connection_; }
    // No method of the server class takes an object argument, so nothing depends on it.
    bool instanceOwner() const { return instanceOwner_; }

  private:
    ClientConnection* connection_;  // not owned
    bool instanceOwner_;
};

class TServerMethods1Client final : public TDSAdminClient {
  public:
    explicit TServerMethods1Client(ClientConnection* connection);
    TServerMethods1Client(ClientConnection* connection, bool instanceOwner);
    ~TServerMethods1Client() override;

    std::string KAVIX_AuthenticationTest(const std::string& database, const std::string& username,
                                         const std::string& password, const std::string& ipaddress);
    std::string KAVIX_AuthenticationServer(const std::string& database,
                                           const std::string& ipaddress);
    std::string KAVIX_RetrieveMenu(const std::string& KavixUser);
    std::string KAVIX_AttendanceTeam(std::int32_t team, const Timestamp& rundate);
    std::string KAVIX_ActiveTeamList(const std::string& username, const Timestamp& rundate);
    std::string KAVIX_ActivityChart(const std::string& username, const Timestamp& rundate);
    std::string KAVIX_MainMenuStats(const std::string& username, const Timestamp& rundate);
    std::string KAVIX_LogAccess(const std::string& username, std::int32_t module,
                                const std::string& action, const std::string& version,
                                std::int32_t processtime);

    // The command of a method ("KAVIX_LogAccess"); null until its first call.
    const ServerMethodCommand* command(std::string_view method) const;
    // How many commands exist (one per method called so far).
    int commandCount() const;

  private:
    std::string run(std::unique_ptr<ServerMethodCommand>& slot, const char* method,
                    std::vector<Value> inputs);

    std::unique_ptr<ServerMethodCommand> FKAVIX_AuthenticationTestCommand;
    std::unique_ptr<ServerMethodCommand> FKAVIX_AuthenticationServerCommand;
    std::unique_ptr<ServerMethodCommand> FKAVIX_RetrieveMenuCommand;
    std::unique_ptr<ServerMethodCommand> FKAVIX_AttendanceTeamCommand;
    std::unique_ptr<ServerMethodCommand> FKAVIX_ActiveTeamListCommand;
    std::unique_ptr<ServerMethodCommand> FKAVIX_ActivityChartCommand;
    std::unique_ptr<ServerMethodCommand> FKAVIX_MainMenuStatsCommand;
    std::unique_ptr<ServerMethodCommand> FKAVIX_LogAccessCommand;
};

}  // namespace kavix::client
