#pragma once
// The database section of the settings: what the database layer needs, apart from the rest of
// the settings so that it depends on no other section. Read-only once loaded.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavix {

struct ServiceAccountGroup {
    std::vector<std::string> databases;  // stored trimmed and upper-case
    std::string user;
    std::string password;
};

struct DatabaseAlias {
    std::string source;  // trimmed and upper-case
    std::string target;
};

// Driver settings shared by the two connections of a session module.
struct ConnectionDefaults {
    std::string driver = "embedded";  // "embedded" or "odbc"
    std::string isolationLevel = "ReadCommitted";
    int connectionTimeout = 5000;     // ms: the sign-in's time-out
    int communicationTimeout = 5000;  // ms: handed to the driver for requests
};

// The bytes of rows one session may hold for its client (MaxPendingReadBytes), and that the
// answers of all sessions may hold at once (MaxServerPendingReadBytes).
inline constexpr std::size_t kDefaultMaxPendingReadBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kDefaultMaxServerPendingReadBytes = 128 * 1024 * 1024;

struct DatabaseSettings {
    // The settings file these came from, named in messages. The whole Settings shares it: this
    // section is the one handed on by itself to a layer that names the file.
    std::filesystem::path file;
    std::vector<ServiceAccountGroup> serviceAccounts;
    std::vector<DatabaseAlias> databaseAliases;
    ConnectionDefaults connectionDefaults;
    std::filesystem::path dataDirectory;  // embedded databases live here, one folder each
    std::string odbcConnectionTemplate;   // e.g. "DSN={database}"; credentials are added quoted
    // Rows read ahead of a client (a packet read left part-way, a method's prepared rows) that
    // one session may hold, in bytes; a read that would hold more fails.
    std::size_t maxPendingReadBytes = kDefaultMaxPendingReadBytes;
    // The rows of the answers that all sessions build at once: a read that would pass it fails.
    std::size_t maxServerPendingReadBytes = kDefaultMaxServerPendingReadBytes;
};

// Trimmed, upper-case form used for every database-name comparison.
std::string normaliseName(std::string_view name);

}  // namespace kavix
