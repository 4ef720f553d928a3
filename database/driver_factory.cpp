#include "common/errors.h"
#include "database/database.h"
#include "database/embedded/embedded_database.h"
#include "database/odbc/odbc_engine.h"

namespace kavix::db {
namespace {

// DB2 database names and authorisation IDs do not depend on case: DB2 folds them itself. Other
// servers behind ODBC (PostgreSQL) compare them exactly, so the session connections give them
// in DB2's normal form, trimmed and in upper case, and a site keeps its database and accounts
// under those names. The password is passed as given.
class Db2NamesDriver final : public Driver {
  public:
    explicit Db2NamesDriver(std::unique_ptr<Driver> inner) : inner_(std::move(inner)) {}
    std::unique_ptr<Connection> connect(const ConnectParams& params) override {
        ConnectParams p = params;
        p.database = normaliseName(params.database);
        p.user = normaliseName(params.user);
        return inner_->connect(p);
    }

  private:
    std::unique_ptr<Driver> inner_;
};

}  // namespace

std::unique_ptr<Driver> makeDriver(const DatabaseSettings& settings, const Clock& clock) {
    const std::string& driver = settings.connectionDefaults.driver;
    if (driver == "embedded") {
        if (settings.dataDirectory.empty())
            throw ESettingsError("The embedded database driver needs DataDirectory in " +
                                 settings.file.string());
        return embedded::makeEmbeddedDriver(settings.dataDirectory, clock);
    }
    if (driver == "odbc") {
        if (settings.odbcConnectionTemplate.empty())
            throw ESettingsError("The ODBC database driver needs OdbcConnectionTemplate in " +
                                 settings.file.string());
        return std::make_unique<Db2NamesDriver>(odbc::makeOdbcDriver(
            {settings.odbcConnectionTemplate, odbc::StatementMode::Db2}, clock));
    }
    throw ESettingsError("Unknown database driver \"" + driver + "\" in " + settings.file.string() +
                         ": use \"embedded\" or \"odbc\".");
}

}  // namespace kavix::db
