#pragma once
// The window-free steps of the database check that the console's "Test Database Connectivity"
// and kavixd's launch share: sign in with the database's service account, build the start-up
// record, write it to the access log, read the system values. Runs on the caller's thread and
// waits for every remote call.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "client/client_connection.h"
#include "client/client_dataset.h"
#include "client/proxy.h"
#include "startup/startup_record.h"

namespace kavix::startup {

inline constexpr const char* kLocalServer = "Local Server";
inline constexpr std::int32_t kStartupModule = 2000;
inline constexpr const char* kSystemProvider = "DSP_0000_System";

struct ServiceSignIn {
    std::string answer = "Failed.";
    std::optional<std::string> error;  // the message, when the call raised an error
    // The answer contains "Passed;".
    bool passed() const;
};

// KAVIX_AuthenticationServer(database unchanged, "Local Server"). A raised error gives the
// answer "Exception." and its message.
ServiceSignIn signInService(client::TServerMethods1Client& methods, const std::string& database);

// The text after the answer's first ";", cut to 10 characters, trimmed, upper case.
std::string accountOf(const std::string& answer);

// KAVIX_LogAccess(account, 2000, record, "OS/" + version, elapsed); answers the method's result.
std::string logStartup(client::TServerMethods1Client& methods, const std::string& account,
                       const std::string& record, const std::string& versionText,
                       std::chrono::milliseconds elapsed);

// Closes the dataset, clears its fields and parameters and opens DSP_0000_System.
void openSystemValues(client::ClientDataSet& dataset);

struct DatabaseCheckOptions {
    std::string database;
    std::string portText;
    std::string versionText;
    std::string computerName;
    AddressLookup lookup;
    RegionalFormat regional = englishFormat();  // the separators of the coordinates
};

struct DatabaseCheckOutcome {
    ServiceSignIn signIn;
    std::string account;
    std::string record;     // empty when the sign-in did not pass
    std::string logAnswer;  // KAVIX_LogAccess's result
    std::size_t systemValues = 0;
};

// Every step on an open connection. The sign-in's failure is an outcome; errors of the lookup,
// the access-log call and the read are thrown.
DatabaseCheckOutcome runDatabaseCheck(client::ClientConnection& connection,
                                      const DatabaseCheckOptions& options);

// The host through which a program reaches its own server listening on `listenAddress`.
std::string localServerHost(const std::string& listenAddress);

// One line for a log.
std::string describe(const std::string& database, const DatabaseCheckOutcome& outcome);

}  // namespace kavix::startup
