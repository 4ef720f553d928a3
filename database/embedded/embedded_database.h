#pragma once
// Embedded databases: a folder <dataDirectory>/<NAME> per database holding LBR2.sqlite and
// SITEBASE.sqlite (attached to every connection under those schema names, WAL mode) and the
// account store accounts.db. Names are normalised (trimmed, upper case) and limited to letters,
// digits and _ @ $ so that a name from a client never reaches outside the data directory.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "database/database.h"

namespace kavix::db::embedded {

// The folder of database `name`; throws EDatabaseError (SQL1013N) for a name that is not valid.
std::filesystem::path databaseFolder(const std::filesystem::path& dataDirectory,
                                     std::string_view name);
std::filesystem::path accountStoreFile(const std::filesystem::path& folder);
bool databaseExists(const std::filesystem::path& dataDirectory, std::string_view name);

// Creates the folder, both schema files with every table of schema.h, and an empty account
// store. Throws EDatabaseError (SQL1005N) when the database exists.
void createDatabase(const std::filesystem::path& dataDirectory, std::string_view name);

// A connection without sign-in, for local tools that own the files (kavix-admin, tests).
// `clock` must outlive the connection.
std::unique_ptr<Connection> openDatabase(const std::filesystem::path& dataDirectory,
                                         std::string_view name, const Clock& clock,
                                         const ConnectionDefaults& defaults = {});

// A connection that takes SQLite's own SQL as it is (tables as "LBR2"."EMPLOYEE", values in the
// storage forms of storage.h): for benchmarks and diagnosis, without DB2 semantics.
std::unique_ptr<Connection> openNativeDatabase(const std::filesystem::path& dataDirectory,
                                               std::string_view name, const Clock& clock);

// The driver that signs users in against each database's account store. `clock` must outlive it.
std::unique_ptr<Driver> makeEmbeddedDriver(std::filesystem::path dataDirectory, const Clock& clock);

}  // namespace kavix::db::embedded
