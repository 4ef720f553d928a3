/*
 * Signs in with a database's service account, logs a start-up record and reads the system values,
 * all over one open connection. runDatabaseCheck() makes the steps in order and each feeds the
 * next: the sign-in answer yields the account, and account and record go to the access log. A
 * refused sign-in ends the run early, and describe() turns the outcome into one line.
 */
#include "startup/database_check.h"

#include <algorithm>
#include <cctype>

#include "common/settings.h"
#include "common/utf8.h"

namespace kavix::startup {

// Looks anywhere in the answer; neither the initial "Failed." nor "Exception." contains the text.
bool ServiceSignIn::passed() const {
    return answer.find("Passed;") != std::string::npos;
}

// An error derived from std::exception becomes part of the result, so the caller can report it
// like a refusal.
ServiceSignIn signInService(client::TServerMethods1Client& methods, const std::string& database) {
    ServiceSignIn result;
    try {
        result.answer = methods.KAVIX_AuthenticationServer(database, kLocalServer);
    } catch (const std::exception& e) {
        result.answer = "Exception.";
        result.error = e.what();
    }
    return result;
}

// "Passed;service_account" gives "SERVICE_AC". The cut comes before the trimming, so leading
// blanks use up some of the ten characters. An answer without a semicolon gives an empty account.
std::string accountOf(const std::string& answer) {
    const auto semicolon = answer.find(';');
    if (semicolon == std::string::npos) return {};
    // Ten characters, not bytes: a name is never cut inside a character.
    return normaliseName(utf8Prefix(std::string_view(answer).substr(semicolon + 1), 10));
}

std::string logStartup(client::TServerMethods1Client& methods, const std::string& account,
                       const std::string& record, const std::string& versionText,
                       std::chrono::milliseconds elapsed) {
    // Clamped in the wide type before the cast, so a negative time becomes 0 and one beyond about
    // 24.8 days stays at the largest 32-bit value instead of wrapping.
    const auto ms = static_cast<std::int32_t>(
        std::clamp<std::chrono::milliseconds::rep>(elapsed.count(), 0, INT32_MAX));
    return methods.KAVIX_LogAccess(account, kStartupModule, record, "OS/" + versionText, ms);
}

void openSystemValues(client::ClientDataSet& dataset) {
    dataset.Close();
    dataset.clearFields();
    dataset.clearParams();
    dataset.ProviderName = kSystemProvider;
    dataset.Open();
}

DatabaseCheckOutcome runDatabaseCheck(client::ClientConnection& connection,
                                      const DatabaseCheckOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    DatabaseCheckOutcome outcome;
    client::TServerMethods1Client methods(&connection);
    outcome.signIn = signInService(methods, options.database);
    // The remaining fields keep their defaults: empty texts and 0 system values.
    if (!outcome.signIn.passed()) return outcome;
    outcome.account = accountOf(outcome.signIn.answer);
    outcome.record = startupRecord(lookupStartupParts(options.portText, options.computerName,
                                                      options.lookup, options.regional));
    // The elapsed time is taken just before the call, so it covers the sign-in and the address
    // lookup, but not the logging itself or the read below.
    outcome.logAnswer = logStartup(methods, outcome.account, outcome.record, options.versionText,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - started));
    // Declared before the dataset that points to it, so it is destroyed after it.
    client::DSProviderConnection provider(&connection, "TServerMethods1");
    client::ClientDataSet dataset(&provider);
    openSystemValues(dataset);
    outcome.systemValues = dataset.RecordCount();
    return outcome;
}

// A wildcard address means every interface when listening but names no host to connect to, so it
// is replaced by the loopback address of the same family. An empty address counts as IPv4; others
// pass unchanged.
std::string localServerHost(const std::string& listenAddress) {
    if (listenAddress.empty() || listenAddress == "0.0.0.0") return "127.0.0.1";
    if (listenAddress == "::" || listenAddress == "[::]") return "::1";
    return listenAddress;
}

std::string describe(const std::string& database, const DatabaseCheckOutcome& outcome) {
    std::string line = "Database check of \"" + database + "\": ";
    // Tested first: a sign-in that raised an error has not passed either, and its message would be
    // lost in the next line.
    if (outcome.signIn.error) return line + "sign-in raised an error: " + *outcome.signIn.error;
    if (!outcome.signIn.passed()) return line + "Connection to server failed";
    return line + "service account " + outcome.account + " signed in; start-up record \"" +
           outcome.record + "\" logged (" + outcome.logAnswer + "); " +
           std::to_string(outcome.systemValues) + " system values read";
}

}  // namespace kavix::startup
