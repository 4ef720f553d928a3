// kavix-admin on a PostgreSQL server: sites, accounts as roles, passwords that never reach the
// server in clear.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "common/errors.h"
#include "database/database.h"
#include "tests/support/pg_site.h"

namespace kavix::test {
namespace {

std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PostgresAdmin, AccountsAreRolesWhosePasswordsOnlyTheirVerifierCarries) {
    PrivateCluster cluster;
    const PgServer& pg = cluster.server();
    // Every statement of every session goes to the server's log.
    runPgSql(pg, "postgres", "ALTER SYSTEM SET log_statement = 'all'");
    runPgSql(pg, "postgres", "SELECT pg_reload_conf()");
    FixedClock clock(Timestamp{{2026, 3, 2}, {10, 15, 0}, 0});
    auto admin = [&](std::vector<std::string> args, const std::string& input = "") {
        return runPgAdmin(pg, args, clock, {}, input);
    };

    ASSERT_EQ(admin({"create", " sitex "}).code, 0);
    const auto again = admin({"create", "SITEX"});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;

    const std::string first = "p;w}={d'\"x", second = "Second-pw-2";
    EXPECT_EQ(admin({"account", "add", "SITEX", "grower"}, first + "\n").code, 0);
    EXPECT_EQ(admin({"account", "add", "SITEX", "clerk", "--role", "reader"}, "clerk-pw\n").code,
              0);
    EXPECT_EQ(admin({"account", "add", "SITEX", "o\"neil"}, "x\n").code, 1);
    EXPECT_EQ(admin({"account", "add", "SITEX", "grower"}, "x\n").code, 1);
    EXPECT_EQ(admin({"account", "list", "SITEX"}).out, "CLERK  reader\nGROWER  writer\n");

    auto driver = db::makeDriver(pgSettings(pg), clock);
    auto signIn = [&](const std::string& user, const std::string& password) {
        driver->connect({"sitex", user, password, {}})
            ->prepare("SELECT COUNT(*) FROM LBR2.EMPLOYEE")
            ->open({});
    };
    EXPECT_NO_THROW(signIn("grower", first));
    EXPECT_NO_THROW(signIn("Clerk", "clerk-pw"));
    try {
        signIn("GROWER", second);
        ADD_FAILURE() << "a wrong password signed in";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("password authentication failed"), std::string::npos)
            << e.what();
    }

    EXPECT_EQ(admin({"account", "password", "SITEX", "grower"}, second + "\n").code, 0);
    EXPECT_NO_THROW(signIn("grower", second));
    EXPECT_THROW(signIn("grower", first), EDatabaseError);
    EXPECT_EQ(admin({"account", "password", "SITEX", "nobody"}, "x\n").code, 1);

    EXPECT_EQ(admin({"account", "remove", "SITEX", "grower"}).code, 0);
    EXPECT_THROW(signIn("grower", second), EDatabaseError);
    EXPECT_EQ(admin({"account", "list", "SITEX"}).out, "CLERK  reader\n");

    const std::string log = fileText(pg.dir / "log");
    EXPECT_NE(log.find("SCRAM-SHA-256$4096:"), std::string::npos) << "the statements were logged";
    for (const std::string& pw : {first, second, std::string("clerk-pw")})
        EXPECT_EQ(log.find(pw), std::string::npos) << pw << " reached the server's log";
}

// A cluster of the test's own, since accounts are roles of the whole server, and kavix-admin on it.
class PostgresAdminSites : public ::testing::Test {
  protected:
    AdminRun admin(const std::vector<std::string>& args, const std::string& input = "",
                   const std::map<std::string, std::string>& env = {}) {
        return runPgAdmin(pg, args, clock, env, input);
    }
    // "ok" when `user` signs in to `site` with `password` and may run `db2Sql` there; else the
    // database's message.
    std::string tryAs(const std::string& site, const std::string& user, const std::string& password,
                      const std::string& db2Sql = "SELECT COUNT(*) FROM LBR2.EMPLOYEE") {
        try {
            auto c = db::makeDriver(pgSettings(pg), clock)->connect({site, user, password, {}});
            auto s = c->prepare(db2Sql);
            if (s->columns().empty())
                s->execute({});
            else
                s->open({});
            return "ok";
        } catch (const EDatabaseError& e) {
            return e.what();
        }
    }

    PrivateCluster cluster;
    const PgServer& pg = cluster.server();
    FixedClock clock{Timestamp{{2026, 3, 2}, {10, 15, 0}, 0}};
};

// A role is one account for every site of the server: adding it to a second site, or loading a
// second demo site, never changes its password; `account grant` gives it the second site.
TEST_F(PostgresAdminSites, ExistingAccountsKeepTheirPasswordsOnEverySite) {
    ASSERT_EQ(admin({"create", "SITEA"}).code, 0);
    ASSERT_EQ(admin({"create", "SITEB"}).code, 0);
    ASSERT_EQ(admin({"account", "add", "SITEA", "grower"}, "pw-a\n").code, 0);

    auto r = admin({"account", "add", "SITEB", "grower"}, "pw-b\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("kavix-admin account grant SITEB GROWER --role writer"), std::string::npos)
        << r.err;
    EXPECT_EQ(tryAs("SITEA", "grower", "pw-a"), "ok");
    EXPECT_NE(tryAs("SITEB", "grower", "pw-a"), "ok");

    r = admin({"account", "grant", "SITEB", "grower", "--role", "reader"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Granted account GROWER the reader role in SITEB; its password is unchanged\n");
    EXPECT_EQ(tryAs("SITEB", "grower", "pw-a"), "ok");
    EXPECT_EQ(admin({"account", "list", "SITEB"}).out, "GROWER  reader\n");
    EXPECT_EQ(admin({"account", "grant", "SITEB", "grower"}).code, 1);  // a member already
    EXPECT_EQ(admin({"account", "grant", "SITEB", "nobody"}).code, 1);

    // A role that no site made is nobody's account: neither taken over nor given a site.
    runPgSql(pg, "postgres", "CREATE ROLE \"OUTSIDER\" LOGIN PASSWORD 'outside'");
    r = admin({"account", "add", "SITEA", "outsider"}, "pw-o\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no account of a site"), std::string::npos) << r.err;
    EXPECT_EQ(admin({"account", "grant", "SITEA", "outsider"}).code, 1);
    EXPECT_NE(tryAs("SITEA", "outsider", "outside"), "ok");

    // A second demo site: the demo accounts of the first keep their passwords and join it.
    r = admin({"demo", "DEMO1", "--workers", "2"}, "", {{"KAVIX_DEMO_PASSWORD", "first-pw"}});
    ASSERT_EQ(r.code, 0) << r.err;
    r = admin({"demo", "DEMO2", "--workers", "2"}, "", {{"KAVIX_DEMO_PASSWORD", "second-pw"}});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("DEMOSVC  (exists for another site, password unchanged; granted "
                         "service here)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("GROWER  (exists for another site, password unchanged; granted writer "
                         "here)"),
              std::string::npos)
        << r.out;
    const std::string system = "SELECT COUNT(*) FROM SITEBASE.LUTS";
    for (const char* site : {"DEMO1", "DEMO2"}) {
        EXPECT_EQ(tryAs(site, "demosvc", "first-pw", system), "ok") << site;
        EXPECT_NE(tryAs(site, "demosvc", "second-pw", system), "ok") << site;
    }
    EXPECT_EQ(tryAs("SITEA", "grower", "pw-a"), "ok");
}

// The admin role maintains the site's data, which no other role may change; the server's
// administrator runs statements under its own name; the front end's messages name the engine.
TEST_F(PostgresAdminSites, SiteDataBelongsToTheAdminRole) {
    ASSERT_EQ(admin({"create", "SITE"}).code, 0);
    auto r = admin({"create", "site"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("SQL1005N  The database \"SITE\" already exists on the PostgreSQL server"),
              std::string::npos)
        << r.err;
    r = admin({"create", std::string(64, 'S')});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("SQL1001N"), std::string::npos) << r.err;

    ASSERT_EQ(admin({"account", "add", "SITE", "keeper", "--role", "admin"}, "keeper-pw\n").code,
              0);
    ASSERT_EQ(admin({"account", "add", "SITE", "grower"}, "grower-pw\n").code, 0);
    ASSERT_EQ(admin({"account", "add", "SITE", "clerk", "--role", "reader"}, "clerk-pw\n").code, 0);
    EXPECT_EQ(admin({"account", "list", "SITE"}).out,
              "CLERK  reader\nGROWER  writer\nKEEPER  admin\n");

    const std::string addLookup =
        "INSERT INTO SITEBASE.LUTS (GROUPTYPE, LOOKUP, SORTORDER, RESPONSE) VALUES (900, 1, 1, "
        "'x')";
    const std::string changeLookup =
        "UPDATE SITEBASE.LUTS SET RESPONSE = 'y' WHERE GROUPTYPE = 900";
    const std::string eraseLog = "DELETE FROM SITEBASE.MODLOG";
    EXPECT_EQ(tryAs("SITE", "keeper", "keeper-pw", addLookup), "ok");
    EXPECT_EQ(tryAs("SITE", "keeper", "keeper-pw", changeLookup), "ok");
    EXPECT_EQ(tryAs("SITE", "keeper", "keeper-pw", "DELETE FROM LBR2.EMPLOYEE WHERE EMPLOYEE = 0"),
              "ok");
    EXPECT_NE(tryAs("SITE", "keeper", "keeper-pw", eraseLog).find("permission denied"),
              std::string::npos);
    for (const auto& [user, password] :
         {std::pair{"grower", "grower-pw"}, std::pair{"clerk", "clerk-pw"}})
        for (const std::string& sql : {addLookup, changeLookup, eraseLog})
            EXPECT_NE(tryAs("SITE", user, password, sql).find("permission denied"),
                      std::string::npos)
                << user << ": " << sql;

    // A site made before the admin role was gets its group role with the first admin account.
    const std::string group = "\"kavix:SITE:admin\"";
    ASSERT_EQ(admin({"account", "remove", "SITE", "keeper"}).code, 0);
    runPgSql(pg, "SITE", "DROP OWNED BY " + group);
    runPgSql(pg, "postgres", "DROP ROLE " + group);
    ASSERT_EQ(admin({"account", "add", "SITE", "keeper2", "--role", "admin"}, "keeper-pw\n").code,
              0);
    EXPECT_EQ(tryAs("SITE", "keeper2", "keeper-pw", changeLookup), "ok");

    // The administrator's role keeps its own spelling; the accounts' names are folded as DB2
    // folds them.
    r = admin({"sql", "SITE", "--user", pg.user, "--format", "csv"},
              "select RESPONSE from SITEBASE.LUTS where GROUPTYPE = 900;");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "RESPONSE\r\ny\r\n");
    r = admin({"sql", "SITE", "--user", "Grower"},
              "select NO_SUCH from LBR2.EMPLOYEE;\nselect 1 from SYSIBM.SYSDUMMY1;",
              {{"KAVIX_DB_PASSWORD", "grower-pw"}});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Statement 1 failed: [Kavix][ODBC] SQL0206N"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Embedded"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("1 record(s) selected."), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kavix::test
