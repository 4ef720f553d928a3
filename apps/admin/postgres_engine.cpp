// kavix-admin's PostgreSQL sites: the site engine over the ODBC driver.
#include <fstream>
#include <optional>

#include "apps/admin/postgres_site.h"
#include "apps/admin/site_engine.h"
#include "common/errors.h"
#include "database/database.h"
#include "database/db2sql/translate.h"
#include "database/odbc/odbc_engine.h"

namespace kavix::admin {
namespace {

// Takes the first source that answers: the variable, then the first line of the named file, then
// readPassword.
std::string readAdminPassword(AdminIo& io, const std::string& user) {
    if (auto pw = io.env("KAVIX_ADMIN_PASSWORD")) return *pw;
    if (auto file = io.env("KAVIX_ADMIN_PASSWORD_FILE")) {
        std::ifstream in(*file);
        std::string pw;
        // An empty file counts as unreadable, since getline finds no line in it; a file with only
        // a line break gives an empty password.
        if (!in || !std::getline(in, pw))
            throw Exception("KAVIX_ADMIN_PASSWORD_FILE names no readable password file: " + *file);
        return pw;
    }
    return readPassword(io, user, "KAVIX_ADMIN_PASSWORD");
}

// Serves the site engine's calls by passing them to PostgresSite, which does the work through
// sessions that this class opens as the administrator. connectAs uses the driver instead and signs
// in as the given account.
class PostgresEngine final : public SiteEngine {
  public:
    PostgresEngine(const Settings& settings, AdminIo& io, const Clock& clock)
        : settings_(settings), io_(io), clock_(clock), driver_(db::makeDriver(settings, clock)) {
        admin_.user = io.env("KAVIX_ADMIN_USER").value_or("postgres");
        maintenance_ = io.env("KAVIX_ADMIN_DATABASE").value_or("postgres");
        // The callback holds this, so the engine must stay at its address as long as site_ lives.
        // An empty database name asks for the maintenance database, because PostgreSQL cannot drop
        // a database from a session connected to it.
        site_ = std::make_unique<PostgresSite>(
            [this](const std::string& database) {
                return openSession(database.empty() ? maintenance_ : database);
            },
            db::db2sql::postgresSchemaInstaller());
    }

    std::string where(const std::string&) const override { return " on the PostgreSQL server"; }
    bool keepsRoles() const override { return true; }
    bool exists(const std::string& database) override { return site_->exists(database); }
    void create(const std::string& database) override { site_->create(database); }
    void drop(const std::string& database) override { site_->drop(database); }
    AccountPlace accountPlace(const std::string& database, const std::string& user) override {
        return site_->accountPlace(database, user);
    }
    void addAccount(const std::string& database, const std::string& user,
                    const std::string& password, AccountRole role) override {
        site_->addAccount(database, user, password, role);
    }
    void grantAccount(const std::string& database, const std::string& user,
                      AccountRole role) override {
        site_->grantAccount(database, user, role);
    }
    void setPassword(const std::string& database, const std::string& user,
                     const std::string& password) override {
        site_->setPassword(database, user, password);
    }
    void removeAccount(const std::string& database, const std::string& user) override {
        site_->removeAccount(database, user);
    }
    // The map behind this is ordered by name, so the list is too. The roles are left out here and
    // shown by listing.
    std::vector<std::string> accounts(const std::string& database) override {
        std::vector<std::string> out;
        for (const auto& [user, role] : site_->accounts(database)) out.push_back(user);
        return out;
    }
    std::vector<std::string> listing(const std::string& database) override {
        std::vector<std::string> out;
        for (const auto& [user, role] : site_->accounts(database))
            out.push_back(user + "  " + role);
        return out;
    }
    std::unique_ptr<db::Connection> openAsOwner(const std::string& database) override {
        // As the administrator, whose name is no DB2 name: straight to the server.
        return connect(database, db::odbc::StatementMode::Db2);
    }
    // The administrator's role is PostgreSQL's, named as PostgreSQL spells it ("postgres"):
    // folded to DB2's upper case it would name another role.
    bool isAdministrator(const std::string& user) const override { return user == admin_.user; }
    std::unique_ptr<db::Connection> connectAs(const std::string& database, const std::string& user,
                                              const std::string& password) override {
        // Goes past connect(), so the administrator's password is not needed here.
        return driver_->connect({database, user, password, settings_.connectionDefaults});
    }

  private:
    std::unique_ptr<db::odbc::OdbcConnection> connect(const std::string& database,
                                                      db::odbc::StatementMode mode);
    std::unique_ptr<PgSession> openSession(const std::string& database);

    // Asked for at the first need only: `sql` signs in as its own account.
    const std::string& adminPassword() {
        // Kept after the first success, so later sessions reuse it. If the reading throws, nothing
        // is stored and the next call tries again.
        if (!admin_.password) admin_.password = readAdminPassword(io_, admin_.user);
        return *admin_.password;
    }

    Settings settings_;
    // Held by reference, as is the clock, so both must outlive the engine; the settings are a
    // copy.
    AdminIo& io_;
    const Clock& clock_;
    std::unique_ptr<db::Driver> driver_;
    struct {
        std::string user;
        std::optional<std::string> password;
    } admin_;
    std::string maintenance_;
    std::unique_ptr<PostgresSite> site_;
};

// Lets PostgresSite run SQL text over one ODBC connection, which it owns for its whole life. No
// parameters are bound, so names and values have to be quoted into the text beforehand with
// pgIdentifier or pgLiteral.
class NativeSession final : public PgSession {
  public:
    explicit NativeSession(std::unique_ptr<db::odbc::OdbcConnection> c) : c_(std::move(c)) {}
    void run(const std::string& sql) override { c_->prepare(sql)->execute({}); }
    std::vector<Row> query(const std::string& sql) override {
        auto cursor = c_->prepare(sql)->open({});
        // All rows are read into memory before returning, so the cursor is gone when the caller
        // runs its next statement.
        std::vector<Row> rows;
        for (Row row; cursor->next(row);) rows.push_back(row);
        return rows;
    }

  private:
    std::unique_ptr<db::odbc::OdbcConnection> c_;
};

std::unique_ptr<db::odbc::OdbcConnection> PostgresEngine::connect(const std::string& database,
                                                                  db::odbc::StatementMode mode) {
    auto c = db::odbc::connectOdbc(
        {settings_.odbcConnectionTemplate, mode},
        {database, admin_.user, adminPassword(), settings_.connectionDefaults}, clock_);
    // The kind of server is asked from the connection, so this check can only follow it; on a
    // refusal the exception releases c.
    if (c->serverKind() != db::odbc::ServerKind::PostgreSql)
        throw Exception("The settings name the database server \"" + c->serverName() +
                        "\": kavix-admin manages PostgreSQL sites and embedded databases; a DB2 "
                        "site's databases and accounts are managed with DB2's own tools");
    return c;
}

// PostgresSite writes PostgreSQL's own SQL, hence the native mode; openAsOwner takes the DB2 mode
// instead.
std::unique_ptr<PgSession> PostgresEngine::openSession(const std::string& database) {
    return std::make_unique<NativeSession>(connect(database, db::odbc::StatementMode::Native));
}

}  // namespace

std::unique_ptr<SiteEngine> makePostgresEngine(const Settings& settings, AdminIo& io,
                                               const Clock& clock) {
    return std::make_unique<PostgresEngine>(settings, io, clock);
}

}  // namespace kavix::admin
