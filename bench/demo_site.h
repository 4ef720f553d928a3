#pragma once
// The demo site the session benchmarks run against: an embedded demo database with 10,000 more
// system values, the server's settings for it and a signed-in client session.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "apps/admin/admin_commands.h"
#include "apps/admin/site_store.h"
#include "client/client_connection.h"
#include "client/proxy.h"
#include "common/clock.h"
#include "common/network_range.h"
#include "common/settings.h"

namespace kavix::bench {

inline constexpr const char* kUser = "BenchUserAbcdefghijk";
inline constexpr const char* kPassword = "BenchPasswordAbcdefghijk";
inline constexpr const char* kKey = "BenchKey01234567";
inline constexpr const char* kDbPassword = "Bench-Only-Pass-1";
inline constexpr int kExtraLookups = 10000;
inline const Timestamp kDay{Date{2019, 7, 22}, Time{10, 0, 0}, 0};

inline long residentKb(const std::string& pid = "self") {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

inline double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

inline void buildDatabase(const std::filesystem::path& data, const Clock& clock) {
    admin::loadDemoSite(data, "BENCH", kDbPassword, clock);
    // 10,000 more system values, so that the system provider delivers that many rows more.
    // Loaded like the site's rows: the service account's role may not write the system values.
    auto c = admin::openDatabase(data, "BENCH", clock);
    auto insert = c->prepare(
        "INSERT INTO SITEBASE.LUTS (GROUPTYPE, LOOKUP, SORTORDER, RESPONSE, MODIFIED) "
        "VALUES (124, :L, :S, :R, CURRENT TIMESTAMP)");
    c->beginTransaction();
    for (int i = 0; i < kExtraLookups; ++i) {
        insert->execute({Value(std::int32_t{100000 + i}), Value(std::int32_t{100000 + i}),
                         Value("bench value " + std::to_string(i))});
    }
    c->commit();
}

inline Settings siteSettings(const std::filesystem::path& folder) {
    Settings settings;
    settings.transportUser = kUser;
    settings.transportPassword = kPassword;
    settings.transportCipherKey = kKey;
    settings.port = 0;
    settings.authenticationLogFolder = folder;
    settings.serviceAccounts = {{{"BENCH"}, "demosvc", kDbPassword}};
    settings.dataDirectory = folder;
    settings.maxConnections = 10000;  // the memory figures hold 2,000 sessions
    settings.throttleExemptNetworks = {
        *NetworkRange::parse("127.0.0.0/8")};  // every client is local
    return settings;
}

inline client::ConnectionOptions clientOptions(std::uint16_t port) {
    client::ConnectionOptions options;
    options.port = port;
    options.user = kUser;
    options.password = kPassword;
    options.cipherKey = kKey;
    return options;
}

struct Session {
    client::ClientConnection connection;
    // Seconds the service-account sign-in took.
    double open(const client::ConnectionOptions& options) {
        connection.open(options);
        client::TServerMethods1Client proxy(&connection);
        const auto start = std::chrono::steady_clock::now();
        const bool server = proxy.KAVIX_AuthenticationServer("BENCH", "bench") == "Passed;demosvc";
        const double signIn = seconds(std::chrono::steady_clock::now() - start);
        if (!server ||
            proxy.KAVIX_AuthenticationTest("BENCH", "grower", kDbPassword, "bench") != "Passed.") {
            throw std::runtime_error("sign-in failed");
        }
        return signIn;
    }
};

}  // namespace kavix::bench
