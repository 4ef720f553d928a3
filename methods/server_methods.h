#pragma once
// TServerMethods1: the session module. Each session gets its own instance with two database
// connections (SQLConnection1 for the service account, SQLConnection2 for the user's own
// account), its own catalogue of statements and providers, the sign-in state and the remote
// methods. Used by its session's thread only; needs no locks. It reports its state on its
// session's status-board row (SessionInfo::row) after every request. Every connect of the user
// connection, the sign-in's or a later statement's, counts as a database sign-in and waits as one.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/sql_connection.h"
#include "common/clock.h"
#include "common/settings.h"
#include "database/database.h"
#include "service/attempt_throttle.h"
#include "service/log_sink.h"
#include "service/session_module.h"
#include "service/status_board.h"

namespace kavix::methods {

inline constexpr const char* kPassed = "Passed.";
inline constexpr const char* kFailed = "Failed.";
// The module number under which the console records its own start-up, on the service connection.
inline constexpr std::int32_t kServerModuleNumber = 2000;

// "Error Class: " + kind + line feed + "Error Message: " + message.
std::string errorText(const std::exception& e);

// What a module needs from the server; everything must outlive the module.
struct ServerMethodsContext {
    const Settings& settings;
    const Clock& clock;
    db::Driver& driver;
    service::LogSink log;  // may be empty
    // Failed connects of the user connections per peer address and account, shared by every
    // module of one server; the factory makes one when none is given.
    std::shared_ptr<service::FailedAttemptThrottle> signInThrottle = {};
    service::StatusBoard* board = nullptr;  // told of database sign-ins; may be null
    // The rows of the answers that all modules of one server build at once
    // (MaxServerPendingReadBytes); the factory makes one when none is given.
    std::shared_ptr<catalogue::ReadBudget> readBudget = {};
};

class TServerMethods1 final : public service::SessionModule, private catalogue::ConnectGate {
  public:
    TServerMethods1(const ServerMethodsContext& context, service::SessionInfo info = {});
    ~TServerMethods1() override;
    TServerMethods1(const TServerMethods1&) = delete;
    TServerMethods1& operator=(const TServerMethods1&) = delete;

    catalogue::SqlConnection& SQLConnection1() { return sqlConnection1_; }
    catalogue::SqlConnection& SQLConnection2() { return sqlConnection2_; }
    catalogue::Catalogue& catalogue() { return catalogue_; }
    const service::SignInState& state() const { return state_; }

    // Records the time of the latest data request; the text goes to the server's log.
    void TraceActivity(const std::string& activity);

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

    // SessionModule
    const service::MethodTable& methods() const override { return methods_; }
    std::vector<std::string> providerNames() const override;
    std::vector<protocol::Param> providerParameters(std::string_view provider) override;
    protocol::RowSet readProvider(const protocol::ReadProvider& request) override;
    protocol::ExecuteResult executeProvider(const protocol::ExecuteProvider& request) override;
    protocol::ApplyResult applyUpdates(const protocol::ApplyUpdates& request) override;
    void cancel() noexcept override;

  private:
    service::MethodTable makeMethodTable();
    std::string prepareTeamDay(std::string_view statement, const std::string& username,
                               const Timestamp& rundate, const std::string& activity);
    catalogue::Provider& provider(std::string_view name);
    // Copies the state to the session's row. Never throws: it runs from destructors
    // (PublishOnExit), and a monitoring copy that fails to be made is not worth a failed request.
    void publish() noexcept;
    service::ModuleReport report() const;
    void countSignIn(service::SignInOutcome outcome) noexcept;
    // ConnectGate of the user connection (server_methods_sign_in.cpp).
    void admit(catalogue::SqlConnection& connection) override;
    void connected(const catalogue::SqlConnection& connection, bool ok) noexcept override;
    // Publishes when a request ends, however it ends.
    struct PublishOnExit {
        TServerMethods1& module;
        ~PublishOnExit() { module.publish(); }
    };

    const Settings& settings_;
    const Clock& clock_;
    service::LogSink log_;
    service::StatusBoard* board_;
    std::shared_ptr<service::FailedAttemptThrottle> signInThrottle_;
    service::SessionInfo info_;
    std::shared_ptr<catalogue::ReadBudget> readBudget_;  // outlives the catalogue
    // Declared before the catalogue: its statements must go before the connections.
    catalogue::SqlConnection sqlConnection1_;
    catalogue::SqlConnection sqlConnection2_;
    catalogue::Catalogue catalogue_;
    service::SignInState state_;
    std::string lastActivity_;
    service::MethodTable methods_;
};

// Makes a TServerMethods1 for each session; register it with the server class (the container's
// factory argument). Everything in `context` must outlive the server.
service::SessionModuleFactory serverMethodsFactory(ServerMethodsContext context);

}  // namespace kavix::methods
