#pragma once
// A real server on loopback whose sessions get TServerMethods1, on two embedded demo databases
// (DEMOA, DEMOB) built once per test program by kavix-admin's demo command for 2019-07-22.
//   group 1: DEMOA, DEMOB -> demosvc     group 2: DEMOB, OLDB -> demoaux     alias OLDB -> DEMOB
// Every demo account has the password kDemoPassword. Built with KAVIX_METHODS_ON_POSTGRESQL the
// same two sites live on the PostgreSQL test cluster (KAVIX_PG_CLUSTER), reached through ODBC.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/client_connection.h"
#include "common/clock.h"
#include "common/settings.h"
#include "database/database.h"
#include "methods/server_methods.h"
#include "service/server_container.h"
#include "service/status_board.h"
#include "test_server.h"

namespace kavix::testing {

inline constexpr const char* kDemoPassword = "Tomato-Vine-2019";
inline const Timestamp kDemoNow{Date{2019, 7, 22}, Time{14, 5, 9}, 0};

// The data directory holding DEMOA and DEMOB; built at the first call, removed at exit.
const std::filesystem::path& demoDataDirectory();

// Transport values of the test server plus the two service-account groups and the alias.
Settings methodsSettings(const std::filesystem::path& folder);

class MethodsServer {
  public:
    MethodsServer();
    // Databases, accounts and driver from `settings`; transport values of the test server. The
    // sessions share `signInThrottle` when given (else one that never makes anybody wait).
    explicit MethodsServer(std::optional<Settings> settings,
                           std::shared_ptr<service::FailedAttemptThrottle> signInThrottle = {});
    ~MethodsServer();

    std::uint16_t port() const;
    std::uint16_t tlsPort() const;  // the TLS listener's, when the settings have TlsPort
    client::ConnectionOptions options() const;
    const Settings& settings() const { return settings_; }
    const Clock& clock() const { return clock_; }
    db::Driver& driver() { return *driver_; }
    methods::ServerMethodsContext context();

    // What the sessions' modules reported on their board rows (sessions without a module yet
    // have none).
    std::vector<service::ModuleReport> sessions() const;
    // The only session's; fails the test when there is not exactly one.
    service::ModuleReport session() const;
    std::vector<std::string> logLines() const;
    // "kind: message" of every error offered to the error notification so far.
    std::vector<std::string> offeredErrors() const;

  private:
    std::filesystem::path folder_;
    Settings settings_;
    FixedClock clock_{kDemoNow};
    std::unique_ptr<db::Driver> driver_;
    service::StatusBoard board_;
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
    std::vector<std::string> offered_;
    std::shared_ptr<service::FailedAttemptThrottle> signInThrottle_;
    std::unique_ptr<service::TServerContainer1> container_;
};

// Rows of a statement run directly on a database, for checking what the server wrote.
std::vector<Row> queryDirect(const std::string& database, const std::string& sql);

}  // namespace kavix::testing
