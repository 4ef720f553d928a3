#pragma once
// The embedded databases of a data directory, as kavix-admin reaches them.
#include <filesystem>
#include <memory>
#include <string>

#include "common/clock.h"
#include "database/database.h"

namespace kavix::admin {

// The normalised name; throws EDatabaseError for a name that cannot be a database.
std::string checkedDatabaseName(const std::string& name);

bool databaseExists(const std::filesystem::path& dataDir, const std::string& name);

// Creates the folder with its schemas, empty tables and an empty account store.
void createDatabase(const std::filesystem::path& dataDir, const std::string& name);

std::filesystem::path accountStoreFile(const std::filesystem::path& dataDir,
                                       const std::string& name);

// A connection without sign-in, for loading the site's rows.
std::unique_ptr<db::Connection> openDatabase(const std::filesystem::path& dataDir,
                                             const std::string& name, const Clock& clock);

// Signs in like a client does; a wrong password fails with the database's error.
std::unique_ptr<db::Connection> connectDatabase(const std::filesystem::path& dataDir,
                                                const std::string& name, const std::string& user,
                                                const std::string& password, const Clock& clock);

}  // namespace kavix::admin
