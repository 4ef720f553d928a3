#pragma once
// PostgreSQL sites as kavix-admin creates and manages them.
//
// A site named DEMO is the PostgreSQL database "DEMO" (the normalised name, quoted, so that the
// server's {database} in OdbcConnectionTemplate reaches it unchanged) holding the schemas lbr2
// and sitebase. Accounts are cluster roles named by the normalised account name ("GROWER"), with
// a SCRAM-SHA-256 verifier computed here. What an account may do in a database comes from its
// membership in one of four group roles of that database, which cannot log in:
//   "kavix:DEMO:service"  the system values, the menu tables, the access log (insert)
//   "kavix:DEMO:reader"   every table of lbr2 and sitebase (select), the access log (insert)
//   "kavix:DEMO:writer"   reader, plus the rows the catalogue writes: punches and labour
//                         (lbr2.workdata), notes, pest-monitoring records and photos
//   "kavix:DEMO:admin"    writer, plus insert, update and delete on every table (the site's
//                         reference data, menus, rights, workers) but the access log
// Everything else, and every database the account is not a member for, gets PostgreSQL's own
// permission error. A role is one account, with one password, for every site of the server: an
// existing one keeps its password, and joins another site only when asked to (grantAccount).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/admin/site_engine.h"
#include "common/value.h"

namespace kavix::admin {

// "text" with embedded quotes doubled: any text becomes one identifier.
std::string pgIdentifier(std::string_view name);
// 'text' with embedded quotes doubled (standard_conforming_strings is on since 9.1).
std::string pgLiteral(std::string_view text);

// The group role of `role` in database `database` (normalised name), unquoted.
std::string groupRole(const std::string& database, AccountRole role);

// Run in the maintenance database: the group role of `role` in `database`.
std::vector<std::string> groupRoleStatements(const std::string& database, AccountRole role);
// Run in the maintenance database: the site's database and its group roles.
std::vector<std::string> siteDatabaseStatements(const std::string& database);
// Run in the site's database after the schema: the rights of one group role, or of all.
// `extraSchemas`: further schemas of the installer (DB2's functions), which everyone may use.
std::vector<std::string> groupGrantStatements(const std::string& database, AccountRole role,
                                              const std::vector<std::string>& extraSchemas);
std::vector<std::string> siteGrantStatements(const std::string& database,
                                             const std::vector<std::string>& extraSchemas);
// Run in the maintenance database: drops what siteDatabaseStatements made (an unfinished create).
std::vector<std::string> siteDropStatements(const std::string& database);

// One database session on the PostgreSQL server, speaking PostgreSQL's own SQL.
class PgSession {
  public:
    virtual ~PgSession() = default;
    virtual void run(const std::string& sql) = 0;
    virtual std::vector<Row> query(const std::string& sql) = 0;
};

// Opens sessions as the administrator of the cluster: `database` empty means the maintenance
// database.
using PgSessionFactory = std::function<std::unique_ptr<PgSession>(const std::string& database)>;

class PostgresSite {
  public:
    // `installer`: the statements that create the schemas, tables and DB2's functions.
    PostgresSite(PgSessionFactory sessions, std::vector<std::string> installer)
        : sessions_(std::move(sessions)), installer_(std::move(installer)) {}

    bool exists(const std::string& database);
    // The database, its schema (the DB2 schemas and functions, rendered for PostgreSQL) and its
    // group roles with their rights. Throws SQL1005N when it exists.
    void create(const std::string& database);
    // The database, its group roles, and the accounts that no other database keeps.
    void drop(const std::string& database);

    // Where the account name stands (SiteEngine::accountPlace).
    AccountPlace accountPlace(const std::string& database, const std::string& user);
    // Creates the role and makes it a member of `role` in `database`. Throws when a role of
    // that name exists: its password is not changed here.
    void addAccount(const std::string& database, const std::string& user,
                    const std::string& password, AccountRole role);
    // Makes the account of other sites a member of `role` in `database` too; its password stays.
    void grantAccount(const std::string& database, const std::string& user, AccountRole role);
    // Throws EDatabaseError when the account is no member in `database`.
    void setPassword(const std::string& database, const std::string& user,
                     const std::string& password);
    // Ends the membership in `database`; drops the role when no other site database keeps it
    // and it owns nothing.
    void removeAccount(const std::string& database, const std::string& user);
    // Members of the group roles: account -> role word.
    std::map<std::string, std::string> accounts(const std::string& database);

  private:
    std::string memberRole(PgSession& s, const std::string& database, const std::string& user);
    // Throws unless `database` is a site; adds the group role of `role` to a site made before
    // that role was.
    void checkSite(PgSession& admin, const std::string& database, AccountRole role);
    PgSessionFactory sessions_;
    std::vector<std::string> installer_;
};

}  // namespace kavix::admin
