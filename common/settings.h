#pragma once
// Settings, read once at start-up from a TOML file and then shared read-only by every thread.
// Deployment values have no built-in defaults: a missing one stops start-up.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/database_settings.h"
#include "common/diagnostics_settings.h"
#include "common/network_range.h"

namespace kavix {

// One struct per section, as in docs/settings.md and common/settings_tables.cpp. A subsystem
// takes its own section's struct (database_settings.h and diagnostics_settings.h have theirs
// apart, for layers that need nothing else); a Settings is each of them.
struct TransportSettings {
    std::string transportUser;
    std::string transportPassword;
    std::string transportCipherKey;
    std::uint16_t port = 50505;
    std::string listenAddress = "127.0.0.1";
    std::size_t maxFrameSize = 16 * 1024 * 1024;
    std::chrono::milliseconds authenticationTimeout{10000};  // connect-and-never-authenticate
    std::chrono::milliseconds frameTimeout{30000};           // stalled in the middle of a frame
    std::size_t maxConnections = 500;  // open client connections; the open-file limit may lower it
    std::chrono::milliseconds idleTimeout{0};   // signed-in client silent this long: closed; 0 off
    std::chrono::milliseconds stopGrace{5000};  // Stop waits this long before interrupting work
    // On SIGTERM kavixd is unready but serves and accepts this long, so that a balancer that
    // checks /readyz (every second, down after two failures) sends it nothing more first.
    std::chrono::milliseconds drain{5000};
    std::size_t maxWorkerThreads = 128;  // threads serving requests at once (at least one per core)
    // Default: the working directory at start-up. Start-up checks that it is a folder that can
    // be written to.
    std::filesystem::path authenticationLogFolder;
    // A connection must have sent its first frame (its authentication) this long after connecting.
    std::chrono::milliseconds firstFrameTimeout{5000};
    // Connections from one address that have not authenticated yet; one more is refused.
    std::size_t maxUnauthenticatedPerAddress = 32;
};

// The TLS listener: the same protocol inside TLS, beside the plain one; off without TlsPort.
struct TlsSettings {
    std::optional<std::uint16_t> tlsPort;      // 0 (tests only): a free port
    std::filesystem::path tlsCertificateFile;  // PEM: the certificate, then its chain
    std::filesystem::path tlsKeyFile;       // PEM: TlsKeyFile, else the systemd credential TlsKey
    std::string tlsMinimumVersion = "1.3";  // "1.2" or "1.3"
    std::filesystem::path tlsClientCaFile;  // set: clients need a certificate that it signed
    // The CA that signed the certificate: what the console's self-tests and kavix on this machine
    // check the server against (empty: the system's trusted CAs).
    std::filesystem::path tlsCaFile;
    std::chrono::milliseconds tlsHandshakeTimeout{10000};
};

struct SignInSettings {
    // Failed sign-ins. Database sign-ins are counted per address and account, transport ones per
    // address; past the allowance each further failure waits twice as long, up to the longest
    // wait. All database sign-ins from one address also share a much larger allowance, against
    // one address trying many accounts.
    int signInFreeFailures = 3;
    int signInAddressFreeFailures = 30;
    std::chrono::milliseconds signInMaxWait{60000};
    // Never made to wait, nor held to maxUnauthenticatedPerAddress (a site's own LAN).
    std::vector<NetworkRange> throttleExemptNetworks;
};

// The status listener (metrics, health, status page).
struct StatusSettings {
    // "host:port" or "[v6]:port"; empty: none.
    std::string statusListen = "127.0.0.1:9187";
    std::string statusHost = "127.0.0.1";  // statusListen's parts
    std::uint16_t statusPort = 9187;       // 0: any free port
    // Bearer token that clients other than loopback must present; empty: loopback only.
    std::string statusToken;
    // Status connections open at once (also held to a sixteenth of the open-file limit); when
    // all are taken, a new one closes the oldest that is idle or has not sent its request.
    std::size_t statusMaxConnections = 256;
    // /readyz answers 200 only while each of these (trimmed, upper-case) can be signed in to.
    std::vector<std::string> readyDatabases;
};

// `file` (where these came from, for messages) comes with the database section.
struct Settings : TransportSettings,
                  TlsSettings,
                  SignInSettings,
                  DatabaseSettings,
                  DiagnosticsSettings,
                  StatusSettings {};

// The settings file: $KAVIX_SETTINGS, else kavix-server.toml beside the executable.
std::filesystem::path defaultSettingsPath(const std::filesystem::path& executable);

// Throws ESettingsError naming the setting and the file. `warnings` receives non-fatal remarks
// (a file that other users can read).
Settings loadSettings(const std::filesystem::path& file,
                      std::vector<std::string>* warnings = nullptr);

// An environment variable's value; empty when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// A client's part of a server's settings file (kavix): TransportUser, TransportPassword and
// TransportCipherKey (each from `env`'s KAVIX_TRANSPORT_USER, KAVIX_TRANSPORT_PASSWORD or
// KAVIX_CIPHER_KEY first, which then is neither read from the file nor checked), Port,
// ListenAddress, MaxFrameSize, TlsPort and TlsCaFile. Nothing else is read or checked; every other
// field keeps its default. Throws ESettingsError as loadSettings does.
Settings loadClientSettings(const std::filesystem::path& file, const EnvironmentLookup& env);

// kavix-admin's part: ConnectionDefaults and what its driver needs, DataDirectory ("embedded") or
// OdbcConnectionTemplate ("odbc"). Nothing else is read or checked; every other field keeps its
// default.
Settings loadSiteSettings(const std::filesystem::path& file);

// The folder of the running executable (/proc/self/exe).
std::filesystem::path executableFolder();

}  // namespace kavix
