// The ODBC engine on a real PostgreSQL server through psqlODBC: sign-in, quoting of connection
// values, every value kind both ways, counts, transactions, several connections at once, a
// server restart in the middle of a session, and cancel from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "database/odbc/connection_text.h"
#include "database/odbc/odbc_api.h"
#include "tests/database/odbc/odbc_fixture.h"

namespace kavix::db::testing {
namespace {

using odbc::StatementMode;

// The statement is a temporary that lives until the full expression ends, so the rows are read
// before it is destroyed.
std::vector<Row> query(Connection& c, const std::string& sql,
                       const std::vector<Value>& params = {}) {
    return readAll(*c.prepare(sql), params);
}

// A value is put in braces only if it holds ';' or '}', starts with '{', or starts or ends with a
// blank; '=' alone needs none. Inside braces each '}' is doubled, so "a}b" becomes "{a}}b}" and
// "x};UID={root" stays one value.
TEST(OdbcConnectionText, QuotesEveryValueSoThatNoneCanAddAnAttribute) {
    using odbc::connectionText;
    using odbc::odbcValue;
    struct Case {
        const char* value;
        const char* written;
    };
    for (const Case& c :
         {Case{"", ""}, Case{"plain", "plain"}, Case{"k=v", "k=v"}, Case{"Grüße", "Grüße"},
          Case{"a;b", "{a;b}"}, Case{"a}b", "{a}}b}"}, Case{"}", "{}}}"}, Case{"{x", "{{x}"},
          Case{" x", "{ x}"}, Case{"x ", "{x }"}, Case{"x};UID={root", "{x}};UID={root}"}})
        EXPECT_EQ(odbcValue(c.value), c.written) << c.value;
    // The explicit length keeps the zero byte in the string; built from the bare literal it would
    // end after "a" and be a valid value.
    EXPECT_THROW(odbcValue(std::string("a\0b", 3)), EDatabaseError);

    // Only {database} is replaced, so the braces around the driver's name stay. The sign-in values
    // follow at the end, after a ';' that is added here because the template has none.
    EXPECT_EQ(connectionText("Driver={PostgreSQL Unicode};Server=h;Database={database}", "LBR;X",
                             "u}", "p;w"),
              "Driver={PostgreSQL Unicode};Server=h;Database={LBR;X};UID={u}}};PWD={p;w};");
    // This template already ends in ';', and no second one is added. "p=1" goes without braces.
    EXPECT_EQ(connectionText("DSN={database};", "SITE1", "u", "p=1"), "DSN=SITE1;UID=u;PWD=p=1;");
}

class OdbcEngine : public OdbcFixture {
  protected:
    // Hides the base class's function, so it calls it first: the tables are created in database_,
    // which the superuser connection needs. The tables are shared by the whole suite, and tests
    // that need them empty delete their rows.
    static void SetUpTestSuite() {
        OdbcFixture::SetUpTestSuite();
        guard([] {
            auto a = superuser(database_);
            // The column order is a contract with EveryValueKindMakesTheRoundTrip, which inserts
            // by position and checks types by index. A new column needs a new entry in both of its
            // lists and one more marker.
            run(*a,
                "CREATE TABLE kinds (id integer PRIMARY KEY, s smallint, i integer, "
                "b bigint, d numeric(15,2), f double precision, c char(5), v varchar(50), "
                "t text, bin bytea, dt date, tm time, ts timestamp)");
            run(*a, "CREATE TABLE counts (id integer PRIMARY KEY, n integer NOT NULL)");
        });
    }
};

// Covers the life of a connection and two refused sign-ins, one for the password and one for the
// database. Both must carry the server's own words rather than a general driver error.
TEST_F(OdbcEngine, ConnectsAndRefusesWithTheServersMessage) {
    auto c = connect(server_->user, server_->password, StatementMode::Native);
    EXPECT_TRUE(c->isConnected());
    EXPECT_EQ(c->serverKind(), odbc::ServerKind::PostgreSql);
    EXPECT_EQ(c->serverName(), "PostgreSQL");
    EXPECT_EQ(query(*c, "SELECT current_database()")[0][0], Value(database_));
    c->close();
    EXPECT_FALSE(c->isConnected());
    // Closing a closed connection does nothing, whereas preparing on it throws.
    c->close();
    EXPECT_THROW(c->prepare("SELECT 1"), EDatabaseError);

    auto e = databaseFailure([&] { connect(server_->user, "wrong", StatementMode::Native); });
    EXPECT_NE(std::string(e.what()).find("password authentication failed for user \"postgres\""),
              std::string::npos)
        << e.what();
    EXPECT_FALSE(e.sqlState().empty());

    e = databaseFailure([&] {
        connectTo(*server_, connectParams("no_such_db", server_->user, server_->password), clock_,
                  StatementMode::Native);
    });
    EXPECT_NE(std::string(e.what()).find("database \"no_such_db\" does not exist"),
              std::string::npos)
        << e.what();
}

TEST_F(OdbcEngine, ConnectionDefaultsBecomeConnectionAttributes) {
    // Each pair holds the name used in the settings and the text that PostgreSQL shows for the
    // same level.
    for (const auto& [level, shown] :
         {std::pair{"ReadCommitted", "read committed"}, std::pair{"Serializable", "serializable"},
          std::pair{"RepeatableRead", "repeatable read"}}) {
        auto params = connectParams(database_, server_->user, server_->password);
        params.defaults.isolationLevel = level;
        // The two timeouts are only required not to stop the sign-in; what is read back from the
        // server is the isolation level.
        params.defaults.connectionTimeout = 0;
        params.defaults.communicationTimeout = 1500;
        auto c = connectTo(*server_, params, clock_, StatementMode::Native);
        EXPECT_EQ(query(*c, "SHOW transaction_isolation")[0][0], Value(shown)) << level;
    }
}

TEST_F(OdbcEngine, PasswordsAndNamesCannotChangeTheConnectionText) {
    auto a = admin();
    const std::string role = "odbc_quoting_user";
    // A run that broke off may have left the role behind, and CREATE ROLE would then fail.
    run(*a, "DROP ROLE IF EXISTS " + role);
    // Between them these hold the characters that end, open or separate a value in connection
    // text, whole attributes aimed at another database or user, blanks at the ends, and text
    // outside ASCII.
    const std::vector<std::string> passwords = {"semi;colon",
                                                "close}brace",
                                                "equals=sign",
                                                "open{brace",
                                                "}",
                                                "{}",
                                                "x};Database={postgres",
                                                "p;UID={postgres};PWD={" + server_->password + "}",
                                                " blanks around ",
                                                "Grüße;温室"};
    for (const auto& pw : passwords) {
        std::string lit;
        // Quoting for the SQL literal, which is separate from the quoting under test: a single
        // quote is doubled. Going byte by byte leaves UTF-8 sequences whole, since none of their
        // bytes equals a quote.
        for (char ch : pw) lit += ch == '\'' ? std::string("''") : std::string(1, ch);
        // The first password creates the role and the later ones alter it, so the passwords have
        // to differ for the first to be recognised.
        run(*a, (pw == passwords.front() ? "CREATE" : "ALTER") + std::string(" ROLE ") + role +
                    " LOGIN PASSWORD '" + lit + "'");
        auto c = connect(role, pw, StatementMode::Native);
        // A successful sign-in alone would not be enough: the user and the database show that no
        // attribute inside the password took effect.
        EXPECT_EQ(query(*c, "SELECT current_user, current_database()")[0],
                  (Row{Value(role), Value(database_)}))
            << pw;
    }
    // A password that tries to sign in as the superuser through an added attribute is only a
    // wrong password for the role.
    run(*a, "ALTER ROLE " + role + " PASSWORD 'right'");
    // The text carries the superuser's real password, so a sign-in would succeed if the added
    // attributes were obeyed. The error has to name the role, which proves that UID was not
    // replaced.
    for (const std::string& attempt : {"x;UID=postgres;PWD=" + server_->password,
                                       "x};UID={postgres};PWD={" + server_->password + "}"}) {
        auto e = databaseFailure([&] { connect(role, attempt, StatementMode::Native); });
        EXPECT_NE(
            std::string(e.what()).find("password authentication failed for user \"" + role + "\""),
            std::string::npos)
            << e.what();
    }
    // A database or user name that tries to add an attribute stays one (unknown) name.
    for (const auto& [database, user] :
         {std::pair{"x;Database=" + database_, role}, std::pair{"x};Database={" + database_, role},
          std::pair{database_, role + ";UID=" + server_->user}}) {
        auto e = databaseFailure([&] {
            connectTo(*server_, connectParams(database, user, "right"), clock_,
                      StatementMode::Native);
        });
        // PostgreSQL reports an unknown database as not existing, but with password sign-in it can
        // report an unknown user as a failed password, so either message will do.
        EXPECT_TRUE(std::string(e.what()).find("does not exist") != std::string::npos ||
                    std::string(e.what()).find("password authentication failed") !=
                        std::string::npos)
            << e.what();
    }
    run(*a, "DROP ROLE " + role);
}

// Writes one row with a value of each kind, one with NULLs and one with empty values, then reads
// them back and compares types as well as contents.
TEST_F(OdbcEngine, EveryValueKindMakesTheRoundTrip) {
    auto c = connect(server_->user, server_->password, StatementMode::Native);
    run(*c, "DELETE FROM kinds");
    // Just over 5 MiB with an odd remainder, so the size is no round multiple of a buffer and the
    // value has to travel in pieces if buffers are smaller.
    Blob big(5 * 1024 * 1024 + 3);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 1, which is 1 after the cast. A block lost or read twice therefore shows up.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const std::string longText(300000, 'x');
    // In the order of the table's columns. The bigint is one past 2^53 in size, so a detour
    // through double would change it, and the decimal fills all 15 digits of numeric(15,2). The
    // long text ends in a two-byte character, so a cut at the end is noticed.
    const Row full = {Value(std::int32_t{1}),
                      Value(std::int32_t{-32768}),
                      Value(std::int32_t{2147483647}),
                      Value(std::int64_t{-9007199254740993}),
                      Value(Decimal::parse("-1234567890123.45")),
                      Value(0.1),
                      Value("ab"),
                      Value("Grüße, 温室 🌱"),
                      Value(longText + "é"),
                      Value(big),
                      Value(Date{2019, 7, 22}),
                      Value(Time{23, 59, 58}),
                      Value(Timestamp{Date{1999, 12, 31}, Time{23, 59, 59}, 999999})};
    auto insert = c->prepare("INSERT INTO kinds VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    EXPECT_EQ(insert->parameterNames().size(), 13u);
    EXPECT_EQ(insert->execute(full), 1);
    Row nulls(13);
    // The id is the primary key and cannot be NULL; the other twelve values stay NULL.
    nulls[0] = Value(std::int32_t{2});
    EXPECT_EQ(insert->execute(nulls), 1);

    auto select = c->prepare("SELECT * FROM kinds ORDER BY id");
    const auto& cols = select->columns();
    ASSERT_EQ(cols.size(), 13u);
    const SqlType types[] = {
        SqlType::Integer, SqlType::Smallint, SqlType::Integer,  SqlType::Bigint, SqlType::Decimal,
        SqlType::Double,  SqlType::Char,     SqlType::Varchar,  SqlType::Clob,   SqlType::Blob,
        SqlType::Date,    SqlType::Time,     SqlType::Timestamp};
    // The column is described as Smallint, yet its value is expected further down as a 32-bit
    // integer, the kind it was bound with.
    for (std::size_t i = 0; i < cols.size(); ++i) EXPECT_EQ(cols[i].type, types[i]) << i;
    EXPECT_EQ(cols[4].size, 15);
    EXPECT_EQ(cols[4].scale, 2);
    EXPECT_EQ(cols[0].name, "id");

    auto rows = readAll(*select);
    ASSERT_EQ(rows.size(), 2u);
    Row expected = full;
    expected[6] = Value("ab   ");  // CHAR(5) comes blank-padded
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rows[0][i].type(), expected[i].type()) << i;
        // At most 80 bytes are shown on failure, as the blob and the long text would flood the
        // output.
        EXPECT_TRUE(rows[0][i] == expected[i]) << i << ": " << rows[0][i].toText().substr(0, 80);
    }
    EXPECT_EQ(rows[0][4].get<Decimal>().scale, 2);
    // Starts at 1 because column 0 is the id.
    for (std::size_t i = 1; i < rows[1].size(); ++i) EXPECT_TRUE(rows[1][i].isNull()) << i;

    // Zero bytes and empty texts are values, not NULL.
    Row empties(13);
    empties[0] = Value(std::int32_t{3});
    empties[7] = Value("");
    empties[8] = Value("");
    empties[9] = Value(Blob{});
    EXPECT_EQ(insert->execute(empties), 1);
    EXPECT_EQ(readAll(*c->prepare("SELECT v, t, bin FROM kinds WHERE id = 3")),
              (std::vector<Row>{{Value(""), Value(""), Value(Blob{})}}));

    // Parameters go by position, whatever their kind; a text is converted by the server.
    auto byPosition =
        c->prepare("SELECT id FROM kinds WHERE i = ? AND v = ? AND dt = ? AND ts = ?");
    // Matches the first row, although an Int64 is bound for an integer column and a text for a
    // date.
    EXPECT_EQ(readAll(*byPosition, {Value(std::int64_t{2147483647}), Value("Grüße, 温室 🌱"),
                                    Value("2019-07-22"), full[12]})
                  .size(),
              1u);
    // Only the first value differs from the call above. The id is 1 but column i holds 2147483647,
    // so no row may match.
    EXPECT_TRUE(readAll(*byPosition, {Value(std::int32_t{1}), Value("Grüße, 温室 🌱"),
                                      Value(Date{2019, 7, 22}), full[12]})
                    .empty());
}

// The engine reads a whole result at open: within its caller's budget the rows count there until
// they are delivered; past it the open fails with the budget's error, and the statement runs again.
TEST_F(OdbcEngine, AResultIsReadWithinTheCallersBudget) {
    auto c = connect(server_->user, server_->password, StatementMode::Native);
    auto st = c->prepare("SELECT g, 'row ' || g FROM generate_series(1, 50) g");
    CountingBudget wide(100000);
    // The budget is attached before open, because that is when the rows are read and counted.
    st->countIn(&wide);
    auto cursor = st->open({});
    // Taken before the first next, so it is the size of the whole result. The loop then adds up
    // rowBytes over the delivered rows, and the two sums have to agree.
    const std::size_t held = wide.used;
    std::size_t delivered = 0;
    Row r;
    while (cursor->next(r)) delivered += rowBytes(r);
    EXPECT_GT(held, 0u);
    EXPECT_EQ(held, delivered);
    EXPECT_EQ(wide.used, 0u);

    // Half of what the same result needed, so the open has to run out part of the way through.
    CountingBudget tight(held / 2);
    st->countIn(&tight);
    EXPECT_EQ(databaseFailure([&] { st->open({}); }).sqlState(), "57011");
    // What was counted before the failure has to be given back, or later statements on the same
    // budget would find it partly used.
    EXPECT_EQ(tight.used, 0u);
    // Takes the budget away, so the same statement reads all 50 rows after its failure. It also
    // matters for lifetime: the statement is declared before both budgets and outlives them.
    st->countIn(nullptr);
    EXPECT_EQ(readAll(*st).size(), 50u);
}

TEST_F(OdbcEngine, ExecuteCountsRowsAndTransactionsRollBack) {
    auto c = connect(server_->user, server_->password, StatementMode::Native);
    run(*c, "DELETE FROM counts");
    auto insert = c->prepare("INSERT INTO counts VALUES (?, ?)");
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(insert->execute({Value(i), Value(i % 2)}), 1);
    // Ids 1, 3 and 5 were given n = 1 by i % 2, so three rows change.
    EXPECT_EQ(c->prepare("UPDATE counts SET n = n + 10 WHERE n = ?")->execute({Value(1)}), 3);
    // No matching row is a count of 0, not an error.
    EXPECT_EQ(c->prepare("DELETE FROM counts WHERE id > 100")->execute({}), 0);

    // Both failures happen in autocommit and add no row, so the table still holds five when the
    // transactions begin.
    auto e = databaseFailure([&] { insert->execute({Value(1), Value(0)}); });
    EXPECT_EQ(e.sqlState(), "23505");
    EXPECT_NE(std::string(e.what()).find("duplicate key value violates unique constraint"),
              std::string::npos)
        << e.what();
    e = databaseFailure([&] { insert->execute({Value(9), Value()}); });
    EXPECT_EQ(e.sqlState(), "23502");

    // A second connection does the counting, because the first would see its own uncommitted rows.
    auto other = connect(server_->user, server_->password, StatementMode::Native);
    auto count = other->prepare("SELECT count(*) FROM counts");
    c->beginTransaction();
    // Transactions do not nest. The refused second begin leaves the first one open, and the insert
    // and rollback below run in it.
    EXPECT_THROW(c->beginTransaction(), EDatabaseError);
    insert->execute({Value(6), Value(0)});
    EXPECT_EQ(readAll(*count)[0][0], Value(std::int64_t{5}));  // not yet visible elsewhere
    c->rollback();
    EXPECT_EQ(readAll(*count)[0][0], Value(std::int64_t{5}));
    c->beginTransaction();
    // Id 6 can be inserted again only because the rollback removed it; otherwise the primary key
    // would refuse it.
    insert->execute({Value(6), Value(0)});
    insert->execute({Value(7), Value(0)});
    c->commit();
    // The five first rows and the two just committed.
    EXPECT_EQ(readAll(*count)[0][0], Value(std::int64_t{7}));
    // Back in autocommit: a single execution is visible at once.
    insert->execute({Value(8), Value(0)});
    EXPECT_EQ(readAll(*count)[0][0], Value(std::int64_t{8}));
}

TEST_F(OdbcEngine, ManyConnectionsWorkAtOnce) {
    run(*admin(), "CREATE TABLE IF NOT EXISTS parallel (worker integer, n integer)");
    constexpr int kThreads = 16, kRows = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // The thread number is captured by value, because the loop changes t while earlier threads are
    // still running.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // An exception that leaves a thread's function ends the whole program, so it is turned
            // into a test failure here.
            try {
                auto c = connect(server_->user, server_->password, StatementMode::Native);
                auto insert = c->prepare("INSERT INTO parallel VALUES (?, ?)");
                auto mine = c->prepare("SELECT count(*) FROM parallel WHERE worker = ?");
                for (int i = 0; i < kRows; ++i) insert->execute({Value(t), Value(i)});
                // Each worker counts only its own rows, so the check does not depend on how far
                // the others have got.
                if (readAll(*mine, {Value(t)})[0][0] != Value(std::int64_t{kRows})) ++failures;
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    // All threads are joined before the totals are read. They also hold references to failures and
    // the fixture, which must outlive them.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    // 16 workers with 40 rows each make 640. This relies on the table starting empty, which CREATE
    // TABLE IF NOT EXISTS does not ensure by itself.
    EXPECT_EQ(query(*admin(), "SELECT count(*), count(DISTINCT worker) FROM parallel")[0],
              (Row{Value(std::int64_t{kThreads * kRows}), Value(std::int64_t{kThreads})}));
}

TEST_F(OdbcEngine, EachConnectionHasItsOwnUsersRights) {
    auto a = admin();
    const std::string reader = "odbc_rights_reader", stranger = "odbc_rights_stranger";
    for (const auto& role : {reader, stranger}) {
        // Clears roles left by a run that broke off, since CREATE ROLE fails on an existing name.
        run(*a, "DROP ROLE IF EXISTS " + role);
        run(*a, "CREATE ROLE " + role + " LOGIN PASSWORD 'pw-" + role + "'");
    }
    run(*a, "CREATE TABLE IF NOT EXISTS secrets (n integer)");
    run(*a, "GRANT SELECT ON secrets TO " + reader);

    auto r = connect(reader, "pw-" + reader, StatementMode::Native);
    auto s = connect(stranger, "pw-" + stranger, StatementMode::Native);
    // The reader's query succeeds with no rows, which sets it apart from the stranger's refusal:
    // the table is empty for the one and closed to the other.
    EXPECT_TRUE(query(*r, "SELECT n FROM secrets").empty());
    auto e = databaseFailure([&] { query(*s, "SELECT n FROM secrets"); });
    EXPECT_EQ(e.sqlState(), "42501");
    EXPECT_NE(std::string(e.what()).find("permission denied for table secrets"), std::string::npos)
        << e.what();
    // The reader was granted SELECT only, so writing is refused with the same state as the
    // stranger's read.
    e = databaseFailure([&] { run(*r, "INSERT INTO secrets VALUES (1)"); });
    EXPECT_EQ(e.sqlState(), "42501");
    // A refused statement leaves both connections serving.
    EXPECT_TRUE(query(*r, "SELECT n FROM secrets").empty());
    EXPECT_EQ(query(*s, "SELECT current_user")[0][0], Value(stranger));
    // Both sessions end before their roles are dropped.
    r.reset();
    s.reset();
    // The table has to go before the roles: PostgreSQL refuses to drop a role that still holds a
    // privilege on an object.
    run(*a, "DROP TABLE secrets");
    for (const auto& role : {reader, stranger}) run(*a, "DROP ROLE " + role);
}

TEST_F(OdbcEngine, CancelStopsARunningStatementFromAnotherThread) {
    auto c = connect(server_->user, server_->password, StatementMode::Native);
    auto slow = c->prepare("SELECT pg_sleep(60)");
    std::atomic<bool> done{false};
    // The cancel is repeated every 20 milliseconds, because one that arrives before the server has
    // begun the statement finds nothing to stop. A single early call could leave the test waiting
    // for the full 60 seconds.
    std::thread canceller([&] {
        while (!done) {
            c->cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto e = databaseFailure([&] { readAll(*slow); });
    // Set before join, or the loop would never end. Once the thread is joined, it can no longer
    // cancel the query at the end of the test.
    done = true;
    canceller.join();
    EXPECT_NE(std::string(e.what()).find("canceling statement due to user request"),
              std::string::npos)
        << e.what();
    // The connection goes on serving.
    EXPECT_TRUE(c->isConnected());
    EXPECT_EQ(query(*c, "SELECT 41 + 1")[0][0], Value(std::int32_t{42}));
}

// Whatever the statement was doing when the link broke (read or write, prepared before the restart
// or after it), the failure is the same link failure, in the server's words without the driver's
// separators, and the connection is closed.
TEST(OdbcServerRestart, EveryRequestAfterItFailsAsALinkFailureAndANewConnectWorks) {
    // A cluster of its own, since restarting the suite's shared server would break the connections
    // of other tests.
    test::PrivateCluster cluster;
    const auto& server = cluster.server();
    FixedClock clock{Timestamp{}};
    auto params = connectParams("postgres", server.user, server.password);
    // This connection is a temporary and is gone after the statement, so only the connections made
    // in the loop live through a restart.
    run(*connectTo(server, params, clock, StatementMode::Native),
        "CREATE TABLE restarts (n integer)");
    // preparedBefore chooses between the statement prepared before the restart and a fresh one;
    // query chooses between the SELECT and the INSERT.
    struct Case {
        const char* what;
        bool preparedBefore;
        bool query;
    };
    for (const Case& k :
         {Case{"a read prepared before", true, true}, Case{"a write prepared before", true, false},
          Case{"a read prepared after", false, true},
          Case{"a write prepared after", false, false}}) {
        SCOPED_TRACE(k.what);
        auto c = connectTo(server, params, clock, StatementMode::Native);
        const std::string sql =
            k.query ? "SELECT count(*) FROM restarts" : "INSERT INTO restarts VALUES (?)";
        const std::vector<Value> values =
            k.query ? std::vector<Value>{} : std::vector<Value>{Value(std::int32_t{1})};
        auto before = c->prepare(sql);
        auto runIt = [&](PreparedStatement& s) {
            if (k.query)
                readAll(s, values);
            else
                s.execute(values);
        };
        // Runs once in all four cases, so the connection is known to work and the failure that
        // follows comes from the restart.
        runIt(*before);

        cluster.restart();
        // For a statement prepared afterwards, prepare is inside the guarded call too, so the link
        // failure may surface either there or when the statement runs.
        auto e = databaseFailure([&] { runIt(k.preparedBefore ? *before : *c->prepare(sql)); });
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("FATAL:  terminating connection due to administrator command", 0),
                  0u)
            << message;
        // No driver separator, no blank line and no line break at the end may remain in the
        // message.
        EXPECT_EQ(message.find(";\n"), std::string::npos) << message;
        EXPECT_EQ(message.find("\n\n"), std::string::npos) << message;
        EXPECT_NE(message.back(), '\n') << message;
        // The first request to meet the broken link reports 08S01, a communication link failure.
        // After that the connection counts as closed, and a further prepare gives 08003,
        // connection not open.
        EXPECT_EQ(e.sqlState(), "08S01") << message;
        EXPECT_FALSE(c->isConnected());
        EXPECT_EQ(databaseFailure([&] { c->prepare("SELECT 1"); }).sqlState(), "08003");

        auto again = connectTo(server, params, clock, StatementMode::Native);
        EXPECT_EQ(query(*again, "SELECT 2")[0][0], Value(std::int32_t{2}));
    }
}

// PostgreSQL's rows come in blocks of bound buffers: more rows than a block, NULLs between them,
// and text longer than its buffer (varchar without a length is described as 255 characters),
// which is read again whole, in the same row as values that fit.
TEST_F(OdbcEngine, RowsInBlocksKeepEveryValueWhole) {
    // The expected rows are worked out again in C++ with the same formulas as in the SQL, so the
    // two have to be changed together.
    auto c = connect(server_->user, server_->password, StatementMode::Native);
    // Row i has 10 * i characters in its second column: 250 in row 25, which still fits in 255,
    // and 260 in row 26, which does not. Multiples of 7 and of 5 are NULL in different columns,
    // and row 35 in both.
    auto select = c->prepare(
        "SELECT i, CASE WHEN i % 7 = 0 THEN NULL ELSE repeat('温x', i * 5)::varchar END, "
        "(i + 0.5)::numeric(9,2), "
        "CASE WHEN i % 5 = 0 THEN NULL ELSE make_date(2020, 1 + i % 12, 1 + i % 28) END, "
        "repeat('y', i)::varchar(200) FROM generate_series(1, CAST(? AS integer)) AS i ORDER BY i");
    ASSERT_EQ(select->columns().size(), 5u);
    EXPECT_EQ(select->columns()[1].type, SqlType::Varchar);
    // One prepared statement runs four times: a long result, a short one, none at all and the long
    // one again. Values or NULL marks left in the buffers by an earlier run would show as wrong
    // rows.
    for (const std::int32_t count : {150, 3, 0, 150}) {
        auto rows = readAll(*select, {Value(count)});
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(count));
        for (std::int32_t i = 1; i <= count; ++i) {
            const Row& row = rows[static_cast<std::size_t>(i - 1)];
            EXPECT_EQ(row[0], Value(i));
            std::string text;
            for (int k = 0; k < i * 5; ++k) text += "温x";
            EXPECT_EQ(row[1], i % 7 == 0 ? Value() : Value(text)) << i;
            EXPECT_EQ(row[2], Value(Decimal::parse(std::to_string(i) + ".50"))) << i;
            // The day is never above 28, so the date exists in each month: row 27 gives month 1 +
            // 3 and day 1 + 27, which is 2020-04-28.
            EXPECT_EQ(row[3], i % 5 == 0 ? Value() : Value(Date{2020, 1 + i % 12, 1 + i % 28}))
                << i;
            EXPECT_EQ(row[4], Value(std::string(static_cast<std::size_t>(i), 'y'))) << i;
        }
    }
}

TEST_F(OdbcEngine, MessagesComeWholeWhateverTheirLength) {
    auto c = connect(server_->user, server_->password, StatementMode::Native);
    // Lengths of 600 and 3000 bytes, and 700 characters of three bytes each, 2100 bytes in all, so
    // that a length in characters is not taken for one in bytes.
    for (const std::string& text : {std::string(600, 'x'), std::string(3000, 'y'), [] {
                                        std::string s;
                                        for (int i = 0; i < 700; ++i) s += "温";
                                        return s;
                                    }()}) {
        // The server joins 'END' to the text when it runs the block. Finding the two side by side
        // proves that the tail of the message arrived, and that it was not taken from the
        // statement's text, where a quote stands between them.
        auto e = databaseFailure(
            [&] { run(*c, "DO $$BEGIN RAISE EXCEPTION '%', '" + text + "' || 'END'; END$$"); });
        const std::string message = e.what();
        EXPECT_EQ(e.sqlState(), "P0001");
        EXPECT_EQ(message.rfind("ERROR:", 0), 0u) << message.substr(0, 20);
        EXPECT_NE(message.find(" " + text + "END"), std::string::npos)
            << message.size() << ": " << message.substr(0, 80) << "..."
            << message.substr(message.size() - 80);
        // None of the texts holds a ';', so one found here would be a separator left by the
        // driver.
        EXPECT_EQ(message.find(';'), std::string::npos) << message.substr(message.size() - 60);
    }
}

// A ';' goes when it ends a line or stands alone on one, but stays inside a line as in "a; b".
// Blanks and carriage returns before a line end go too, and empty lines are dropped, while a tab
// at the start of a line is kept.
TEST(OdbcDiagnosticText, PsqlOdbcsSeparatorsBecomeLineBreaks) {
    using odbc::tidyDiagnosticText;
    struct Case {
        const char* driver;
        const char* shown;
    };
    for (const Case& k : {
             Case{"FATAL:  terminating\nserver closed\n\tbefore or while.\n;\nThe connection has "
                  "been lost",
                  "FATAL:  terminating\nserver closed\n\tbefore or while.\nThe connection has been "
                  "lost"},
             Case{"ERROR:  x;\nError while executing the query",
                  "ERROR:  x\nError while executing "
                  "the query"},
             Case{"ERROR:  a; b \r\n\nDETAIL:  c;\nError", "ERROR:  a; b\nDETAIL:  c\nError"},
             Case{"plain", "plain"},
             Case{"", ""},
         })
        EXPECT_EQ(tidyDiagnosticText(k.driver), k.shown) << k.driver;
}

// Text goes to the driver as UTF-16: what is not strict UTF-8 (an overlong "/", a surrogate, a
// cut sequence) is refused rather than sent as other characters.
TEST_F(OdbcEngine, TextThatIsNotUtf8IsRefused) {
    auto c = connect(server_->user, server_->password, StatementMode::Native);
    const std::string sql = "SELECT CAST(? AS varchar)";
    // The valid text holds characters of one, two and four bytes. The last becomes a surrogate
    // pair in UTF-16 and has to come back as the same four bytes.
    EXPECT_EQ(query(*c, sql, {Value("a\xC3\xA9/\xF0\x9F\x8C\xB1")})[0][0],
              Value("a\xC3\xA9/\xF0\x9F\x8C\xB1"));
    // Refusing all malformed text alike would not show which check failed, so the sequences are
    // separate: two overlong forms, of two and three bytes, then the surrogate, then a three-byte
    // character without its last byte.
    for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xE6\xBC"}) {
        EXPECT_THROW(query(*c, sql, {Value(bad)}), Exception) << bad;
    }
}

}  // namespace
}  // namespace kavix::db::testing
