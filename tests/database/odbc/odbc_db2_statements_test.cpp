// DB2 statements through the ODBC engine on PostgreSQL: rendered by the DB2 front end, markers
// bound with their DB2 types, special registers from the clock, results described with the DB2
// names and types, the server's own messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "database/db2sql/translate.h"
#include "tests/database/odbc/odbc_fixture.h"

namespace kavix::db::testing {
namespace {

using odbc::StatementMode;

// Read in binary mode, so the statement's bytes and line ends reach prepare unchanged. A file that
// cannot be opened gives an empty text, not an exception.
std::string catalogueText(const std::string& name) {
    std::ifstream in(std::string(KAVIX_CATALOGUE_SQL_DIR) + "/" + name + ".sql", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class OdbcDb2Statements : public OdbcFixture {
  protected:
    // This hides the base class's function of the same name, so it has to call it. That call comes
    // first because the installer's statements run in database_. They run as superuser, before a
    // test here prepares DB2 text.
    static void SetUpTestSuite() {
        OdbcFixture::SetUpTestSuite();
        guard([] {
            auto a = superuser(database_);
            for (const auto& statement : db2sql::postgresSchemaInstaller()) run(*a, statement);
        });
    }
    std::unique_ptr<odbc::OdbcConnection> db2() {
        return connect(server_->user, server_->password, StatementMode::Db2);
    }
};

TEST_F(OdbcDb2Statements, TheAccessLogTakesTypedMarkersAndTheClocksTimestamp) {
    auto c = db2();
    auto log = c->prepare(catalogueText("SQLDS_0002s_Log"));
    // The values passed to execute below go in this order, so the second is MODULE and the fifth
    // PROCESSTIME.
    EXPECT_EQ(log->parameterNames(),
              (std::vector<std::string>{"USERNAME", "MODULE", "ACTION", "VERSION", "PROCESSTIME"}));
    EXPECT_TRUE(log->columns().empty());
    // Values of other kinds than the markers' are converted: an Int64 and a text for INTEGER.
    EXPECT_EQ(log->execute({Value("GROWER"), Value(std::int64_t{2000}), Value("Start"),
                            Value("1.0.0.1"), Value("17")}),
              1);
    // Moving the clock between the two executions gives the rows different ACCESSED values, so
    // ORDER BY ACCESSED returns them in the order they were written. The new time ends in 7
    // microseconds, which shows that small fractions keep their leading zeros.
    clock_.set(Timestamp{Date{2020, 2, 29}, Time{0, 0, 1}, 7});
    EXPECT_EQ(log->execute({Value(), Value(2001), Value("Grüße"), Value(), Value()}), 1);

    auto read = c->prepare(
        "SELECT USERNAME, ACCESSED, MODULE, ACTION, PROCESSTIME FROM SITEBASE.MODLOG "
        "ORDER BY ACCESSED");
    const auto& cols = read->columns();
    ASSERT_EQ(cols.size(), 5u);
    // The size is copied from the result itself, so this comparison pins only the other four
    // fields.
    EXPECT_EQ(cols[0], (ColumnDesc{"USERNAME", SqlType::Varchar, cols[0].size, 0, true}));
    EXPECT_EQ(cols[1].name, "ACCESSED");
    EXPECT_EQ(cols[1].type, SqlType::Timestamp);
    EXPECT_EQ(cols[2].type, SqlType::Integer);
    auto rows = readAll(*read);
    ASSERT_EQ(rows.size(), 2u);
    // MODULE went in as an Int64 and PROCESSTIME as the text "17"; both come back as plain
    // integers, the type of their columns.
    EXPECT_EQ(rows[0],
              (Row{Value("GROWER"), Value(Timestamp{Date{2019, 7, 22}, Time{14, 5, 9}, 123456}),
                   Value(2000), Value("Start"), Value(17)}));
    EXPECT_EQ(rows[1], (Row{Value(), Value(Timestamp{Date{2020, 2, 29}, Time{0, 0, 1}, 7}),
                            Value(2001), Value("Grüße"), Value()}));

    // The text is not refused by the engine itself: the state and the message expected here are
    // PostgreSQL's own for a failed conversion.
    auto e = databaseFailure([&] {
        log->execute({Value("X"), Value("not a number"), Value(), Value(), Value()});
    });
    EXPECT_EQ(e.sqlState(), "22P02");
    EXPECT_NE(std::string(e.what()).find("invalid input syntax for type integer"),
              std::string::npos)
        << e.what();
}

TEST_F(OdbcDb2Statements, ResultsComeWithTheirDb2NamesTypesAndKinds) {
    auto a = admin();
    // The tests of this suite share one database, so rows left by another test are cleared first.
    // The quoted lower-case name is the table that DB2 text calls SITEBASE.LUTS.
    run(*a, "DELETE FROM \"sitebase\".\"luts\"");
    // The rows go in out of order: the catalogue statement has to return the two rows of 124
    // sorted by the third column, 1 before 2, and leave out the row of 125.
    run(*a,
        "INSERT INTO \"sitebase\".\"luts\" VALUES (124, 1, 2, 'two', '2019-07-22 14:05:09'), "
        "(124, 2, 1, 'one', NULL), (125, 1, 0, 'other', NULL)");
    auto c = db2();
    auto system = c->prepare(catalogueText("SQLDS_0000_System"));
    const auto& cols = system->columns();
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0].name, "KEY");
    EXPECT_EQ(cols[0].type, SqlType::Integer);
    EXPECT_EQ(cols[1].name, "VALUE");
    EXPECT_EQ(cols[2].name, "TIMESTAMP");
    EXPECT_EQ(cols[2].type, SqlType::Timestamp);
    EXPECT_EQ(readAll(*system),
              (std::vector<Row>{Row{Value(1), Value("one"), Value()},
                                Row{Value(2), Value("two"),
                                    Value(Timestamp{Date{2019, 7, 22}, Time{14, 5, 9}, 0})}}));

    // A date marker takes a date, a timestamp (its date) or a date text.
    auto byDate = c->prepare("SELECT COUNT(*) FROM SITEBASE.LUTS WHERE DATE(MODIFIED) = :RUNDATE");
    // Only the row 'two' has a MODIFIED value, so the count is 1 for each form. The timestamp's
    // 23:00 differs from the stored 14:05:09, so it matches only if its time of day is dropped.
    for (const Value& v :
         {Value(Date{2019, 7, 22}), Value(Timestamp{Date{2019, 7, 22}, Time{23, 0, 0}, 0}),
          Value("2019-07-22")})
        EXPECT_EQ(readAll(*byDate, {v})[0][0], Value(1)) << v.toText();
}

TEST_F(OdbcDb2Statements, EveryCatalogueStatementPreparesAndEveryQueryRuns) {
    auto c = db2();
    int statements = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KAVIX_CATALOGUE_SQL_DIR)) {
        if (entry.path().extension() != ".sql") continue;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        const std::string text = catalogueText(name);
        std::unique_ptr<PreparedStatement> s;
        ASSERT_NO_THROW(s = c->prepare(text));
        // Counted only once prepare has succeeded, since a failed ASSERT leaves the test.
        ++statements;
        // Described as the DB2 front end declares them, whatever PostgreSQL makes of them.
        EXPECT_EQ(s->columns(), db2sql::translateSql(text, db2sql::Target::PostgreSql).columns);
        // A statement without result columns is only prepared, never executed, so this test
        // changes no data.
        if (s->columns().empty()) continue;
        // A default Value is NULL, which lets a query run without knowing the types of its
        // markers. The rows it returns are not checked.
        std::vector<Value> nulls(s->parameterNames().size());
        EXPECT_NO_THROW(readAll(*s, nulls));
    }
    // Without this count the loop would also pass on an empty folder. The number has to change
    // when a catalogue file is added or removed.
    EXPECT_EQ(statements, 31);
}

TEST_F(OdbcDb2Statements, AKeyViolationGivesTheServersMessage) {
    auto c = db2();
    auto insert = c->prepare("INSERT INTO SITEBASE.LUTS (GROUPTYPE, LOOKUP) VALUES (:G, :L)");
    insert->execute({Value(900), Value(1)});
    // The same pair again breaks the unique key, while the NULL group below breaks a NOT NULL
    // column; the two give different states.
    auto e = databaseFailure([&] { insert->execute({Value(900), Value(1)}); });
    EXPECT_EQ(e.sqlState(), "23505");
    EXPECT_NE(std::string(e.what()).find("duplicate key value violates unique constraint"),
              std::string::npos)
        << e.what();
    e = databaseFailure([&] { insert->execute({Value(), Value(2)}); });
    EXPECT_EQ(e.sqlState(), "23502");
}

// The front end's own errors (before the server sees the statement) name the engine that serves
// the site, not the embedded one.
TEST_F(OdbcDb2Statements, TheFrontEndsMessagesNameTheOdbcEngine) {
    auto c = db2();
    struct Case {
        const char* sql;
        const char* message;
        const char* sqlState;
    };
    // All three fail in prepare, with nothing executed: an unknown column, an unknown table and a
    // statement the front end does not accept.
    for (const Case& k : {Case{"SELECT NO_SUCH FROM LBR2.EMPLOYEE", "SQL0206N", "42703"},
                          Case{"SELECT * FROM LBR2.NO_SUCH", "SQL0204N", "42704"},
                          Case{"CREATE TABLE LBR2.X (A INTEGER)", "SQL0104N", "42601"}}) {
        auto e = databaseFailure([&] { c->prepare(k.sql); });
        const std::string message = e.what();
        // Found at position 0 means that the message starts with this prefix and code.
        EXPECT_EQ(message.rfind(std::string("[Kavix][ODBC] ") + k.message, 0), 0u) << message;
        // Leaving out the first letter catches both "Embedded" and "embedded".
        EXPECT_EQ(message.find("mbedded"), std::string::npos) << message;
        EXPECT_EQ(e.sqlState(), k.sqlState) << message;
    }
}

}  // namespace
}  // namespace kavix::db::testing
