// The tables of settings. A section's rows stand in the order they are read: TlsPort after Port,
// DataDirectory after ConnectionDefaults, ErrorReportFolder after AuthenticationLogFolder.
#include "common/settings_tables.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "common/settings_values.h"

namespace kavix::settings {
namespace {

using S = Settings;
using enum Kind;
constexpr Need kRequired = Need::Required;
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
constexpr std::int64_t kIntMax = 2147483647;
constexpr std::int64_t kBytesMax = std::int64_t{1} << 40;

// One row a line or two, as a table reads best.
// clang-format off
const Row<S> kTransport[] = {
    {.key = "TransportUser", .kind = Text, .field = &S::transportUser, .need = kRequired,
     .check = checkTransportUser, .environment = "KAVIX_TRANSPORT_USER"},
    {.key = "TransportPassword", .kind = Secret, .field = &S::transportPassword, .need = kRequired,
     .check = checkTransportPassword, .credential = "TransportPassword",
     .environment = "KAVIX_TRANSPORT_PASSWORD"},
    {.key = "TransportCipherKey", .kind = Secret, .field = &S::transportCipherKey,
     .need = kRequired, .check = checkTransportCipherKey, .credential = "TransportCipherKey",
     .environment = "KAVIX_CIPHER_KEY"},
    {.key = "Port", .kind = Integer, .field = &S::port, .min = 1, .max = 65535},
    {.key = "ListenAddress", .kind = Text, .field = &S::listenAddress, .check = checkListenAddress},
    {.key = "MaxFrameSize", .kind = Integer, .field = &S::maxFrameSize, .min = 4096,
     .max = std::int64_t{1} << 30},
    {.key = "AuthenticationTimeoutMs", .kind = Milliseconds, .field = &S::authenticationTimeout,
     .min = 1, .max = kDayMs},
    {.key = "FrameTimeoutMs", .kind = Milliseconds, .field = &S::frameTimeout, .min = 1,
     .max = kDayMs},
    {.key = "MaxConnections", .kind = Integer, .field = &S::maxConnections, .min = 1,
     .max = 100000},
    {.key = "IdleTimeoutMs", .kind = Milliseconds, .field = &S::idleTimeout, .min = 0,
     .max = kDayMs},
    {.key = "StopGraceMs", .kind = Milliseconds, .field = &S::stopGrace, .min = 0, .max = 600000},
    {.key = "MaxWorkerThreads", .kind = Integer, .field = &S::maxWorkerThreads, .min = 1,
     .max = 10000},
    {.key = "AuthenticationLogFolder", .kind = Path, .field = &S::authenticationLogFolder,
     .read = readAuthenticationLogFolder},
    {.key = "FirstFrameTimeoutMs", .kind = Milliseconds, .field = &S::firstFrameTimeout, .min = 1,
     .max = kDayMs},
    {.key = "MaxUnauthenticatedPerAddress", .kind = Integer,
     .field = &S::maxUnauthenticatedPerAddress, .min = 1, .max = 100000},
};

const Row<S> kTls[] = {
    // SIGHUP reads the key again from where it lives, so it never stands in the settings file.
    {.key = "TlsKey", .kind = Refused,
     .refusal = "cannot be written in the settings file; give TlsKeyFile or the systemd "
     "credential TlsKey"},
    {.key = "TlsHandshakeTimeoutMs", .kind = Milliseconds, .field = &S::tlsHandshakeTimeout,
     .min = 1, .max = 600000},
    {.key = "TlsMinimumVersion", .kind = Text, .field = &S::tlsMinimumVersion,
     .check = checkTlsVersion},
    {.key = "TlsClientCaFile", .kind = Path, .field = &S::tlsClientCaFile,
     .read = readReadableFile},
    {.key = "TlsCaFile", .kind = Path, .field = &S::tlsCaFile, .read = readReadableFile},
    {.key = "TlsPort", .kind = Integer, .field = &S::tlsPort, .min = 1, .max = 65535,
     .read = readTlsListener},
    {.key = "TlsCertificateFile", .kind = Path, .field = &S::tlsCertificateFile,
     .read = readWithTlsPort},
    {.key = "TlsKeyFile", .kind = Path, .field = &S::tlsKeyFile, .read = readWithTlsPort,
     .credential = "TlsKey"},
};

const Row<S> kSignIn[] = {
    {.key = "SignInFreeFailures", .kind = Integer, .field = &S::signInFreeFailures, .min = 1,
     .max = 1000},
    {.key = "SignInAddressFreeFailures", .kind = Integer, .field = &S::signInAddressFreeFailures,
     .min = 1, .max = 100000},
    {.key = "SignInMaxWaitMs", .kind = Milliseconds, .field = &S::signInMaxWait, .min = 1000,
     .max = kDayMs},
    {.key = "ThrottleExemptNetworks", .kind = List, .field = &S::throttleExemptNetworks,
     .read = readNetworks},
};

const Row<S> kDatabase[] = {
    {.key = "ServiceAccounts", .kind = Tables, .field = &S::serviceAccounts, .need = kRequired,
     .read = readServiceAccounts},
    {.key = "DatabaseAliases", .kind = Tables, .field = &S::databaseAliases, .need = kRequired,
     .read = readDatabaseAliases},
    {.key = "ConnectionDefaults", .kind = Table, .field = &S::connectionDefaults,
     .read = readConnectionDefaultsTable},
    {.key = "DataDirectory", .kind = Path, .field = &S::dataDirectory, .need = kRequired,
     .read = readDataDirectory},
    {.key = "OdbcConnectionTemplate", .kind = Text, .field = &S::odbcConnectionTemplate,
     .need = kRequired, .check = checkOdbcTemplate},
    {.key = "MaxPendingReadBytes", .kind = Integer, .field = &S::maxPendingReadBytes, .min = 65536,
     .max = kBytesMax},
    {.key = "MaxServerPendingReadBytes", .kind = Integer, .field = &S::maxServerPendingReadBytes,
     .min = 65536, .max = kBytesMax},
};

const Row<S> kDiagnostics[] = {
    {.key = "NotificationSender", .kind = Text, .field = &S::notificationSender, .need = kRequired,
     .check = checkMailAddress},
    {.key = "NotificationSenderName", .kind = Text, .field = &S::notificationSenderName,
     .check = checkSenderName},
    {.key = "NotificationTarget", .kind = Text, .field = &S::notificationTarget, .need = kRequired,
     .check = checkMailAddress},
    {.key = "Smtp", .kind = Table, .field = &S::smtp, .read = readSmtpTable},
    {.key = "AddressServiceUrl", .kind = Text, .field = &S::addressServiceUrl, .need = kRequired,
     .check = checkHttpUrl},
    {.key = "ErrorReportFolder", .kind = Path, .field = &S::errorReportFolder,
     .read = readErrorReportFolder},
    {.key = "ErrorReportLimit", .kind = Integer, .field = &S::errorReportLimit, .min = 1,
     .max = 100000},
    {.key = "ErrorReportsPerKind", .kind = Integer, .field = &S::errorReportsPerKind, .min = 1,
     .max = 100000},
    {.key = "ErrorReportsPerInterval", .kind = Integer, .field = &S::errorReportsPerInterval,
     .min = 1, .max = 100000},
    {.key = "ErrorReportIntervalMs", .kind = Milliseconds, .field = &S::errorReportInterval,
     .min = 1, .max = kDayMs},
    {.key = "WebTrackerUrl", .kind = Text, .field = &S::webTrackerUrl,
     .check = checkHttpUrlOrEmpty},
};

const Row<S> kStatus[] = {
    {.key = "StatusListen", .kind = Text, .field = &S::statusListen, .read = readStatusListen},
    {.key = "StatusToken", .kind = Secret, .field = &S::statusToken, .check = checkStatusToken,
     .credential = "StatusToken"},
    {.key = "StatusMaxConnections", .kind = Integer, .field = &S::statusMaxConnections, .min = 8,
     .max = 100000},
    {.key = "ReadyDatabases", .kind = List, .field = &S::readyDatabases,
     .read = readReadyDatabases},
};

const Section kSections[] = {
    {"Transport", kTransport}, {"TLS listener", kTls},        {"Sign-in", kSignIn},
    {"Database", kDatabase},   {"Diagnostics", kDiagnostics}, {"Status listener", kStatus},
};

using CD = ConnectionDefaults;
const Row<CD> kConnectionDefaults[] = {
    {.key = "Driver", .kind = Text, .field = &CD::driver, .check = checkDriver},
    {.key = "IsolationLevel", .kind = Text, .field = &CD::isolationLevel,
     .check = checkIsolationLevel},
    {.key = "ConnectionTimeout", .kind = Integer, .field = &CD::connectionTimeout, .min = 0,
     .max = kIntMax},
    {.key = "CommunicationTimeout", .kind = Integer, .field = &CD::communicationTimeout, .min = 0,
     .max = kIntMax},
};

const Row<SmtpSettings> kSmtp[] = {
    {.key = "Url", .kind = Text, .field = &SmtpSettings::url, .need = kRequired,
     .check = checkSmtpUrl},
    {.key = "User", .kind = Text, .field = &SmtpSettings::user, .read = readSmtpSignIn},
    // The credential counts only for a server that signs in (User given).
    {.key = "Password", .kind = Secret, .field = &SmtpSettings::password, .read = readWithSmtpUser,
     .credential = "SmtpPassword"},
};

using SA = ServiceAccountGroup;
const Row<SA> kServiceAccount[] = {
    {.key = "Databases", .kind = List, .field = &SA::databases, .need = kRequired,
     .read = readServiceDatabases},
    {.key = "User", .kind = Text, .field = &SA::user, .need = kRequired,
     .check = checkDatabaseUser},
    // <User>: the group's User, when it can be a file name.
    {.key = "Password", .kind = Secret, .field = &SA::password, .need = kRequired,
     .read = readServicePassword, .credential = "ServiceAccounts.<User>.Password"},
};

const Row<DatabaseAlias> kDatabaseAlias[] = {
    {.key = "Source", .kind = Text, .field = &DatabaseAlias::source, .need = kRequired,
     .read = readAliasSource},
    {.key = "Target", .kind = Text, .field = &DatabaseAlias::target, .need = kRequired,
     .read = readAliasTarget},
};

// clang-format on

}  // namespace

std::span<const Section> sections() {
    return kSections;
}
std::span<const Row<ConnectionDefaults>> connectionDefaultsRows() {
    return kConnectionDefaults;
}
std::span<const Row<SmtpSettings>> smtpRows() {
    return kSmtp;
}
std::span<const Row<ServiceAccountGroup>> serviceAccountRows() {
    return kServiceAccount;
}
std::span<const Row<DatabaseAlias>> databaseAliasRows() {
    return kDatabaseAlias;
}

const Row<Settings>& topLevelRow(std::string_view key) {
    for (const Section& section : kSections) {
        for (const Row<Settings>& row : section.rows) {
            if (row.key == key) return row;
        }
    }
    throw std::logic_error("No setting " + std::string(key));
}

const KeyList& topLevelKeys() {
    static const KeyList keys = [] {
        KeyList all;
        for (const Section& section : kSections) {
            const KeyList some = keysOf(section.rows);
            all.insert(all.end(), some.begin(), some.end());
        }
        return all;
    }();
    return keys;
}

}  // namespace kavix::settings
