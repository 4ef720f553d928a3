/*
 * Manages sites on a PostgreSQL server: a database per site, group roles that carry its rights,
 * and login roles that gain a site by membership in such a group. Free functions build the SQL as
 * lists of text, and the PostgresSite methods run it through sessions_, where an empty name gives
 * a session outside the site and a database name one inside it. Roles and memberships belong to
 * the whole server and are handled in the first kind; grants on schemas and tables need the
 * second. Accounts are read from the server's catalogue each time, not stored here.
 */
#include "apps/admin/postgres_site.h"

#include <algorithm>

#include "apps/admin/scram_secret.h"
#include "common/errors.h"
#include "common/settings.h"

namespace kavix::admin {
namespace {

// In the order their group roles are made: each of reader, writer and admin holds the one before.
constexpr AccountRole kRoles[] = {AccountRole::kService, AccountRole::kReader, AccountRole::kWriter,
                                  AccountRole::kAdmin};

std::string group(const std::string& database, AccountRole role) {
    return pgIdentifier(groupRole(database, role));
}

// The tables that the catalogue's insert, update and delete statements write.
const char* const kWriterGrants[] = {
    "GRANT INSERT, UPDATE ON lbr2.workdata TO ",
    "GRANT INSERT, DELETE ON lbr2.employeenote TO ",
    "GRANT INSERT ON lbr2.ipm, lbr2.ipm_photos, lbr2.ipm_photos_id TO ",
};

// PostgreSQL keeps names of at most NAMEDATALEN - 1 bytes and cuts longer ones silently.
constexpr std::size_t kMaxPgName = 63;

// Account names as the embedded engine and DB2 allow them; nothing that could be read as a
// group role ("kavix:...") or need more than quoting.
std::string checkedAccount(const std::string& user) {
    // The normalised name is what gets checked and returned, so callers must use the result for
    // roles and not the text they were given.
    const std::string name = normaliseName(user);
    // A longer name would be cut by the server and could then hit another role. The characters
    // allowed below take one byte each, so bytes and characters count the same.
    if (name.empty() || name.size() > kMaxPgName)
        throw EDatabaseError("Invalid account name \"" + user + "\": use 1 to 63 characters");
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
              c == '$' || c == '#'))
            throw EDatabaseError("Invalid account name \"" + user +
                                 "\": use letters, digits and _ @ $ #");
    return name;
}

bool any(PgSession& s, const std::string& sql) {
    return !s.query(sql).empty();
}

bool roleExists(PgSession& s, const std::string& role) {
    return any(s, "SELECT 1 FROM pg_roles WHERE rolname = " + pgLiteral(role));
}

// Schemas that the installer made besides lbr2 and sitebase (DB2's functions).
std::vector<std::string> installerSchemas(PgSession& site) {
    std::vector<std::string> out;
    // Finds schemas by owner, so the session must be signed in as the role that ran the installer.
    // The backslash makes the underscore literal in LIKE; without it a schema such as pgxtools
    // would be left out too.
    for (const Row& row : site.query("SELECT nspname FROM pg_namespace WHERE nspowner = "
                                     "(SELECT oid FROM pg_roles WHERE rolname = current_user) "
                                     "AND nspname NOT IN ('public', 'lbr2', 'sitebase') "
                                     "AND nspname NOT LIKE 'pg\\_%' ORDER BY nspname"))
        out.push_back(row[0].toText());
    return out;
}

[[noreturn]] void noSite(const std::string& database) {
    throw EDatabaseError("Database " + database +
                         " is no site of this PostgreSQL server (kavix-admin create makes one)");
}

}  // namespace

// Quotes a name so that letter case and special characters stay as given. An inner quote is
// doubled: a"b becomes "a""b".
std::string pgIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '\0') throw Exception("A name must not contain a NUL character");
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// Does the same for a text value: O'Neil becomes 'O''Neil'. Backslashes are copied unchanged,
// which relies on standard_conforming_strings being on, PostgreSQL's default.
std::string pgLiteral(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\0') throw Exception("A text must not contain a NUL character");
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// The database name is part of the role's name because roles belong to the whole server; for
// database GREEN the group roles begin with kavix:GREEN:.
std::string groupRole(const std::string& database, AccountRole role) {
    return "kavix:" + database + ":" + roleWord(role);
}

// Writer becomes a member of reader and admin a member of writer, so these two need only their
// additional rights granted; service and reader join no other group. The role being joined must
// exist already, which the order of kRoles provides in create.
std::vector<std::string> groupRoleStatements(const std::string& database, AccountRole role) {
    std::vector<std::string> out = {
        "CREATE ROLE " + group(database, role) + " NOLOGIN",
        "GRANT CONNECT ON DATABASE " + pgIdentifier(database) + " TO " + group(database, role)};
    if (role == AccountRole::kWriter)
        out.push_back("GRANT " + group(database, AccountRole::kReader) + " TO " +
                      group(database, role));
    if (role == AccountRole::kAdmin)
        out.push_back("GRANT " + group(database, AccountRole::kWriter) + " TO " +
                      group(database, role));
    return out;
}

std::vector<std::string> siteDatabaseStatements(const std::string& database) {
    const std::string db = pgIdentifier(database);
    // template0 lets the encoding be chosen whatever template1 uses. The REVOKE takes away the
    // right to connect that PostgreSQL gives everyone by default, leaving it to the group roles
    // that are granted CONNECT afterwards.
    std::vector<std::string> out = {"CREATE DATABASE " + db + " ENCODING 'UTF8' TEMPLATE template0",
                                    "REVOKE ALL ON DATABASE " + db + " FROM PUBLIC",
                                    // The catalogue's statements are short, but some are
                                    // estimated as costly: compiling them would take seconds.
                                    "ALTER DATABASE " + db + " SET jit = off"};
    for (AccountRole r : kRoles) {
        const auto group = groupRoleStatements(database, r);
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

// These statements must run in a session on the site's own database and after the installer: ALL
// TABLES and ALL SEQUENCES cover just those that exist at that moment, so a table added later
// needs its own grant.
std::vector<std::string> groupGrantStatements(const std::string& database, AccountRole role,
                                              const std::vector<std::string>& extraSchemas) {
    const std::string g = group(database, role);
    std::string schemas = "lbr2, sitebase";
    for (const auto& s : extraSchemas) schemas += ", " + pgIdentifier(s);
    switch (role) {
        case AccountRole::kService:
            return {"GRANT USAGE ON SCHEMA " + schemas + " TO " + g,
                    "GRANT SELECT ON sitebase.luts, sitebase.mgroup, sitebase.module, "
                    "sitebase.modulegroup, sitebase.access TO " +
                        g,
                    "GRANT INSERT ON sitebase.modlog TO " + g};
        case AccountRole::kReader:
            return {"GRANT USAGE ON SCHEMA " + schemas + " TO " + g,
                    "GRANT INSERT ON sitebase.modlog TO " + g,
                    "GRANT SELECT ON ALL TABLES IN SCHEMA lbr2, sitebase TO " + g};
        case AccountRole::kWriter: {
            // Schema usage and SELECT are not repeated here, as they come through membership in
            // reader.
            std::vector<std::string> out = {
                "GRANT USAGE ON ALL SEQUENCES IN SCHEMA lbr2, sitebase TO " + g};
            for (const char* grant : kWriterGrants) out.push_back(grant + g);
            return out;
        }
        // The REVOKE must follow the broad GRANT, which includes modlog. It takes effect because
        // neither writer nor reader, whose rights admin inherits, is given UPDATE or DELETE on
        // that table.
        case AccountRole::kAdmin:
            // The site's data, but the access log stays as the sessions wrote it.
            return {"GRANT INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA lbr2, sitebase TO " + g,
                    "REVOKE UPDATE, DELETE ON sitebase.modlog FROM " + g};
    }
    return {};
}

std::vector<std::string> siteGrantStatements(const std::string& database,
                                             const std::vector<std::string>& extraSchemas) {
    std::vector<std::string> out = {"REVOKE ALL ON SCHEMA public FROM PUBLIC"};
    for (AccountRole r : kRoles) {
        const auto grants = groupGrantStatements(database, r, extraSchemas);
        out.insert(out.end(), grants.begin(), grants.end());
    }
    return out;
}

std::vector<std::string> siteDropStatements(const std::string& database) {
    // The database goes first: PostgreSQL refuses to drop a role that still holds rights in one,
    // and those rights vanish with it. IF EXISTS lets the same list clean up after a create that
    // stopped halfway.
    std::vector<std::string> out = {"DROP DATABASE IF EXISTS " + pgIdentifier(database)};
    for (auto r = std::rbegin(kRoles); r != std::rend(kRoles); ++r)
        out.push_back("DROP ROLE IF EXISTS " + group(database, *r));
    return out;
}

bool PostgresSite::exists(const std::string& database) {
    auto s = sessions_("");
    return any(*s, "SELECT 1 FROM pg_database WHERE datname = " + pgLiteral(database));
}

void PostgresSite::create(const std::string& database) {
    if (database.size() > kMaxPgName)
        throw adminError("SQL1001N",
                         "\"" + database +
                             "\" is not a valid database name: PostgreSQL names hold at most 63 "
                             "bytes.",
                         "2E000");
    // The checks for an existing database and existing roles must stay outside the try: the
    // clean-up drops both by name and would destroy what was there before.
    auto admin = sessions_("");
    if (any(*admin, "SELECT 1 FROM pg_database WHERE datname = " + pgLiteral(database)))
        throw adminError(
            "SQL1005N",
            "The database \"" + database + "\" already exists on the PostgreSQL server.", "42710");
    for (AccountRole r : kRoles)
        if (roleExists(*admin, groupRole(database, r)))
            throw EDatabaseError("The PostgreSQL server already has the role " +
                                 groupRole(database, r) +
                                 " of a database that is gone; drop it first");
    try {
        for (const auto& sql : siteDatabaseStatements(database)) admin->run(sql);
        // Declared inside the try, so this session is closed before the handler runs; PostgreSQL
        // does not drop a database that still has a session on it.
        auto site = sessions_(database);
        for (const auto& sql : installer_) site->run(sql);
        // installerSchemas looks in the database itself, so it has to be called after the
        // installer has run.
        for (const auto& sql : siteGrantStatements(database, installerSchemas(*site)))
            site->run(sql);
    } catch (...) {
        // Leave nothing half made: the next create starts clean.
        for (const auto& sql : siteDropStatements(database)) {
            // A failed drop is passed over so that the remaining ones still run and the caller
            // gets the error that stopped the create.
            try {
                admin->run(sql);
            } catch (const std::exception&) {
            }
        }
        throw;
    }
}

void PostgresSite::drop(const std::string& database) {
    // Accounts go before the group roles, because the memberships are the only record of who
    // belongs to the site. An account with another site just loses this one.
    for (const auto& [user, role] : accounts(database)) removeAccount(database, user);
    auto admin = sessions_("");
    // Sessions still open on the database would make the drop fail.
    admin->query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = " +
                 pgLiteral(database));
    for (const auto& sql : siteDropStatements(database)) admin->run(sql);
}

// Looks at direct memberships only, so an account in admin is not found as writer or reader
// through inheritance. Gives the word of the first match in kRoles order, or an empty string for
// no member.
std::string PostgresSite::memberRole(PgSession& s, const std::string& database,
                                     const std::string& user) {
    for (AccountRole r : kRoles)
        if (any(s,
                "SELECT 1 FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid "
                "JOIN pg_roles u ON u.oid = m.member WHERE g.rolname = " +
                    pgLiteral(groupRole(database, r)) + " AND u.rolname = " + pgLiteral(user)))
            return roleWord(r);
    return "";
}

void PostgresSite::checkSite(PgSession& admin, const std::string& database, AccountRole role) {
    // The service role is the mark of a site; a database without it is refused.
    if (!roleExists(admin, groupRole(database, AccountRole::kService))) noSite(database);
    if (roleExists(admin, groupRole(database, role))) return;
    // A site made before this role was: its group role and rights are added now.
    for (const auto& sql : groupRoleStatements(database, role)) admin.run(sql);
    auto site = sessions_(database);
    for (const auto& sql : groupGrantStatements(database, role, installerSchemas(*site)))
        site->run(sql);
}

AccountPlace PostgresSite::accountPlace(const std::string& database, const std::string& user) {
    const std::string name = checkedAccount(user);
    auto admin = sessions_("");
    // Membership here is asked first, so an account with several sites counts as kHere. After
    // that, a role needs a login and some kavix: group to count as another site's account; any
    // other existing role gives kOtherRole.
    if (!memberRole(*admin, database, name).empty()) return AccountPlace::kHere;
    if (!roleExists(*admin, name)) return AccountPlace::kNone;
    const bool account = any(*admin,
                             "SELECT 1 FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid "
                             "JOIN pg_roles u ON u.oid = m.member WHERE u.rolcanlogin AND "
                             "u.rolname = " +
                                 pgLiteral(name) + " AND g.rolname LIKE 'kavix:%' LIMIT 1");
    return account ? AccountPlace::kOtherSite : AccountPlace::kOtherRole;
}

void PostgresSite::addAccount(const std::string& database, const std::string& user,
                              const std::string& password, AccountRole role) {
    const std::string name = checkedAccount(user);
    auto admin = sessions_("");
    // Has to come before the GRANT below, which needs the group role that an older site may lack.
    checkSite(*admin, database, role);
    // A role is one account for every database of the server: one that exists keeps its
    // password (grantAccount gives it another site).
    if (roleExists(*admin, name))
        throw EDatabaseError("Account " + name + " already exists on the PostgreSQL server");
    // Only the verifier travels: the statement text may be logged by the server.
    admin->run("CREATE ROLE " + pgIdentifier(name) + " LOGIN PASSWORD " +
               pgLiteral(scramSha256Secret(password)));
    // Membership is what opens the database: PUBLIC lost the right to connect when the site was
    // made.
    admin->run("GRANT " + group(database, role) + " TO " + pgIdentifier(name));
}

void PostgresSite::grantAccount(const std::string& database, const std::string& user,
                                AccountRole role) {
    const AccountPlace place = accountPlace(database, user);
    const std::string name = checkedAccount(user);
    switch (place) {
        case AccountPlace::kOtherSite:
            break;
        case AccountPlace::kHere:
            throw EDatabaseError("Account " + name + " already exists in " + database);
        case AccountPlace::kNone:
            throw EDatabaseError("No account " + name +
                                 " on the PostgreSQL server (kavix-admin account add makes one)");
        case AccountPlace::kOtherRole:
            throw EDatabaseError("The PostgreSQL role " + name +
                                 " is no account of a site; only accounts can be given a site");
    }
    auto admin = sessions_("");
    checkSite(*admin, database, role);
    // The password is not touched, so the account signs in to both sites with the same one.
    admin->run("GRANT " + group(database, role) + " TO " + pgIdentifier(name));
}

void PostgresSite::setPassword(const std::string& database, const std::string& user,
                               const std::string& password) {
    const std::string name = checkedAccount(user);
    auto admin = sessions_("");
    if (memberRole(*admin, database, name).empty())
        throw EDatabaseError("Account " + name + " does not exist in " + database);
    // The role is shared by the whole server, so the new password counts for the account's other
    // sites too.
    admin->run("ALTER ROLE " + pgIdentifier(name) + " PASSWORD " +
               pgLiteral(scramSha256Secret(password)));
}

void PostgresSite::removeAccount(const std::string& database, const std::string& user) {
    const std::string name = checkedAccount(user);
    auto admin = sessions_("");
    const std::string role = memberRole(*admin, database, name);
    if (role.empty()) throw EDatabaseError("Account " + name + " does not exist in " + database);
    admin->run("REVOKE " + group(database, parseRole(role)) + " FROM " + pgIdentifier(name));
    // Must be asked after the REVOKE, or it would find the membership just taken away. Any
    // membership counts, not only those in kavix: groups.
    const bool elsewhere = any(*admin,
                               "SELECT 1 FROM pg_auth_members m JOIN pg_roles g ON g.oid = "
                               "m.roleid JOIN pg_roles u ON u.oid = m.member WHERE u.rolname = " +
                                   pgLiteral(name) + " LIMIT 1");
    // pg_shdepend lists, across all databases, what depends on a role, such as objects it owns or
    // rights it holds; PostgreSQL refuses to drop such a role. It then stays on the server without
    // a site, and accountPlace gives kOtherRole for it.
    const bool owns = any(*admin,
                          "SELECT 1 FROM pg_shdepend d JOIN pg_roles u ON u.oid = d.refobjid "
                          "WHERE u.rolname = " +
                              pgLiteral(name) + " LIMIT 1");
    if (!elsewhere && !owns) admin->run("DROP ROLE " + pgIdentifier(name));
}

// Only login roles are read; otherwise the writer group, a member of reader, would show up as an
// account. A database that is no site gives an empty map, not an error.
std::map<std::string, std::string> PostgresSite::accounts(const std::string& database) {
    auto admin = sessions_("");
    std::map<std::string, std::string> out;
    for (AccountRole r : kRoles)
        for (const Row& row :
             admin->query("SELECT u.rolname FROM pg_auth_members m JOIN pg_roles g ON g.oid = "
                          "m.roleid JOIN pg_roles u ON u.oid = m.member WHERE u.rolcanlogin "
                          "AND g.rolname = " +
                          pgLiteral(groupRole(database, r))))
            out[row[0].toText()] = roleWord(r);
    return out;
}

}  // namespace kavix::admin
