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
// Each table fills its own section's struct: a field declared in another section does not compile.
using Tr = TransportSettings;
using Tl = TlsSettings;
using Si = SignInSettings;
using Db = DatabaseSettings;
using Di = DiagnosticsSettings;
using St = StatusSettings;
using enum Kind;
// Shortens the rows below; a row that does not name a need is optional.
constexpr Need kRequired = Need::Required;
// 86,400,000. The LL makes the product 64 bits wide from its first factor.
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
// The largest value of a signed 32-bit integer. assignInteger casts without a test, so a row's
// `max` has to fit its field.
constexpr std::int64_t kIntMax = 2147483647;
// 1,099,511,627,776 bytes. The 1 is made 64 bits wide before the shift, since a 32-bit int cannot
// be shifted by 40.
constexpr std::int64_t kBytesMax = std::int64_t{1} << 40;

// One row a line or two, as a table reads best.
// clang-format off
const Row<S> kTransport[] = {
    {.key = "TransportUser", .kind = Text, .field = &Tr::transportUser, .need = kRequired,
     .check = checkTransportUser, .environment = "KAVIX_TRANSPORT_USER"},
    {.key = "TransportPassword", .kind = Secret, .field = &Tr::transportPassword, .need = kRequired,
     .check = checkTransportPassword, .credential = "TransportPassword",
     .environment = "KAVIX_TRANSPORT_PASSWORD"},
    {.key = "TransportCipherKey", .kind = Secret, .field = &Tr::transportCipherKey,
     .need = kRequired, .check = checkTransportCipherKey, .credential = "TransportCipherKey",
     .environment = "KAVIX_CIPHER_KEY"},
    {.key = "Port", .kind = Integer, .field = &Tr::port, .min = 1, .max = 65535},
    {.key = "ListenAddress", .kind = Text, .field = &Tr::listenAddress,
     .check = checkListenAddress},
    {.key = "MaxFrameSize", .kind = Integer, .field = &Tr::maxFrameSize, .min = 4096,
     .max = std::int64_t{1} << 30},
    {.key = "AuthenticationTimeoutMs", .kind = Milliseconds, .field = &Tr::authenticationTimeout,
     .min = 1, .max = kDayMs},
    {.key = "FrameTimeoutMs", .kind = Milliseconds, .field = &Tr::frameTimeout, .min = 1,
     .max = kDayMs},
    {.key = "MaxConnections", .kind = Integer, .field = &Tr::maxConnections, .min = 1,
     .max = 100000},
    {.key = "IdleTimeoutMs", .kind = Milliseconds, .field = &Tr::idleTimeout, .min = 0,
     .max = kDayMs},
    {.key = "StopGraceMs", .kind = Milliseconds, .field = &Tr::stopGrace, .min = 0, .max = 600000},
    {.key = "DrainMs", .kind = Milliseconds, .field = &Tr::drain, .min = 0, .max = 600000},
    {.key = "MaxWorkerThreads", .kind = Integer, .field = &Tr::maxWorkerThreads, .min = 1,
     .max = 10000},
    {.key = "AuthenticationLogFolder", .kind = Path, .field = &Tr::authenticationLogFolder,
     .read = readAuthenticationLogFolder},
    {.key = "FirstFrameTimeoutMs", .kind = Milliseconds, .field = &Tr::firstFrameTimeout, .min = 1,
     .max = kDayMs},
    {.key = "MaxUnauthenticatedPerAddress", .kind = Integer,
     .field = &Tr::maxUnauthenticatedPerAddress, .min = 1, .max = 100000},
};

// The TlsPort row does the work for the two rows after it, through readTlsListener. Those two
// still have to stand here, because keysOf takes the known keys from the rows and would otherwise
// leave them out. TlsKey is refused and so adds no key and no File form; TlsKeyFile is known
// through its own row.
const Row<S> kTls[] = {
    // SIGHUP reads the key again from where it lives, so it never stands in the settings file.
    {.key = "TlsKey", .kind = Refused,
     .refusal = "cannot be written in the settings file; give TlsKeyFile or the systemd "
     "credential TlsKey"},
    {.key = "TlsHandshakeTimeoutMs", .kind = Milliseconds, .field = &Tl::tlsHandshakeTimeout,
     .min = 1, .max = 600000},
    {.key = "TlsMinimumVersion", .kind = Text, .field = &Tl::tlsMinimumVersion,
     .check = checkTlsVersion},
    {.key = "TlsClientCaFile", .kind = Path, .field = &Tl::tlsClientCaFile,
     .read = readReadableFile},
    {.key = "TlsCaFile", .kind = Path, .field = &Tl::tlsCaFile, .read = readReadableFile},
    {.key = "TlsPort", .kind = Integer, .field = &Tl::tlsPort, .min = 1, .max = 65535,
     .read = readTlsListener},
    {.key = "TlsCertificateFile", .kind = Path, .field = &Tl::tlsCertificateFile,
     .read = readWithTlsPort},
    {.key = "TlsKeyFile", .kind = Path, .field = &Tl::tlsKeyFile, .read = readWithTlsPort,
     .credential = "TlsKey"},
};

// A Milliseconds row is stored as the number given, without conversion: 1000, the lowest
// SignInMaxWaitMs, is one second. A key that is absent leaves the initializer of its field in
// place.
const Row<S> kSignIn[] = {
    {.key = "SignInFreeFailures", .kind = Integer, .field = &Si::signInFreeFailures, .min = 1,
     .max = 1000},
    {.key = "SignInAddressFreeFailures", .kind = Integer, .field = &Si::signInAddressFreeFailures,
     .min = 1, .max = 100000},
    {.key = "SignInMaxWaitMs", .kind = Milliseconds, .field = &Si::signInMaxWait, .min = 1000,
     .max = kDayMs},
    {.key = "ThrottleExemptNetworks", .kind = List, .field = &Si::throttleExemptNetworks,
     .read = readNetworks},
};

// ConnectionDefaults has to stand before DataDirectory, whose reader tests the folder only for the
// "embedded" driver. In the other order it would judge by the default driver and not by the one in
// the file. ServiceAccounts and DatabaseAliases are required keys, but only the first refuses an
// empty array.
const Row<S> kDatabase[] = {
    {.key = "ServiceAccounts", .kind = Tables, .field = &Db::serviceAccounts, .need = kRequired,
     .read = readServiceAccounts},
    {.key = "DatabaseAliases", .kind = Tables, .field = &Db::databaseAliases, .need = kRequired,
     .read = readDatabaseAliases},
    {.key = "ConnectionDefaults", .kind = Table, .field = &Db::connectionDefaults,
     .read = readConnectionDefaultsTable},
    {.key = "DataDirectory", .kind = Path, .field = &Db::dataDirectory, .need = kRequired,
     .read = readDataDirectory},
    {.key = "OdbcConnectionTemplate", .kind = Text, .field = &Db::odbcConnectionTemplate,
     .need = kRequired, .check = checkOdbcTemplate},
    {.key = "MaxPendingReadBytes", .kind = Integer, .field = &Db::maxPendingReadBytes, .min = 65536,
     .max = kBytesMax},
    {.key = "MaxServerPendingReadBytes", .kind = Integer, .field = &Db::maxServerPendingReadBytes,
     .min = 65536, .max = kBytesMax},
};

// NotificationSender and NotificationTarget are required even when there is no Smtp table.
// WebTrackerUrl may be given as an empty text, which its check lets through, while
// AddressServiceUrl goes to the URL check whatever its text. ErrorReportFolder falls back on a
// folder below AuthenticationLogFolder, so this section has to follow Transport.
const Row<S> kDiagnostics[] = {
    {.key = "NotificationSender", .kind = Text, .field = &Di::notificationSender, .need = kRequired,
     .check = checkMailAddress},
    {.key = "NotificationSenderName", .kind = Text, .field = &Di::notificationSenderName,
     .check = checkSenderName},
    {.key = "NotificationTarget", .kind = Text, .field = &Di::notificationTarget, .need = kRequired,
     .check = checkMailAddress},
    {.key = "Smtp", .kind = Table, .field = &Di::smtp, .read = readSmtpTable},
    {.key = "AddressServiceUrl", .kind = Text, .field = &Di::addressServiceUrl, .need = kRequired,
     .check = checkHttpUrl},
    {.key = "ErrorReportFolder", .kind = Path, .field = &Di::errorReportFolder,
     .read = readErrorReportFolder},
    {.key = "ErrorReportLimit", .kind = Integer, .field = &Di::errorReportLimit, .min = 1,
     .max = 100000},
    {.key = "ErrorReportsPerKind", .kind = Integer, .field = &Di::errorReportsPerKind, .min = 1,
     .max = 100000},
    {.key = "ErrorReportsPerInterval", .kind = Integer, .field = &Di::errorReportsPerInterval,
     .min = 1, .max = 100000},
    {.key = "ErrorReportIntervalMs", .kind = Milliseconds, .field = &Di::errorReportInterval,
     .min = 1, .max = kDayMs},
    {.key = "WebTrackerUrl", .kind = Text, .field = &Di::webTrackerUrl,
     .check = checkHttpUrlOrEmpty},
};

// StatusToken is optional, and its check runs only when a token is found. As a Secret it also
// makes StatusTokenFile a known key. StatusListen has a reader of its own because one text fills
// three fields: the text itself, the host and the port.
const Row<S> kStatus[] = {
    {.key = "StatusListen", .kind = Text, .field = &St::statusListen, .read = readStatusListen},
    {.key = "StatusToken", .kind = Secret, .field = &St::statusToken, .check = checkStatusToken,
     .credential = "StatusToken"},
    {.key = "StatusMaxConnections", .kind = Integer, .field = &St::statusMaxConnections, .min = 8,
     .max = 100000},
    {.key = "ReadyDatabases", .kind = List, .field = &St::readyDatabases,
     .read = readReadyDatabases},
};

// Transport must come first: the TLS listener compares its port with Port, and Diagnostics builds
// on AuthenticationLogFolder. Each section holds a view of its table and no copy, so a new row
// needs no change here, but a new table does.
const Section kSections[] = {
    {"Transport", kTransport}, {"TLS listener", kTls},        {"Sign-in", kSignIn},
    {"Database", kDatabase},   {"Diagnostics", kDiagnostics}, {"Status listener", kStatus},
};

using CD = ConnectionDefaults;
// No row here relies on another, so their order is free. IsolationLevel and Driver are compared
// letter for letter by their checks. The two timeouts accept 0 and may go up to kIntMax.
const Row<CD> kConnectionDefaults[] = {
    {.key = "Driver", .kind = Text, .field = &CD::driver, .check = checkDriver},
    {.key = "IsolationLevel", .kind = Text, .field = &CD::isolationLevel,
     .check = checkIsolationLevel},
    {.key = "ConnectionTimeout", .kind = Integer, .field = &CD::connectionTimeout, .min = 0,
     .max = kIntMax},
    {.key = "CommunicationTimeout", .kind = Integer, .field = &CD::communicationTimeout, .min = 0,
     .max = kIntMax},
};

// Url is required only once the table exists, as readSmtpTable returns early without it. Password
// has to remain the last row, because readSmtpSignIn takes it with back(); a new row belongs above
// it.
const Row<SmtpSettings> kSmtp[] = {
    {.key = "Url", .kind = Text, .field = &SmtpSettings::url, .need = kRequired,
     .check = checkSmtpUrl},
    {.key = "User", .kind = Text, .field = &SmtpSettings::user, .read = readSmtpSignIn},
    // The credential counts only for a server that signs in (User given).
    {.key = "Password", .kind = Secret, .field = &SmtpSettings::password, .read = readWithSmtpUser,
     .credential = "SmtpPassword"},
};

using SA = ServiceAccountGroup;
// User must stand before Password, whose credential is named after it: the user "crm" leads to
// ServiceAccounts.crm.Password. The pattern must keep its marker, which serviceAccountCredential
// replaces without testing that it is there.
const Row<SA> kServiceAccount[] = {
    {.key = "Databases", .kind = List, .field = &SA::databases, .need = kRequired,
     .read = readServiceDatabases},
    {.key = "User", .kind = Text, .field = &SA::user, .need = kRequired,
     .check = checkDatabaseUser},
    // <User>: the group's User, when it can be a file name.
    {.key = "Password", .kind = Secret, .field = &SA::password, .need = kRequired,
     .read = readServicePassword, .credential = "ServiceAccounts.<User>.Password"},
};

// Source reads the whole pair, and Target must remain last, since readAliasPair takes it with
// back().
const Row<DatabaseAlias> kDatabaseAlias[] = {
    {.key = "Source", .kind = Text, .field = &DatabaseAlias::source, .need = kRequired,
     .read = readAliasPair},
    {.key = "Target", .kind = Text, .field = &DatabaseAlias::target, .need = kRequired,
     .read = readWithAliasSource},
};

// clang-format on

}  // namespace

// The span points at a static array, so callers may keep it for as long as the program runs. The
// same holds for the four functions below.
std::span<const Section> sections() {
    return kSections;
}
std::span<const Row<ConnectionDefaults>> connectionDefaultsRows() {
    return kConnectionDefaults;
}
// readSmtpSignIn also calls this, to reach the Password row from the User row.
std::span<const Row<SmtpSettings>> smtpRows() {
    return kSmtp;
}
// The same rows serve each group in turn; what differs from group to group is the reader and the
// struct handed along with them.
std::span<const Row<ServiceAccountGroup>> serviceAccountRows() {
    return kServiceAccount;
}
// Used for reading a pair, for its known keys and for finding the Target row, so these three
// cannot drift apart.
std::span<const Row<DatabaseAlias>> databaseAliasRows() {
    return kDatabaseAlias;
}

// Searches the sections only: "Port" is found, while "Driver", a key inside ConnectionDefaults,
// throws. A refused key such as TlsKey is found too, although topLevelKeys leaves it out. The
// reference points into a static table and stays valid.
const Row<Settings>& topLevelRow(std::string_view key) {
    for (const Section& section : kSections) {
        for (const Row<Settings>& row : section.rows) {
            if (row.key == key) return row;
        }
    }
    // A logic_error, since keys asked for here come from the program and not from the settings
    // file.
    throw std::logic_error("No setting " + std::string(key));
}

// Built on the first call and shared afterwards; C++ guarantees that the initialization of a local
// static runs once, even with several threads. The list is used for nested tables as well, where
// readTable hands it to warnUnknown next to the table's own keys.
const KeyList& topLevelKeys() {
    static const KeyList keys = [] {
        KeyList all;
        for (const Section& section : kSections) {
            // A Secret row gives two keys, for example TransportPassword and
            // TransportPasswordFile, and a Refused row gives none.
            const KeyList some = keysOf(section.rows);
            all.insert(all.end(), some.begin(), some.end());
        }
        return all;
    }();
    return keys;
}

}  // namespace kavix::settings
