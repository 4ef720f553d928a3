// The two sign-ins of TServerMethods1, and the gate that makes every connect of the user
// connection a counted sign-in: the guessed database, user and password that a failed sign-in
// leaves on the connection give a later provider read or KAVIX_LogAccess no way around the wait.
#include "common/errors.h"
#include "common/text.h"
#include "common/time_text.h"
#include "methods/server_methods.h"
#include "service/log_text.h"
#include "service/session_guid.h"

namespace kavix::methods {
namespace {

const std::string* aliasTarget(const Settings& settings, const std::string& normalised) {
    for (const DatabaseAlias& a : settings.databaseAliases) {
        if (a.source == normalised) return &a.target;
    }
    return nullptr;
}

// The account a connect tries, as the throttle counts it: the database actually connected (an
// alias and its target are one account), names normalised.
std::string signInAccount(const catalogue::SqlConnection& c) {
    return normaliseName(c.userName()) + " on " + normaliseName(c.database());
}

}  // namespace

void TServerMethods1::countSignIn(service::SignInOutcome outcome) noexcept {
    if (board_) board_->metrics.countSignIn(service::SignInStage::Database, outcome);
}

void TServerMethods1::admit(catalogue::SqlConnection& c) {
    if (!signInThrottle_) return;
    // The peer's address, not the one the client claims.
    const std::string& peer = info_.remoteAddress;
    const auto wait = signInThrottle_->waitLeft(peer, signInAccount(c));
    if (wait.count() == 0) return;
    countSignIn(service::SignInOutcome::Throttled);
    // Refused before it was tried: nothing of the attempt stays for a later statement to use.
    c.setDatabase(catalogue::SqlConnection::kPlaceholderDatabase);
    c.setUserName(catalogue::SqlConnection::kPlaceholderUserName);
    c.setPassword(catalogue::SqlConnection::kPlaceholderPassword);
    throw ClientError<EAuthenticationError>(service::throttledMessage(peer, wait));
}

void TServerMethods1::connected(const catalogue::SqlConnection& c, bool ok) noexcept {
    countSignIn(ok ? service::SignInOutcome::Accepted : service::SignInOutcome::Refused);
    if (!signInThrottle_) return;
    const std::string& peer = info_.remoteAddress;
    try {
        const std::string account = signInAccount(c);
        if (ok) {
            signInThrottle_->succeeded(peer, account);
            return;
        }
        const auto wait = signInThrottle_->failed(peer, account);
        if (wait.count() == 0) return;
        if (board_) board_->throttled(peer, "database", std::chrono::steady_clock::now() + wait);
        service::logQuietly(log_, service::LogLevel::Warning, [&] {
            return "Failed user sign-ins from " + peer + ": its next attempt must wait " +
                   std::to_string(wait.count()) + " ms";
        });
    } catch (const std::exception&) {
        // Out of memory for a key: the attempt is answered all the same.
    }
}

std::string TServerMethods1::KAVIX_AuthenticationServer(const std::string& database,
                                                        const std::string& /*ipaddress*/) {
    catalogue::SqlConnection& c = sqlConnection1_;
    c.close();
    c.setDatabase(database);
    std::string account;
    const std::string name = normaliseName(database);
    bool matched = false;
    for (const ServiceAccountGroup& group : settings_.serviceAccounts) {
        bool member = false;
        for (const std::string& d : group.databases) member = member || d == name;
        if (!member) continue;
        matched = true;
        account = group.user;
        const std::string* target = aliasTarget(settings_, name);
        c.setDatabase(target ? *target : name);
        c.setUserName(group.user);
        c.setPassword(group.password);
    }
    if (!matched) {
        // Never the account of an earlier call: a name that no group holds gets no account.
        c.setUserName(catalogue::SqlConnection::kPlaceholderUserName);
        c.setPassword(catalogue::SqlConnection::kPlaceholderPassword);
    }
    c.connect();
    return (c.isConnected() ? "Passed;" : "Failed;") + account;
}

std::string TServerMethods1::KAVIX_AuthenticationTest(const std::string& database,
                                                      const std::string& username,
                                                      const std::string& password,
                                                      const std::string& ipaddress) {
    catalogue::SqlConnection& c = sqlConnection2_;
    c.close();
    c.setDatabase(database);
    c.setUserName(username);
    c.setPassword(password);
    const std::string name = normaliseName(database);
    if (const std::string* target = aliasTarget(settings_, name)) c.setDatabase(*target);
    // Counted, and refused at once while its peer and account wait, by the gate (admit).
    std::string result;
    try {
        c.connect();
    } catch (const std::exception& e) {
        result = errorText(e);
    }
    if (!c.isConnected()) return result;
    state_.session_database = name;
    state_.session_username = normaliseName(username);
    // Blanks and control characters at either end go, as the sign-in's name rules want.
    state_.session_ipaddress = trimmed(ipaddress, Blanks::kControlToo);
    state_.session_started = formatYmdHns(clock_.now());
    state_.session_guid = service::newGuid();
    return kPassed;
}

}  // namespace kavix::methods
