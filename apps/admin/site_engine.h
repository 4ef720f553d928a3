#pragma once
// Where kavix-admin keeps a site: embedded databases in a data directory, or databases and
// roles of a PostgreSQL server. The commands are the same for both.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/admin/admin_io.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/settings.h"
#include "database/database.h"

namespace kavix::admin {

// What an account may do, the same on both engines: kService the system values, menus and access
// log; kReader every table (read); kWriter also the rows the catalogue writes; kAdmin also the
// site's data (reference tables, menus, rights, workers), but never a change to the access log.
// Everyone may add to the access log.
enum class AccountRole { kService, kReader, kWriter, kAdmin };

// "service", "reader", "writer", "admin"; parse throws Exception for any other word.
std::string roleWord(AccountRole role);
AccountRole parseRole(const std::string& word);

// Where an account name stands, seen from one database.
enum class AccountPlace {
    kNone,       // nowhere: `addAccount` may make it
    kHere,       // an account of this database
    kOtherSite,  // an account of other databases only (PostgreSQL: one role, one password)
    kOtherRole,  // a PostgreSQL role that is no account of any site
};

// A database error in DB2's words for kavix-admin's own checks: "SQLnnnnN  text".
EDatabaseError adminError(const std::string& messageId, const std::string& text,
                          const std::string& sqlState);

class SiteEngine {
  public:
    virtual ~SiteEngine() = default;
    // " in /srv/data", " on the PostgreSQL server": completes "Created database X".
    virtual std::string where(const std::string& database) const = 0;
    // Whether accounts have roles (AccountRole) here (both engines keep them).
    virtual bool keepsRoles() const { return false; }
    virtual bool exists(const std::string& database) = 0;
    // Throws SQL1005N when the database exists.
    virtual void create(const std::string& database) = 0;
    // Removes the database and what only it used (tests; no command offers it).
    virtual void drop(const std::string& database) = 0;
    virtual AccountPlace accountPlace(const std::string& database, const std::string& user) = 0;
    // Makes a new account; throws when the name stands anywhere already (accountPlace).
    virtual void addAccount(const std::string& database, const std::string& user,
                            const std::string& password, AccountRole role) = 0;
    // Gives an account of other databases (kOtherSite) `role` in `database` too; its password
    // stays. Throws for any other place, and on an engine whose databases share no accounts.
    virtual void grantAccount(const std::string& database, const std::string& user,
                              AccountRole role) = 0;
    virtual void setPassword(const std::string& database, const std::string& user,
                             const std::string& password) = 0;
    virtual void removeAccount(const std::string& database, const std::string& user) = 0;
    // Account names (upper case), each with its role where the engine keeps one.
    virtual std::vector<std::string> accounts(const std::string& database) = 0;
    // One line per account for the operator: its name, and its role where the engine has one.
    virtual std::vector<std::string> listing(const std::string& database) {
        return accounts(database);
    }
    // A connection that may write every table, for loading the site's rows (DB2 SQL).
    virtual std::unique_ptr<db::Connection> openAsOwner(const std::string& database) = 0;
    // Whether `user`, exactly as given, names the administrator that openAsOwner signs in as.
    virtual bool isAdministrator(const std::string& /*user*/) const { return false; }
    // Signs in like a client does; a wrong password fails with the database's error.
    virtual std::unique_ptr<db::Connection> connectAs(const std::string& database,
                                                      const std::string& user,
                                                      const std::string& password) = 0;
};

std::unique_ptr<SiteEngine> makeEmbeddedEngine(std::filesystem::path dataDir, const Clock& clock);

// Settings with driver "odbc": the server must be PostgreSQL. The administrator's credentials
// come from the environment (KAVIX_ADMIN_USER, default "postgres"; KAVIX_ADMIN_PASSWORD or
// KAVIX_ADMIN_PASSWORD_FILE) or the terminal; KAVIX_ADMIN_DATABASE names the maintenance
// database (default "postgres").
std::unique_ptr<SiteEngine> makePostgresEngine(const Settings& settings, AdminIo& io,
                                               const Clock& clock);

}  // namespace kavix::admin
