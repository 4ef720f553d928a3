/*
 * Gives a test its own database and one open connection to it. SetUp makes a folder, creates the
 * database in it and opens it; TearDown drops the connection and then deletes the folder. The
 * helpers build on one another: scalar writes a select for texts, texts formats what rows reads,
 * and rows and exec prepare their statement anew on the shared connection.
 */
#pragma once
// A freshly created embedded database in a temporary folder, opened without sign-in, with a
// fixed clock. Helpers run DB2 statements and give rows as texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "database/database.h"
#include "database/embedded/embedded_database.h"

namespace kavix::db::testing {

class EmbeddedFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dataDir_ =
            std::filesystem::temp_directory_path() / ("kavix-db-test-" + std::to_string(rd()));
        std::filesystem::create_directories(dataDir_);
        embedded::createDatabase(dataDir_, "testdb");
        // Created as "testdb" but opened as "TESTDB", so the tests rely on the name being found
        // whatever its case.
        conn_ = embedded::openDatabase(dataDir_, "TESTDB", clock_);
    }
    void TearDown() override {
        // The connection must go before the folder it works in is deleted.
        conn_.reset();
        std::error_code ec;
        // With an error code this overload does not throw, so a folder that cannot be deleted does
        // not fail the test.
        std::filesystem::remove_all(dataDir_, ec);
    }

    long exec(const std::string& sql, const std::vector<Value>& params = {}) {
        return conn_->prepare(sql)->execute(params);
    }

    std::vector<Row> rows(const std::string& sql, const std::vector<Value>& params = {}) {
        auto st = conn_->prepare(sql);
        auto cursor = st->open(params);
        std::vector<Row> out;
        Row r;
        while (cursor->next(r)) out.push_back(r);
        return out;
    }

    // Rows as "a|b|c" texts; NULL shows as "-".
    std::vector<std::string> texts(const std::string& sql, const std::vector<Value>& params = {}) {
        std::vector<std::string> out;
        for (const auto& r : rows(sql, params)) {
            std::string line;
            for (std::size_t i = 0; i < r.size(); ++i) {
                if (i) line += '|';
                line += r[i].isNull() ? std::string("-") : r[i].toText();
            }
            out.push_back(line);
        }
        return out;
    }

    std::string scalar(const std::string& expr) {
        auto t = texts("select " + expr + " from sysibm.sysdummy1");
        return t.empty() ? "<no row>" : t[0];
    }

    // Declared before conn_, so it is destroyed after the connection that was opened with it.
    FixedClock clock_{Timestamp{Date{2024, 2, 29}, Time{10, 20, 30}, 123456}};
    std::filesystem::path dataDir_;
    std::unique_ptr<Connection> conn_;
};

}  // namespace kavix::db::testing
