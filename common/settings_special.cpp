// The readers of settings read in their own way: values that depend on other rows or on the
// disk, lists and tables.
#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <set>

#include "common/settings_reader.h"
#include "common/settings_rows.h"
#include "common/settings_values.h"
#include "common/text.h"

namespace kavix::settings {
namespace {

namespace fs = std::filesystem;

// A service account's credential, named by its user: none for a name that cannot be a file name.
std::string serviceAccountCredential(std::string_view pattern, const std::string& user) {
    // The name becomes part of a file name, so a slash or a dot entry would lead to another path.
    // The empty result stands for "no credential", and readServicePassword hands it on as it is.
    if (user.empty() || user == "." || user == ".." || user.find('/') != std::string::npos) {
        return {};
    }
    std::string credential(pattern);
    constexpr std::string_view kUser = "<User>";
    // The pattern must hold the marker: without it find gives npos and replace throws
    // std::out_of_range. With the table's pattern and the user "crm" the result is
    // "ServiceAccounts.crm.Password".
    credential.replace(credential.find(kUser), kUser.size(), user);
    return credential;
}

// Deployments have such files: the last group decides, as at every sign-in.
void warnOfSharedDatabases(const Reader& top, const std::vector<ServiceAccountGroup>& groups,
                           std::vector<std::string>* warnings) {
    if (!warnings) return;
    // The ordered map makes the warnings come out sorted by database name, whatever the order of
    // the groups.
    std::map<std::string, std::vector<std::size_t>> groupsOf;  // database -> groups naming it
    for (std::size_t i = 0; i < groups.size(); ++i) {
        for (const std::string& database : groups[i].databases) {
            auto& numbers = groupsOf[database];
            // Numbers count from 1, like the "ServiceAccounts[1]." prefix that readServiceAccounts
            // gives each group. Groups are visited in rising order, so a look at the last number
            // is enough to keep a database repeated within one group from counting twice.
            if (numbers.empty() || numbers.back() != i + 1) numbers.push_back(i + 1);
        }
    }
    for (const auto& [database, numbers] : groupsOf) {
        if (numbers.size() < 2) continue;
        std::string list;
        for (std::size_t k = 0; k < numbers.size(); ++k) {
            // Groups 1, 3 and 4 give "1, 3 and 4"; groups 1 and 2 give "1 and 2", because the last
            // number is tested before the comma case.
            list += (k == 0                    ? ""
                     : k + 1 == numbers.size() ? " and "
                                               : ", ") +
                    std::to_string(numbers[k]);
        }
        warnings->push_back("Database \"" + database + "\" is named in ServiceAccounts groups " +
                            list + " of " + top.file().string() + "; the last, group " +
                            std::to_string(numbers.back()) + ", decides its service account");
    }
}

}  // namespace

// The folder is set whether or not the key is given, because readErrorReportFolder builds its own
// default on it later. Both ways end in requireWritableFolder, so a folder that cannot be written
// to is found while the settings are read and not at the first log line.
void readAuthenticationLogFolder(const SettingsRow& row, Load& load, Settings& s) {
    const Reader& r = load.r;
    fs::path& folder = fieldOf<fs::path>(row, s);
    if (auto v = r.optionalString(row.key)) {
        if (v->empty()) r.fail(row.key, "is empty");
        folder = resolvePath(r.file(), *v);
        requireWritableFolder(r, row.key, folder, false);
    } else {
        std::error_code ec;
        // The overload with an error code does not throw, so a working directory that cannot be
        // found is reported under this key like any other wrong setting.
        folder = fs::current_path(ec);
        if (ec) r.fail(row.key, "is not set, and the working directory is unknown");
        requireWritableFolder(r, row.key, folder, true);
    }
}

// Without the key the field keeps its initializer.
void readReadableFile(const SettingsRow& row, Load& load, Settings& s) {
    if (auto v = load.r.optionalString(row.key)) {
        fieldOf<fs::path>(row, s) = readableFile(load.r, row.key, *v);
    }
}

// Reads three rows in one go, as certificate and key only have a meaning together with the port.
// The rows of TlsCertificateFile and TlsKeyFile therefore name readWithTlsPort, which does
// nothing. The keys are spelled out here, so a key renamed in the table must be renamed here too.
void readTlsListener(const SettingsRow& row, Load& load, Settings& s) {
    const Reader& r = load.r;
    const auto port = r.optionalInteger(row.key, row.min, row.max);
    if (!port) {
        // A certificate or key without a port is refused and not ignored; otherwise the server
        // would start without TLS although its settings seem to ask for it.
        for (const char* key : {"TlsCertificateFile", "TlsKeyFile"}) {
            if (r.has(key)) r.fail(key, "is given, but TlsPort is not: the TLS listener is off");
        }
        return;
    }
    s.tlsPort = static_cast<std::uint16_t>(*port);
    // Port already has its final value here, because the Transport section is read before this
    // one. With the sections swapped, the comparison would be made against the default port.
    if (s.tlsPort == s.port) r.fail(row.key, "is the same as Port");
    s.tlsCertificateFile =
        readableFile(r, "TlsCertificateFile", r.requiredString("TlsCertificateFile"));
    // A TlsKeyFile in the settings wins over the systemd credential. Either way the settings keep
    // the path of the key and not its text.
    if (auto v = r.optionalString("TlsKeyFile")) {
        s.tlsKeyFile = readableFile(r, "TlsKeyFile", *v);
        readSecretFile(r, "TlsKeyFile", s.tlsKeyFile, "names", load.secrets);
    } else if (load.secrets.credentials && fs::exists(*load.secrets.credentials / "TlsKey")) {
        s.tlsKeyFile = *load.secrets.credentials / "TlsKey";
        readSecretFile(r, "TlsKeyFile", s.tlsKeyFile, "comes from the credential", load.secrets);
    } else {
        r.missing("TlsKeyFile", " (give it, or the systemd credential TlsKey)");
    }
}

// An empty reader is needed and not just no reader: with a null `read`, readOne would go on to
// readByKind, which throws std::logic_error for a row of kind Path.
void readWithTlsPort(const SettingsRow&, Load&, Settings&) {}

// Without the key the field is left alone, and an empty array adds nothing to it. The first entry
// that is no network ends the reading with an error for the whole key.
void readNetworks(const SettingsRow& row, Load& load, Settings& s) {
    const Reader& r = load.r;
    if (!r.has(row.key)) return;
    for (const auto& n : r.requiredArray(row.key)) {
        const auto* text = n.as_string();
        // An entry that is not a text becomes nullopt as well, so a number and a misspelt network
        // get the same message.
        auto range = text ? NetworkRange::parse(text->get()) : std::nullopt;
        if (!range) {
            r.malformed(row.key,
                        "an array of networks such as \"192.168.10.0/24\" or \"fd00::/8\"");
        }
        fieldOf<std::vector<NetworkRange>>(row, s).push_back(*range);
    }
}

// Each group is read by the rows of its own table into a new element of `out`, and the field is
// set once the last group is done. At least one group is needed, unlike in readDatabaseAliases,
// which accepts an empty array.
void readServiceAccounts(const SettingsRow& row, Load& load, Settings& s) {
    const Reader& top = load.r;
    const toml::array& groups = top.requiredArray(row.key);
    if (groups.empty()) top.fail(row.key, "is empty: at least one group is needed");
    std::vector<ServiceAccountGroup> out;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto* t = groups[i].as_table();
        // The next line dereferences `t`, so this relies on malformed not returning.
        if (!t) top.malformed(row.key, "groups written as [[ServiceAccounts]] tables");
        // The prefix makes errors name the group, counted from 1: the second group's password is
        // reported as ServiceAccounts[2].Password.
        const Reader r(top.file(), *t, std::string(row.key) + "[" + std::to_string(i + 1) + "].");
        // Load holds a reference to the reader, so `r` must live as long as `group`; both end with
        // this round of the loop. Secrets and warnings are shared with the top level.
        Load group{r, load.secrets, load.warnings};
        readTable(serviceAccountRows(), group, out.emplace_back());
    }
    // Must come before the move below, which takes the groups out of `out`.
    warnOfSharedDatabases(top, out, load.warnings);
    fieldOf<std::vector<ServiceAccountGroup>>(row, s) = std::move(out);
}

void readServiceDatabases(const Row<ServiceAccountGroup>& row, Load& load, ServiceAccountGroup& g) {
    const Reader& r = load.r;
    const toml::array& dbs = r.requiredArray(row.key);
    if (dbs.empty()) r.fail(row.key, "is empty");
    for (const auto& d : dbs) {
        const auto* text = d.as_string();
        if (!text) r.malformed(row.key, "an array of database names");
        std::string n = normaliseName(text->get());
        // Tested after normaliseName, so a text that normalises to nothing is refused too. A name
        // repeated within the group is kept; warnOfSharedDatabases copes with that.
        if (n.empty() || std::any_of(n.begin(), n.end(), isControl)) {
            r.malformed(row.key, "an array of database names");
        }
        fieldOf<std::vector<std::string>>(row, g).push_back(std::move(n));
    }
}

// Relies on the User row having been read: g.user goes into the credential's name. Read earlier,
// the user would still be empty, serviceAccountCredential would return nothing, and the credential
// would never be found.
void readServicePassword(const Row<ServiceAccountGroup>& row, Load& load, ServiceAccountGroup& g) {
    std::string& password = fieldOf<std::string>(row, g);
    password = requiredSecret(load.r, row.key, serviceAccountCredential(row.credential, g.user),
                              load.secrets);
    requireNoControl(load.r, row.key, password, "a password without control characters");
}

void readDatabaseAliases(const SettingsRow& row, Load& load, Settings& s) {
    const Reader& top = load.r;
    const toml::array& pairs = top.requiredArray(row.key);
    std::vector<DatabaseAlias> out;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto* t = pairs[i].as_table();
        if (!t) {
            top.malformed(row.key,
                          "pairs written as [[DatabaseAliases]] tables with Source and Target");
        }
        const Reader r(top.file(), *t, std::string(row.key) + "[" + std::to_string(i + 1) + "].");
        Load pair{r, load.secrets, load.warnings};
        // The reference stays valid for this round only, as the next emplace_back may move the
        // elements.
        DatabaseAlias& a = out.emplace_back();
        // Does the two steps of readTable by hand, with the test for repeats between them, so that
        // a repeated source is reported before unknown keys are warned of.
        readEachRow(databaseAliasRows(), pair, a);
        // The source was normalised by readAliasPair, so two spellings that normalise to the same
        // name count as a repeat.
        if (!seen.insert(a.source).second) {
            r.fail("Source", "repeats database \"" + a.source + "\" of an earlier pair");
        }
        r.warnUnknown(keysOf(databaseAliasRows()), topLevelKeys(), load.warnings);
    }
    fieldOf<std::vector<DatabaseAlias>>(row, s) = std::move(out);
}

// Both names are read before either is checked, so that a pair missing its Target says so first.
void readAliasPair(const Row<DatabaseAlias>& row, Load& load, DatabaseAlias& a) {
    const Reader& r = load.r;
    // Target must stay the last row of its table, as it is found by position and not by key.
    const Row<DatabaseAlias>& targetRow = databaseAliasRows().back();
    std::string& source = fieldOf<std::string>(row, a);
    std::string& target = fieldOf<std::string>(targetRow, a);
    // The source is normalised, which the search for repeats depends on; the target is only
    // trimmed and otherwise keeps its spelling.
    source = normaliseName(r.requiredString(row.key));
    target = trimmed(r.requiredString(targetRow.key));
    if (source.empty()) r.fail(row.key, "is empty");
    if (target.empty()) r.fail(targetRow.key, "is empty");
    requireNoControl(r, row.key, source, "a database name");
    requireNoControl(r, targetRow.key, target, "a database name");
}

// Without this reader the Target row, being of kind Text, would be read a second time by
// readByKind, and the untrimmed text would replace the trimmed one.
void readWithAliasSource(const Row<DatabaseAlias>&, Load&, DatabaseAlias&) {}

void readConnectionDefaultsTable(const SettingsRow& row, Load& load, Settings& s) {
    const toml::table* t = load.r.optionalTable(row.key);
    if (!t) return;
    const Reader r(load.r.file(), *t, std::string(row.key) + ".");
    Load table{r, load.secrets, load.warnings};
    // The rows write straight into the field, so a key left out of the table keeps its default,
    // just as when the whole table is absent.
    readTable(connectionDefaultsRows(), table, fieldOf<ConnectionDefaults>(row, s));
}

// The embedded databases' folder, when it exists, must be one the server can write to: a
// read-only one (outside a unit's ReadWritePaths) would refuse every sign-in. A missing one is
// made by kavix-admin with the first database.
void readDataDirectory(const SettingsRow& row, Load& load, Settings& s) {
    fs::path& folder = fieldOf<fs::path>(row, s);
    folder = resolvePath(load.r.file(), load.r.requiredString(row.key));
    std::error_code ec;
    // The driver is known here because ConnectionDefaults is read first. For "odbc" the folder is
    // resolved but not tested. Taking the status with an error code keeps a failing look at the
    // disk from throwing.
    if (s.connectionDefaults.driver == "embedded" && fs::exists(fs::status(folder, ec))) {
        requireWritableFolder(load.r, row.key, folder, false);
    }
}

// No [Smtp] table: no mail server, so nothing is mailed.
void readSmtpTable(const SettingsRow& row, Load& load, Settings& s) {
    const toml::table* t = load.r.optionalTable(row.key);
    if (!t) return;
    const Reader r(load.r.file(), *t, std::string(row.key) + ".");
    Load table{r, load.secrets, load.warnings};
    // Filled apart and moved into the field at the end, so the field changes only when the whole
    // table has been read.
    SmtpSettings smtp;
    readTable(smtpRows(), table, smtp);
    fieldOf<SmtpSettings>(row, s) = std::move(smtp);
}

void readSmtpSignIn(const Row<SmtpSettings>& row, Load& load, SmtpSettings& s) {
    const Reader& r = load.r;
    // Password must stay the last row of kSmtp, as it is found by position.
    const Row<SmtpSettings>& passwordRow = smtpRows().back();
    const std::string_view passwordKey = passwordRow.key;
    const auto user = r.optionalString(row.key);
    // The credential counts only for a server that signs in (User given).
    const auto password = optionalSecret(
        r, passwordKey, user ? std::string(passwordRow.credential) : std::string(), load.secrets);
    // True when just one of the two is given; the error names the other one. Past this line both
    // are present or both absent, which is why the later code tests `user` alone before using
    // `password`.
    if (user.has_value() != password.has_value()) {
        r.fail(user ? passwordKey : row.key, "is missing: give both User and Password, or neither");
    }
    if (!user) return;
    if (user->empty()) r.fail(row.key, "is empty");
    if (password->empty()) r.fail(passwordKey, "is empty");
    requireNoControl(r, row.key, *user, "a user name without control characters");
    requireNoControl(r, passwordKey, *password, "a password without control characters");
    fieldOf<std::string>(row, s) = *user;
    fieldOf<std::string>(passwordRow, s) = *password;
}

// Keeps the Password row away from readByKind, which would look for the credential even when no
// User is given.
void readWithSmtpUser(const Row<SmtpSettings>&, Load&, SmtpSettings&) {}

// The default needs the final AuthenticationLogFolder: with /var/log/kavix there, reports go to
// /var/log/kavix/ErrorReports. That folder belongs to the Transport section, which is read
// earlier.
void readErrorReportFolder(const SettingsRow& row, Load& load, Settings& s) {
    fs::path& folder = fieldOf<fs::path>(row, s);
    if (auto v = load.r.optionalString(row.key)) {
        if (v->empty()) load.r.fail(row.key, "is empty");
        folder = resolvePath(load.r.file(), *v);
    } else {
        folder = s.authenticationLogFolder / "ErrorReports";
    }
}

// "127.0.0.1:9187", "[::1]:9187": an address (no name, so nothing depends on a resolver) and a
// port; 0 takes any free port.
void readStatusListen(const SettingsRow& row, Load& load, Settings& s) {
    auto v = load.r.optionalString(row.key);
    if (!v) return;
    std::string& listen = fieldOf<std::string>(row, s);
    listen = trimmed(*v);
    // A text of blanks counts as empty after trimming. The host and port fields then keep their
    // defaults.
    if (listen.empty()) return;
    const std::string& t = listen;
    // The last colon splits the text, since an IPv6 address has colons of its own: "[::1]:9187"
    // gives the host "[::1]" and the port "9187".
    const std::size_t colon = t.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : t.substr(0, colon);
    const std::string port = colon == std::string::npos ? std::string() : t.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // Sized for an IPv6 address, which also leaves room for the shorter IPv4 one. Only inet_pton's
    // result counts; the bytes are not used.
    unsigned char buf[sizeof(in6_addr)];
    const bool v4 = inet_pton(AF_INET, host.c_str(), buf) == 1;
    const bool v6 = inet_pton(AF_INET6, host.c_str(), buf) == 1;
    // Brackets are required around IPv6, because "::1:9187" could be an address with a port or one
    // longer address.
    const bool bracketed = colon != std::string::npos && colon > 0 && t[colon - 1] == ']';
    unsigned value = 0;
    // The order of the tests matters: at most five digits reach stoul, so it can neither throw nor
    // overflow. "70000" passes the first tests and fails the last. `value` is set inside the
    // condition.
    const bool portOk =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        (value = static_cast<unsigned>(std::stoul(port))) <= 65535;
    if (!portOk || !(v4 || (v6 && bracketed))) {
        load.r.malformed(row.key,
                         "an address and port such as \"127.0.0.1:9187\" or \"[::1]:9187\", "
                         "or \"\" for no status listener");
    }
    // The host is stored without its brackets, "::1" for "[::1]", while statusListen keeps the
    // trimmed text as written.
    s.statusHost = host;
    s.statusPort = static_cast<std::uint16_t>(value);
}

void readReadyDatabases(const SettingsRow& row, Load& load, Settings& s) {
    const Reader& r = load.r;
    if (!r.has(row.key)) return;
    for (const auto& n : r.requiredArray(row.key)) {
        const auto* text = n.as_string();
        // An entry that is not a text becomes an empty name, so one test covers both mistakes.
        const std::string name = text ? normaliseName(text->get()) : std::string();
        if (name.empty()) r.malformed(row.key, "an array of database names");
        requireNoControl(r, row.key, name, "a database name");
        fieldOf<std::vector<std::string>>(row, s).push_back(name);
    }
}

}  // namespace kavix::settings
