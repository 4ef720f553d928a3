// The settings loaders: each reads the rows of common/settings_tables.cpp that its program uses.
// Every value is checked here so that the rest of the program can trust the Settings it is
// handed. Messages never repeat a value: several are secrets.
#include "common/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "common/errors.h"
#include "common/settings_reader.h"
#include "common/settings_tables.h"
#include "common/text.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;
using namespace settings;

}  // namespace

std::filesystem::path defaultSettingsPath(const std::filesystem::path& executable) {
    if (const char* env = std::getenv("KAVIX_SETTINGS"); env && *env) return fs::path(env);
    std::error_code ec;
    const fs::path folder =
        fs::is_directory(executable, ec) ? executable : executable.parent_path();
    return folder / kSettingsFileName;
}

std::filesystem::path executableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw EOSError("Cannot find the executable's folder: " + ec.message());
    return exe.parent_path();
}

std::string normaliseName(std::string_view name) {
    return upperCase(trimmed(name));
}

Settings loadSettings(const std::filesystem::path& file, std::vector<std::string>* warnings) {
    const toml::table root = parseSettingsFile(file);

    const std::size_t firstWarning = warnings ? warnings->size() : 0;

    Settings s;
    s.file = file;
    const Reader r(file, root, "");
    SecretSources secrets = secretSources(warnings);
    Load load{r, secrets, warnings};
    for (const Section& section : sections()) readRows(section.rows, load, s);

    // Readiness signs in with the database's service account: without one it never comes.
    for (const std::string& database : s.readyDatabases) {
        const bool served = std::any_of(
            s.serviceAccounts.begin(), s.serviceAccounts.end(), [&](const ServiceAccountGroup& g) {
                return std::find(g.databases.begin(), g.databases.end(), database) !=
                       g.databases.end();
            });
        if (!served && warnings) {
            warnings->push_back("ReadyDatabases names " + database +
                                ", which no ServiceAccounts group names: /readyz answers 503 "
                                "until one does");
        }
    }

    r.warnUnknown(topLevelKeys(), topLevelKeys(), warnings);

    // Said first: it matters most.
    // Readable by the server's own group is how a package installs it (root:kavix 0640).
    struct stat st {};
    if (warnings && secrets.inSettingsFile && ::stat(file.c_str(), &st) == 0 &&
        ((st.st_mode & S_IROTH) != 0 ||
         ((st.st_mode & S_IRGRP) != 0 && st.st_gid != ::getegid()))) {
        warnings->insert(warnings->begin() + static_cast<std::ptrdiff_t>(firstWarning),
                         "Settings file " + file.string() +
                             " holds passwords and can be read by other users; restrict it with "
                             "chmod 600, or move the secrets to files (the *File settings)");
    }
    return s;
}

// A client's part. Only what kavix uses is read, so that what only kavixd needs (its systemd
// credentials, the service accounts, the TLS key, its folders) stops no client.
Settings loadClientSettings(const std::filesystem::path& file, const EnvironmentLookup& env) {
    const toml::table root = parseSettingsFile(file);
    Settings s;
    s.file = file;
    const Reader r(file, root, "");
    SecretSources secrets = secretSources(nullptr);
    Load load{r, secrets, nullptr};
    // The transport values, which the environment may give.
    for (const Section& section : sections()) {
        for (const Row<Settings>& t : section.rows) {
            if (t.environment.empty()) continue;
            const bool secret = t.kind == Kind::Secret;
            const std::string variable(t.environment);
            // The environment first: its value is the client's own, checked by the server.
            if (auto given = env(variable); given && !given->empty()) {
                s.*std::get<std::string Settings::*>(t.field) = *given;
                continue;
            }
            auto v = secret ? optionalSecret(r, t.key, std::string(t.key), secrets)
                            : r.optionalString(t.key);
            if (!v) {
                r.missing(t.key, ": set " + variable +
                                     (secret ? " (kavixd's systemd credentials are its own), or "
                                               "give it or " +
                                                   std::string(t.key) + "File"
                                             : ", or give it"));
            }
            if (v->empty()) r.fail(t.key, "is empty");
            t.check(r, t.key, *v);
            s.*std::get<std::string Settings::*>(t.field) = *v;
        }
    }
    for (const char* key : {"Port", "ListenAddress", "MaxFrameSize"}) {
        readRow(topLevelRow(key), load, s);
    }
    const Row<Settings>& tlsPort = topLevelRow("TlsPort");
    if (auto v = r.optionalInteger(tlsPort.key, tlsPort.min, tlsPort.max)) {
        s.tlsPort = static_cast<std::uint16_t>(*v);
    }
    // Read by the TLS layer only with --tls, which then names the file if it cannot be used.
    if (auto v = r.optionalString(topLevelRow("TlsCaFile").key); v && !v->empty()) {
        s.tlsCaFile = resolvePath(file, *v);
    }
    return s;
}

Settings loadSiteSettings(const std::filesystem::path& file) {
    const toml::table root = parseSettingsFile(file);
    Settings s;
    s.file = file;
    const Reader r(file, root, "");
    SecretSources secrets = secretSources(nullptr);
    Load load{r, secrets, nullptr};
    s.connectionDefaults = readConnectionDefaults(load);
    if (s.connectionDefaults.driver == "odbc") {
        readRow(topLevelRow("OdbcConnectionTemplate"), load, s);
    } else {
        const std::string_view key = topLevelRow("DataDirectory").key;
        s.dataDirectory = resolvePath(file, r.requiredString(key));
    }
    return s;
}

}  // namespace kavix
