#pragma once
// Helpers for tests of the ODBC engine on the fixture's PostgreSQL cluster: a database of the
// test's own, connections as the superuser or as roles made for the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "common/clock.h"
#include "common/errors.h"
#include "database/odbc/odbc_engine.h"
#include "tests/database/database_checks.h"
#include "tests/support/pg_cluster.h"

namespace kavix::db::testing {

inline ConnectParams connectParams(std::string database, std::string user, std::string password) {
    ConnectParams p;
    p.database = std::move(database);
    p.user = std::move(user);
    p.password = std::move(password);
    return p;
}

inline std::unique_ptr<odbc::OdbcConnection> connectTo(const test::PgServer& server,
                                                       const ConnectParams& params,
                                                       const Clock& clock,
                                                       odbc::StatementMode mode) {
    return odbc::connectOdbc({server.odbcTemplate(), mode}, params, clock);
}

// Runs PostgreSQL statements on a native connection.
inline void run(Connection& c, const std::string& sql, const std::vector<Value>& params = {}) {
    c.prepare(sql)->execute(params);
}

// A database of the test suite's own (and the process's own) on the fixture's cluster, dropped at
// the end.
class OdbcFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        guard([] { createDatabase(); });
    }
    // A failure while setting up the suite fails every test (gtest would only skip them).
    void SetUp() override {
        if (!setupError_.empty()) GTEST_FAIL() << setupError_;
    }
    template <class F>
    static void guard(F&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            if (setupError_.empty()) setupError_ = e.what();
        }
    }
    static void createDatabase() {
        server_ = &test::fixtureServer();
        database_ = "kavix_" +
                    std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) +
                    "_" + std::to_string(::getpid());  // ctest runs tests side by side
        for (auto& ch : database_) ch = static_cast<char>(std::tolower(ch));
        auto admin = superuser("postgres");
        run(*admin, "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
        run(*admin, "CREATE DATABASE " + database_);
    }
    static void TearDownTestSuite() {
        if (!server_) return;
        auto admin = superuser("postgres");
        run(*admin, "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    }
    static std::unique_ptr<odbc::OdbcConnection> superuser(const std::string& database) {
        static SystemClock clock;
        return connectTo(*server_, connectParams(database, server_->user, server_->password), clock,
                         odbc::StatementMode::Native);
    }
    std::unique_ptr<odbc::OdbcConnection> connect(const std::string& user,
                                                  const std::string& password,
                                                  odbc::StatementMode mode) {
        return connectTo(*server_, connectParams(database_, user, password), clock_, mode);
    }
    std::unique_ptr<odbc::OdbcConnection> admin() { return superuser(database_); }

    static inline const test::PgServer* server_ = nullptr;
    static inline std::string database_;
    static inline std::string setupError_;
    FixedClock clock_{Timestamp{Date{2019, 7, 22}, Time{14, 5, 9}, 123456}};
};

}  // namespace kavix::db::testing
