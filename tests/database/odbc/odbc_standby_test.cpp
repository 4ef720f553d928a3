// A connection that reaches a server which accepts no writes, as one through a balancer reaches a
// standby for a moment after a failover: a private server plays the standby (its database is
// read-only by default, as a hot standby's sessions are), the fixture's server the primary.
#include <gtest/gtest.h>

#include <unistd.h>

#include "diagnostics/known_errors.h"
#include "tests/database/odbc/odbc_fixture.h"

namespace kavix::db::testing {
namespace {

using odbc::StatementMode;

class OdbcStandby : public OdbcFixture {
  protected:
    // The same database, role and password on both servers, as on a primary and its standby.
    void SetUp() override {
        OdbcFixture::SetUp();
        for (const test::PgServer* s : {server_, &standby_.server()}) {
            auto a = connectTo(*s, connectParams("postgres", s->user, s->password), clock_,
                               StatementMode::Native);
            run(*a, "DROP ROLE IF EXISTS " + role_);
            run(*a, "CREATE ROLE " + role_ + " LOGIN PASSWORD '" + password_ + "'");
            if (s != server_) run(*a, "CREATE DATABASE " + database_);
            run(*a, "GRANT ALL ON DATABASE " + database_ + " TO " + role_);
            auto d = connectTo(*s, connectParams(database_, s->user, s->password), clock_,
                               StatementMode::Native);
            run(*d, "CREATE TABLE notes (n integer)");
            run(*d, "GRANT ALL ON notes TO " + role_);
        }
        auto a =
            connectTo(standby_.server(),
                      connectParams("postgres", standby_.server().user, standby_.server().password),
                      clock_, StatementMode::Native);
        run(*a, "ALTER DATABASE " + database_ + " SET default_transaction_read_only = on");
    }
    void TearDown() override {
        auto d = superuser(database_);
        run(*d, "DROP TABLE IF EXISTS notes");
        run(*d, "REVOKE ALL ON DATABASE " + database_ + " FROM " + role_);
        d.reset();
        run(*superuser("postgres"), "DROP ROLE IF EXISTS " + role_);
    }
    std::unique_ptr<odbc::OdbcConnection> connectWith(const std::string& connectionTemplate) {
        return odbc::connectOdbc({connectionTemplate, StatementMode::Native},
                                 connectParams(database_, role_, password_), clock_);
    }
    std::string hostPorts(std::initializer_list<int> ports, const std::string& options = {}) const {
        std::string servers, list;
        for (int p : ports) {
            if (!list.empty()) {
                servers += ',';
                list += ',';
            }
            servers += "127.0.0.1";
            list += std::to_string(p);
        }
        // psqlODBC reads Port as one number; libpq takes lists of both through pqopt.
        return "Driver={PostgreSQL Unicode};Database={database};pqopt={host=" + servers +
               " port=" + list + options + "}";
    }

    test::PrivateCluster standby_;
    const std::string role_ = "odbc_standby_" + std::to_string(::getpid());
    const std::string password_ = "pw-standby";
};

// The write fails as a lost link does (08S01, the connection closed), in the server's words and
// ours, and is a known error: no report, no mail. The next connection is a new one.
TEST_F(OdbcStandby, AWriteOnTheStandbyIsALostLinkAndAKnownError) {
    auto c = connectWith(standby_.server().odbcTemplate());
    auto e = databaseFailure([&] { run(*c, "INSERT INTO notes VALUES (1)"); });
    const std::string message = e.what();
    EXPECT_EQ(e.sqlState(), "08S01") << message;
    EXPECT_NE(message.find("cannot execute INSERT in a read-only transaction"), std::string::npos)
        << message;
    EXPECT_NE(message.find("accepts no writes (a standby)"), std::string::npos) << message;
    EXPECT_TRUE(diagnostics::isKnownError(message)) << message;
    EXPECT_FALSE(c->isConnected());
    EXPECT_EQ(databaseFailure([&] { c->prepare("SELECT 1"); }).sqlState(), "08003");

    // Inside a transaction too.
    c = connectWith(standby_.server().odbcTemplate());
    c->beginTransaction();
    e = databaseFailure([&] { run(*c, "UPDATE notes SET n = 2"); });
    EXPECT_EQ(e.sqlState(), "08S01") << e.what();
    EXPECT_FALSE(c->isConnected());
}

// target_session_attrs=read-write, passed to libpq through psqlODBC's pqopt: a connection to
// the standby is refused at once with a known error, and of two servers the writable one is
// chosen whichever is named first.
TEST_F(OdbcStandby, TheReadWriteOptionConnectsToTheWritableServerOnly) {
    const std::string option = " target_session_attrs=read-write";
    const int standbyPort = standby_.server().port, primaryPort = server_->port;

    auto e = databaseFailure([&] { connectWith(hostPorts({standbyPort}, option)); });
    EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    EXPECT_TRUE(diagnostics::isKnownError(e.what())) << e.what();

    for (const auto& ports : {std::initializer_list<int>{standbyPort, primaryPort},
                              std::initializer_list<int>{primaryPort, standbyPort}}) {
        auto c = connectWith(hostPorts(ports, option));
        run(*c, "INSERT INTO notes VALUES (3)");
        EXPECT_EQ(readAll(*c->prepare("SELECT inet_server_port()"))[0][0],
                  Value(std::int32_t{primaryPort}));
    }
    // Without the option the first server named is taken, the standby.
    auto c = connectWith(hostPorts({standbyPort, primaryPort}));
    EXPECT_EQ(readAll(*c->prepare("SELECT inet_server_port()"))[0][0],
              Value(std::int32_t{standbyPort}));
}

}  // namespace
}  // namespace kavix::db::testing
