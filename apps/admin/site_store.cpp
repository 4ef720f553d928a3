#include "apps/admin/site_store.h"

#include "common/settings.h"
#include "database/embedded/embedded_database.h"

namespace kavix::admin {

std::string checkedDatabaseName(const std::string& name) {
    db::embedded::databaseFolder("/", name);  // refuses names that could leave the data directory
    return normaliseName(name);
}

bool databaseExists(const std::filesystem::path& dataDir, const std::string& name) {
    return db::embedded::databaseExists(dataDir, name);
}

void createDatabase(const std::filesystem::path& dataDir, const std::string& name) {
    db::embedded::createDatabase(dataDir, name);
}

std::filesystem::path accountStoreFile(const std::filesystem::path& dataDir,
                                       const std::string& name) {
    return db::embedded::accountStoreFile(db::embedded::databaseFolder(dataDir, name));
}

std::unique_ptr<db::Connection> openDatabase(const std::filesystem::path& dataDir,
                                             const std::string& name, const Clock& clock) {
    return db::embedded::openDatabase(dataDir, name, clock);
}

std::unique_ptr<db::Connection> connectDatabase(const std::filesystem::path& dataDir,
                                                const std::string& name, const std::string& user,
                                                const std::string& password, const Clock& clock) {
    auto driver = db::embedded::makeEmbeddedDriver(dataDir, clock);
    db::ConnectParams params;
    params.database = name;
    params.user = user;
    params.password = password;
    auto connection = driver->connect(params);
    return connection;
}

}  // namespace kavix::admin
