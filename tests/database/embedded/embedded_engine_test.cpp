// The embedded engine as a driver: sign-in, constraint errors, transactions, cursors, the clock,
// and several connections on one database from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/errors.h"
#include "common/settings.h"
#include "database/embedded/accounts.h"
#include "database/embedded/signed_in_connection.h"
#include "tests/database/database_checks.h"
#include "tests/database/embedded/embedded_fixture.h"

namespace kavix::db::testing {
namespace {

class EmbeddedEngine : public EmbeddedFixture {
  protected:
    void SetUp() override {
        EmbeddedFixture::SetUp();
        embedded::AccountStore accounts(embedded::accountStoreFile(dataDir_ / "TESTDB"));
        // The engine itself is under test: an account that may do everything.
        accounts.add("USER1", "secret-1", embedded::Role::kEveryRight);
        settings_.dataDirectory = dataDir_;
        driver_ = makeDriver(settings_, clock_);
        // Every test below runs on a signed-in connection, as sessions use them.
        conn_ = driver_->connect(params("TESTDB", "USER1", "secret-1"));
    }
    ConnectParams params(std::string db, std::string user, std::string password) {
        ConnectParams p;
        p.database = std::move(db);
        p.user = std::move(user);
        p.password = std::move(password);
        return p;
    }
    Settings settings_;
    std::unique_ptr<Driver> driver_;
};

TEST_F(EmbeddedEngine, SignInChecksTheAccountStore) {
    auto c = driver_->connect(params(" testdb ", "user1", "secret-1"));
    EXPECT_TRUE(c->isConnected());
    EXPECT_EQ(c->prepare("select count(*) from lbr2.employee")->open({})->columns()[0].type,
              SqlType::Integer);
    c->close();
    EXPECT_FALSE(c->isConnected());
    c->close();

    for (const auto& [user, password] :
         {std::pair{"USER1", "wrong"}, std::pair{"NOBODY", "secret-1"}, std::pair{"", ""}}) {
        auto e = databaseFailure([&] { driver_->connect(params("TESTDB", user, password)); });
        std::string m = e.what();
        EXPECT_NE(m.find("SQL30082N"), std::string::npos) << m;
        EXPECT_NE(m.find("USERNAME AND/OR PASSWORD INVALID"), std::string::npos) << m;
        EXPECT_EQ(m.find("IBM"), std::string::npos) << m;
        EXPECT_EQ(e.sqlState(), "08001");
    }
    for (const char* db : {"NOSUCH", "../TESTDB", "A/B", ""}) {
        auto e = databaseFailure([&] { driver_->connect(params(db, "USER1", "secret-1")); });
        EXPECT_NE(std::string(e.what()).find("SQL1013N"), std::string::npos)
            << db << ": " << e.what();
    }
}

// A sign-in opens no database file until the connection's first statement; the handle then goes
// back to the database's pool, the next session takes it, and the files close with the driver.
TEST_F(EmbeddedEngine, FilesOpenAtTheFirstStatement) {
    const auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = openFiles();
    auto c = driver_->connect(params("TESTDB", "USER1", "secret-1"));
    EXPECT_TRUE(c->isConnected());
    EXPECT_EQ(openFiles(), before);
    c->commit();  // nothing ran: nothing to commit, and still nothing opened
    c->cancel();
    EXPECT_EQ(openFiles(), before);
    EXPECT_EQ(c->prepare("select count(*) from lbr2.team")->execute({}), 0);
    const auto withHandle = openFiles();
    EXPECT_GT(withHandle, before);
    c->close();
    auto e = databaseFailure([&] { c->prepare("select count(*) from lbr2.team"); });
    EXPECT_EQ(e.sqlState(), "08003") << e.what();
    auto next = driver_->connect(params("TESTDB", "USER1", "secret-1"));
    EXPECT_EQ(next->prepare("select count(*) from lbr2.team")->execute({}), 0);
    EXPECT_EQ(openFiles(), withHandle);
    next.reset();
    c.reset();
    conn_.reset();
    driver_.reset();
    EXPECT_EQ(openFiles(), before);
}

// Sessions share the database's handles: each takes one for a statement and gives it back, so
// many signed-in sessions that all ran statements hold no handle of their own.
TEST_F(EmbeddedEngine, SessionsShareTheDatabasesHandles) {
    std::vector<std::unique_ptr<Connection>> crowd;
    std::vector<std::unique_ptr<PreparedStatement>> statements;
    for (int i = 0; i < 50; ++i) {
        crowd.push_back(driver_->connect(params("TESTDB", "USER1", "secret-1")));
        statements.push_back(crowd.back()->prepare("select count(*) from lbr2.team"));
        EXPECT_EQ(readAll(*statements.back()).at(0).at(0).toInt32(), 0);
    }
    EXPECT_EQ(embedded::openSignedInHandles(), 1);
    exec("insert into lbr2.team values (1, 'One')");
    for (auto& s : statements) EXPECT_EQ(readAll(*s).at(0).at(0).toInt32(), 1);
    EXPECT_EQ(embedded::openSignedInHandles(), 1);
}

// A statement runs only as far as its user's role permits, whoever prepared it first on the
// shared handle: the reader's insert is refused (DB2's SQL0551N) before and after the writer's
// runs the same text, the writer's is not, and the reader's reads work.
TEST_F(EmbeddedEngine, TheSignedInUsersRoleDecidesNotTheHandle) {
    embedded::AccountStore accounts(embedded::accountStoreFile(dataDir_ / "TESTDB"));
    accounts.add("READER", "secret-r", embedded::Role::kReader);
    accounts.add("WRITER", "secret-w", embedded::Role::kWriter);
    auto reader = driver_->connect(params("TESTDB", "reader", "secret-r"));
    auto writer = driver_->connect(params("TESTDB", "WRITER", "secret-w"));
    const std::string insert =
        "insert into LBR2.EMPLOYEENOTE (EMPLOYEE, COMMENT, NOTEDATE, MODIFIED, MODIFIER) "
        "values (:E, 'note', CURRENT DATE, CURRENT TIMESTAMP, 'X')";
    const auto refused = [&](const std::string& sql) {
        const EDatabaseError e = databaseFailure([&] { reader->prepare(sql); });
        EXPECT_EQ(e.sqlState(), "42501") << e.what();
        EXPECT_NE(std::string(e.what()).find("SQL0551N  \"READER\""), std::string::npos)
            << e.what();
    };
    refused(insert);
    auto written = writer->prepare(insert);
    EXPECT_EQ(written->execute({Value(7)}), 1);
    refused(insert);
    refused("update LBR2.EMPLOYEENOTE set COMMENT = 'x' where EMPLOYEE = 7");
    refused("delete from LBR2.EMPLOYEENOTE where EMPLOYEE = 7");
    EXPECT_EQ(written->execute({Value(8)}), 1);
    auto cursor = reader->prepare("select count(*) from LBR2.EMPLOYEENOTE")->open({});
    Row row;
    ASSERT_TRUE(cursor->next(row));
    EXPECT_EQ(row.at(0), Value(2));
    // What no role of a site may: the writer changes no worker.
    EXPECT_EQ(databaseFailure([&] {
                  writer->prepare("delete from LBR2.EMPLOYEE where EMPLOYEE = 1")->execute({});
              }).sqlState(),
              "42501");
}

// What a session holds on a shared handle stays its own: its uncommitted changes, its savepoints
// and a cursor part-way; a handle given back after a failure, mid-transaction or not, carries
// nothing to the session that takes it next, even of another user.
TEST_F(EmbeddedEngine, NothingOfOneSessionReachesAnother) {
    embedded::AccountStore(embedded::accountStoreFile(dataDir_ / "TESTDB"))
        .add("USER2", "secret-2", embedded::Role::kEveryRight);
    const auto user2 = [&] {
        ConnectParams p = params("TESTDB", "USER2", "secret-2");
        p.defaults.connectionTimeout = 50;  // a write lock left behind would fail its writes
        return driver_->connect(p);
    };
    const auto count = [](Connection& c) {
        return readAll(*c.prepare("select count(*) from SITEBASE.LOGOS")).at(0).at(0).toInt32();
    };
    const std::string insert = "insert into SITEBASE.LOGOS (LOGO_NUM) values (:N)";

    // An open transaction keeps its handle; another user's session takes another one.
    conn_->beginTransaction();
    exec(insert, {Value(1)});
    conn_->savepoint("S1");
    exec(insert, {Value(2)});
    auto b = user2();
    EXPECT_EQ(count(*b), 0);
    EXPECT_EQ(embedded::openSignedInHandles(), 2);
    EXPECT_EQ(databaseFailure([&] { b->prepare(insert)->execute({Value(9)}); }).sqlState(),
              "40001");
    EXPECT_EQ(count(*conn_), 2);
    // A failed statement inside the transaction leaves it as it was.
    EXPECT_EQ(databaseFailure([&] { exec(insert, {Value()}); }).sqlState(), "23502");
    conn_->rollbackToSavepoint("S1");
    EXPECT_EQ(count(*conn_), 1);

    // Closed mid-transaction: its work is undone and the handle, back in the pool, holds no lock.
    conn_->close();
    auto c = user2();
    EXPECT_EQ(count(*c), 0);
    EXPECT_EQ(c->prepare(insert)->execute({Value(3)}), 1);
    EXPECT_EQ(embedded::openSignedInHandles(), 2);

    // A failed statement outside a transaction leaves the handle in autocommit: a transaction
    // begins on it and its rollback takes back only its own row.
    EXPECT_EQ(databaseFailure([&] { c->prepare(insert)->execute({Value()}); }).sqlState(), "23502");
    auto d = driver_->connect(params("TESTDB", "USER1", "secret-1"));
    d->beginTransaction();
    EXPECT_EQ(d->prepare(insert)->execute({Value(4)}), 1);
    d->rollback();
    EXPECT_EQ(count(*b), 1);
    EXPECT_EQ(embedded::openSignedInHandles(), 2);
}

// A cursor part-way keeps its session's handle; the same statement text in another session runs
// on another handle, and in the same session the first cursor reads its rest before the second
// runs: each delivers its own rows in full.
TEST_F(EmbeddedEngine, CursorsPartWayKeepTheirRowsWhileOthersRunTheSameText) {
    exec("insert into lbr2.team values (1, 'One'), (2, 'Two'), (3, 'Three')");
    const std::string text = "select team from lbr2.team order by team";
    const auto rest = [](Cursor& c) {
        std::vector<std::int32_t> got;
        Row r;
        while (c.next(r)) got.push_back(r[0].toInt32());
        return got;
    };
    Row r;
    auto first = conn_->prepare(text);
    auto cursor = first->open({});
    ASSERT_TRUE(cursor->next(r));
    auto other = driver_->connect(params("TESTDB", "USER1", "secret-1"));
    auto otherCursor = other->prepare(text)->open({});
    EXPECT_EQ(embedded::openSignedInHandles(), 2);
    exec("delete from lbr2.team where team = 3");
    auto second = conn_->prepare(text);
    EXPECT_EQ(rest(*second->open({})), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(rest(*cursor), (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(rest(*otherCursor), (std::vector<std::int32_t>{1, 2, 3}));
    cursor = first->open({});
    ASSERT_TRUE(cursor->next(r));
    cursor->readRest();  // between requests: the rows move into the cursor, the handle goes back
    auto third = driver_->connect(params("TESTDB", "USER1", "secret-1"));
    EXPECT_EQ(third->prepare("delete from lbr2.team")->execute({}), 2);
    EXPECT_EQ(rest(*cursor), (std::vector<std::int32_t>{2}));
    EXPECT_EQ(embedded::openSignedInHandles(), 2);
}

// Past a few dozen open connections each gives its cached pages back after every statement:
// results, open transactions and cursors are the same either way.
TEST_F(EmbeddedEngine, ManyConnectionsGiveTheirCacheBackAndKeepTheirWork) {
    std::vector<std::unique_ptr<Connection>> crowd;
    for (int i = 0; i < 80; ++i) {
        crowd.push_back(driver_->connect(params("TESTDB", "USER1", "secret-1")));
        crowd.back()->prepare("select count(*) from lbr2.team")->execute({});
    }
    auto cursorBefore = conn_->prepare("select team from lbr2.team order by 1");
    exec("insert into lbr2.team values (1, 'One'), (2, 'Two')");
    auto cursor = cursorBefore->open({});
    conn_->beginTransaction();
    exec("insert into lbr2.team values (3, 'Three')");
    EXPECT_EQ(texts("select count(*) from lbr2.team"), std::vector<std::string>{"3"});
    conn_->rollback();
    Row r;
    std::vector<std::string> seen;
    while (cursor->next(r)) seen.push_back(r[0].toText());
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
    for (auto& c : crowd) {
        auto count = c->prepare("select count(*) from lbr2.team")->open({});
        ASSERT_TRUE(count->next(r));
        EXPECT_EQ(r[0].toInt32(), 2);
    }
}

TEST_F(EmbeddedEngine, OtherDriversAreRefusedClearly) {
    Settings s = settings_;
    s.connectionDefaults.driver = "odbc";
    EXPECT_THROW(makeDriver(s, clock_), ESettingsError);  // no OdbcConnectionTemplate
    s.odbcConnectionTemplate = "DSN={database}";
    auto odbc = makeDriver(s, clock_);
    auto e = databaseFailure([&] { odbc->connect(params("NO_SUCH_DSN", "u", "p")); });
    EXPECT_NE(std::string(e.what()).find("Data source name not found"), std::string::npos)
        << e.what();
    s.connectionDefaults.driver = "oracle";
    EXPECT_THROW(makeDriver(s, clock_), ESettingsError);
}

TEST_F(EmbeddedEngine, ConstraintErrorsCarryDb2Numbers) {
    exec("insert into lbr2.team values (7, 'Seven')");
    struct Case {
        const char* sql;
        std::vector<Value> params;
        const char* code;
        const char* state;
        const char* mentions;
    };
    const Case cases[] = {
        {"insert into lbr2.team values (7, 'Again')", {}, "SQL0803N", "23505", "LBR2.TEAM"},
        {"insert into lbr2.team values (8, null)", {}, "SQL0407N", "23502", "LONGNAME"},
        {"insert into lbr2.team values (9, :N)", {Value()}, "SQL0407N", "23502", "LONGNAME"},
        {"insert into lbr2.team values (10, :N)",
         {Value(std::string(31, 'x'))},
         "SQL0302N",
         "22001",
         "N"},
        {"insert into lbr2.team values (10, '1234567890123456789012345678901')",
         {},
         "SQL0433N",
         "22001",
         "LONGNAME"},
        {"insert into lbr2.team values (:T, 'x')", {Value("seven")}, "SQL0420N", "22018", "seven"},
        {"insert into lbr2.team values (:T, 'x')",
         {Value(std::int64_t{5000000000})},
         "SQL0413N",
         "22003",
         "T"},
        {"insert into lbr2.team values (11)", {}, "SQL0117N", "42802", ""},
        {"select team from lbr2.team where team = :T", {}, "SQL0313N", "07004", ""},
    };
    for (const auto& c : cases) {
        auto e = databaseFailure([&] { exec(c.sql, c.params); });
        std::string m = e.what();
        EXPECT_NE(m.find(c.code), std::string::npos) << c.sql << ": " << m;
        EXPECT_NE(m.find(c.mentions), std::string::npos) << c.sql << ": " << m;
        EXPECT_EQ(e.sqlState(), c.state) << c.sql << ": " << m;
    }
    // Only trailing blanks beyond the length may be cut, as DB2 does.
    exec("insert into lbr2.team values (12, :N)", {Value("Twelve" + std::string(40, ' '))});
    EXPECT_EQ(texts("select longname || '|' from lbr2.team where team = 12"),
              std::vector<std::string>{"Twelve" + std::string(24, ' ') + "|"});
    EXPECT_EQ(texts("select count(*) from lbr2.team"), std::vector<std::string>{"2"});
}

TEST_F(EmbeddedEngine, ExecutionsCommitThemselvesUnlessATransactionIsOpen) {
    auto other = embedded::openDatabase(dataDir_, "TESTDB", clock_);
    auto count = [&] {
        auto c = other->prepare("select count(*) from lbr2.team")->open({});
        Row r;
        c->next(r);
        return r[0].toInt32();
    };
    EXPECT_EQ(exec("insert into lbr2.team values (1, 'One')"), 1);
    EXPECT_EQ(count(), 1);
    conn_->beginTransaction();
    exec("insert into lbr2.team values (2, 'Two')");
    EXPECT_EQ(count(), 1);  // not visible before commit
    conn_->rollback();
    EXPECT_EQ(count(), 1);
    conn_->beginTransaction();
    exec("insert into lbr2.team values (2, 'Two')");
    exec("update lbr2.team set longname = 'Uno' where team = 1");
    conn_->commit();
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(exec("delete from lbr2.team where team > :T", {Value(0)}), 2);
    exec("insert into lbr2.team values (5, 'Five'), (6, 'Six')");
    EXPECT_EQ(exec("insert into lbr2.shift (shift, longname) select team * 10, longname || ' "
                   "shift' from lbr2.team"),
              2);
    EXPECT_EQ(texts("select shift, longname from lbr2.shift order by 1"),
              (std::vector<std::string>{"50|Five shift", "60|Six shift"}));
}

// Zero bytes and an empty string are bound as values of length zero, never as NULL, whether a
// marker takes its column's type or the value's own.
TEST_F(EmbeddedEngine, EmptyBlobsAndStringsAreNotNull) {
    EXPECT_EQ(exec("insert into SITEBASE.LOGOS (LOGO_NUM, LOGO_DATA, MODIFIER) values (1, :D, :M)",
                   {Value(Blob{}), Value("")}),
              1);
    EXPECT_EQ(rows("select LOGO_DATA, MODIFIER from SITEBASE.LOGOS"),
              (std::vector<Row>{{Value(Blob{}), Value("")}}));
    for (const Value& v : {Value(Blob{}), Value("")})
        EXPECT_EQ(texts("select count(*) from sysibm.sysdummy1 where :V is not null", {v}),
                  (std::vector<std::string>{"1"}));
}

// Stop's last resort: cancel() from another thread ends a statement that would run for minutes.
TEST_F(EmbeddedEngine, CancelInterruptsARunningStatement) {
    conn_->beginTransaction();
    auto insert = conn_->prepare("insert into SITEBASE.LOGOS (LOGO_NUM) values (:N)");
    for (std::int32_t i = 0; i < 2000; ++i) insert->execute({Value(i)});
    conn_->commit();
    auto statement =
        conn_->prepare("select count(*) from SITEBASE.LOGOS a, SITEBASE.LOGOS b, SITEBASE.LOGOS c");
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        // A cancel that comes before the statement starts does nothing: repeat until it ends.
        while (!done) {
            conn_->cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    try {
        statement->open({});
        ADD_FAILURE() << "not interrupted";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.sqlState(), "57014") << e.what();
    }
    done = true;
    canceller.join();
    // The connection stays usable.
    EXPECT_EQ(texts("select count(*) from SITEBASE.LOGOS"), (std::vector<std::string>{"2000"}));
}

// A statement waits for another connection's write lock up to the connection's time-out, then
// fails as a lock time-out; cancelled while it waits (Stop), it ends with the cancellation at once
// rather than at the end of the time-out.
TEST_F(EmbeddedEngine, ALockWaitEndsAtItsTimeOutOrWhenCancelled) {
    conn_->beginTransaction();  // BEGIN IMMEDIATE: this connection holds the write lock
    const auto waiter = [&](int timeoutMs) {
        ConnectParams p = params("TESTDB", "USER1", "secret-1");
        p.defaults.connectionTimeout = timeoutMs;
        return driver_->connect(p);
    };
    const std::string insert = "insert into SITEBASE.LOGOS (LOGO_NUM) values (1)";
    auto brief = waiter(50);
    EXPECT_EQ(databaseFailure([&] { brief->prepare(insert)->execute({}); }).sqlState(), "40001");

    auto patient = waiter(60000);
    auto statement = patient->prepare(insert);
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        // A cancel that comes before the statement starts does nothing: repeat until it ends.
        while (!done) {
            patient->cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const EDatabaseError e = databaseFailure([&] { statement->execute({}); });
    done = true;
    canceller.join();
    EXPECT_EQ(e.sqlState(), "57014") << e.what();
    // Both connections stay usable.
    conn_->rollback();
    EXPECT_EQ(statement->execute({}), 1);
    EXPECT_EQ(texts("select count(*) from SITEBASE.LOGOS"), (std::vector<std::string>{"1"}));
}

// Change sets undo one row alone: back to its savepoint, the rest of the transaction stays.
TEST_F(EmbeddedEngine, SavepointsUndoPartOfATransaction) {
    conn_->beginTransaction();
    exec("insert into SITEBASE.LOGOS (LOGO_NUM) values (1)");
    conn_->savepoint("ROW_1");
    exec("insert into SITEBASE.LOGOS (LOGO_NUM) values (2)");
    conn_->rollbackToSavepoint("ROW_1");
    conn_->releaseSavepoint("ROW_1");
    conn_->commit();
    EXPECT_EQ(texts("select LOGO_NUM from SITEBASE.LOGOS"), (std::vector<std::string>{"1"}));
    EXPECT_THROW(conn_->savepoint("ROW_2"), EDatabaseError);  // no transaction open
    conn_->beginTransaction();
    EXPECT_THROW(conn_->savepoint("X; drop table T"), EDatabaseError);
    conn_->rollback();
}

TEST_F(EmbeddedEngine, CursorsAreForwardOnlyAndReopeningInvalidatesThem) {
    exec("insert into lbr2.team values (1, 'One'), (2, 'Two'), (3, 'Three')");
    auto st = conn_->prepare("select team from lbr2.team where team >= :T order by team");
    EXPECT_EQ(st->parameterNames(), std::vector<std::string>{"T"});
    auto first = st->open({Value(1)});
    Row r;
    ASSERT_TRUE(first->next(r));
    EXPECT_EQ(r[0].toInt32(), 1);
    auto second = st->open({Value(2)});
    auto e = databaseFailure([&] { first->next(r); });
    EXPECT_NE(std::string(e.what()).find("SQL0501N"), std::string::npos);
    std::vector<int> got;
    while (second->next(r)) got.push_back(r[0].toInt32());
    EXPECT_EQ(got, (std::vector<int>{2, 3}));
    EXPECT_FALSE(second->next(r));
    conn_->close();
    EXPECT_THROW(st->open({Value(1)}), EDatabaseError);
    EXPECT_THROW(conn_->prepare("select team from lbr2.team"), EDatabaseError);
}

TEST_F(EmbeddedEngine, AnOpenCursorDoesNotHoldUpWriters) {
    exec("insert into lbr2.team values (1, 'One'), (2, 'Two')");
    auto other = embedded::openDatabase(dataDir_, "TESTDB", clock_);
    auto cursor = conn_->prepare("select team from lbr2.team order by team")->open({});
    Row r;
    ASSERT_TRUE(cursor->next(r));
    other->prepare("insert into lbr2.team values (3, 'Three')")->execute({});
    EXPECT_EQ(exec("insert into lbr2.team values (4, 'Four')"), 1);
    ASSERT_TRUE(cursor->next(r));
    EXPECT_EQ(r[0].toInt32(), 2);
    EXPECT_FALSE(cursor->next(r));
}

// A cursor steps SQLite as rows are asked for; whatever else runs on its connection first makes
// it read its rest, and so does readRest: then it holds no read transaction (a checkpoint of the
// whole log completes) and still delivers the rows of its own snapshot.
TEST_F(EmbeddedEngine, CursorsLetGoOfTheEngineWhenTheyReadAhead) {
    exec("insert into lbr2.team values (1, 'One'), (2, 'Two'), (3, 'Three')");
    auto native = embedded::openNativeDatabase(dataDir_, "TESTDB", clock_);
    native->prepare("PRAGMA busy_timeout = 0")->execute({});
    auto checkpointBlocked = [&] {
        Row r;
        native->prepare("PRAGMA LBR2.wal_checkpoint(TRUNCATE)")->open({})->next(r);
        return r[0].toInt64() != 0;
    };
    auto st = conn_->prepare("select team, longname from lbr2.team order by team");
    std::vector<std::string> got;
    auto take = [&](Cursor& c) {
        Row r;
        if (!c.next(r)) return false;
        got.push_back(r[0].toText() + r[1].toText());
        return true;
    };

    auto cursor = st->open({});
    ASSERT_TRUE(take(*cursor));
    native->prepare("insert into LBR2.TEAM values (4, 'Four')")->execute({});
    EXPECT_TRUE(checkpointBlocked());  // the cursor's snapshot is still in use
    cursor->readRest();
    EXPECT_FALSE(checkpointBlocked());
    while (take(*cursor)) {
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1One", "2Two", "3Three"}));

    // A transaction rolled back after the open takes nothing from the cursor.
    got.clear();
    cursor = st->open({});
    ASSERT_TRUE(take(*cursor));
    conn_->beginTransaction();
    exec("delete from lbr2.team");
    conn_->rollback();
    while (take(*cursor)) {
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1One", "2Two", "3Three", "4Four"}));

    // Closing the connection ends a cursor part-way.
    cursor = st->open({});
    ASSERT_TRUE(take(*cursor));
    conn_->close();
    EXPECT_THROW(take(*cursor), EDatabaseError);
}

// What a cursor reads ahead counts in its caller's budget, in the engine too: within it the rows
// wait in the cursor and leave the budget as they are delivered; past it the reading stops, the
// handle is let go all the same, and the cursor delivers the rows it kept, then the budget's error.
TEST_F(EmbeddedEngine, RowsReadAheadCountInTheCallersBudget) {
    exec("insert into lbr2.team values (1, 'One'), (2, 'Two'), (3, 'Three'), (4, 'Four')");
    auto st = conn_->prepare("select team, longname from lbr2.team order by team");
    Row r;
    {
        CountingBudget budget(100000);
        st->countIn(&budget);
        auto cursor = st->open({});
        ASSERT_TRUE(cursor->next(r));
        EXPECT_EQ(budget.used, 0u);                        // still stepping: nothing read ahead
        exec("update lbr2.employee set status = status");  // the session runs something else
        const std::size_t waiting = budget.used;
        std::size_t delivered = 0;
        std::vector<std::int32_t> teams;
        while (cursor->next(r)) {
            delivered += rowBytes(r);
            teams.push_back(r[0].toInt32());
        }
        EXPECT_EQ(teams, (std::vector<std::int32_t>{2, 3, 4}));
        EXPECT_EQ(waiting, delivered);
        EXPECT_EQ(budget.used, 0u);
    }

    CountingBudget tight(rowBytes(Row{std::int32_t{2}, std::string("Two")}) + 1);
    st->countIn(&tight);
    auto cursor = st->open({});
    ASSERT_TRUE(cursor->next(r));
    const int handles = embedded::openSignedInHandles();
    cursor->readRest();
    auto other = driver_->connect(params("TESTDB", "USER1", "secret-1"));
    EXPECT_EQ(other->prepare("delete from lbr2.team where team = 4")->execute({}), 1);
    EXPECT_EQ(embedded::openSignedInHandles(), handles);  // the handle went back to the pool
    ASSERT_TRUE(cursor->next(r));
    EXPECT_EQ(r[0].toInt32(), 2);
    const auto e = databaseFailure([&] { cursor->next(r); });
    EXPECT_EQ(e.sqlState(), "57011");
    EXPECT_EQ(tight.used, 0u);
    EXPECT_FALSE(cursor->next(r));
}

// Dates and times in their storage forms are read straight from SQLite's text; other forms
// that DB2 accepts the general way; and nothing invalid passes as a value.
TEST_F(EmbeddedEngine, StoredDatesAndTimesAreReadExactly) {
    auto native = embedded::openNativeDatabase(dataDir_, "TESTDB", clock_);
    struct Case {
        const char* table;
        const char* column;
        const char* stored;
        Value read;  // NULL: refused with SQL0180N
    };
    const Timestamp noon{Date{2019, 7, 22}, Time{12, 0, 0}, 0};
    const Case cases[] = {
        {"SITEBASE.LUTS", "MODIFIED", "2019-07-22 14:05:09.000123",
         Timestamp{Date{2019, 7, 22}, Time{14, 5, 9}, 123}},
        {"SITEBASE.LUTS", "MODIFIED", "2020-02-29 23:59:59.999999",
         Timestamp{Date{2020, 2, 29}, Time{23, 59, 59}, 999999}},
        {"SITEBASE.LUTS", "MODIFIED", "2019-07-22-12.00.00.000000", noon},
        {"SITEBASE.LUTS", "MODIFIED", "2019-07-22 12:00:00", noon},
        {"SITEBASE.LUTS", "MODIFIED", "2019-02-29 12:00:00.000000", Value()},
        {"SITEBASE.LUTS", "MODIFIED", "2019-07-22 12:60:00.000000", Value()},
        {"SITEBASE.LUTS", "MODIFIED", "2019-07-22 12:00:00.00000x", Value()},
        {"LBR2.SHIFT", "START", "07:30:00", Time{7, 30, 0}},
        {"LBR2.SHIFT", "START", "24:00:00", Time{24, 0, 0}},
        {"LBR2.SHIFT", "START", "07.30.00", Time{7, 30, 0}},
        {"LBR2.SHIFT", "START", "07:3a:00", Value()},
        {"LBR2.EMPLOYEETEAM", "STARTDATE", "2019-12-31", Date{2019, 12, 31}},
        {"LBR2.EMPLOYEETEAM", "STARTDATE", "12/31/2019", Date{2019, 12, 31}},
        {"LBR2.EMPLOYEETEAM", "STARTDATE", "2019-04-31", Value()},
        {"LBR2.EMPLOYEETEAM", "STARTDATE", "0000-01-01", Value()},
    };
    for (const Case& c : cases) {
        const std::string table = c.table;
        const std::string quoted = "\"" + table.substr(0, table.find('.')) + "\".\"" +
                                   table.substr(table.find('.') + 1) + "\"";
        native->prepare("DELETE FROM " + quoted)->execute({});
        if (table == "SITEBASE.LUTS") {
            native->prepare("INSERT INTO " + quoted + " VALUES (1, 1, 1, 'x', ?1)")
                ->execute({Value(c.stored)});
        } else if (table == "LBR2.SHIFT") {
            native->prepare("INSERT INTO " + quoted + " VALUES (1, 'x', ?1, NULL)")
                ->execute({Value(c.stored)});
        } else {
            native->prepare("INSERT INTO " + quoted + " VALUES (1, 1, ?1)")
                ->execute({Value(c.stored)});
        }
        const std::string sql = "select " + std::string(c.column) + " from " + table;
        if (c.read.isNull()) {
            auto e = databaseFailure([&] { rows(sql); });
            EXPECT_NE(std::string(e.what()).find("SQL0180N"), std::string::npos)
                << c.stored << ": " << e.what();
        } else {
            const auto got = rows(sql);
            ASSERT_EQ(got.size(), 1u) << c.stored;
            EXPECT_EQ(got[0][0], c.read) << c.stored;
        }
    }
}

TEST_F(EmbeddedEngine, SpecialRegistersAreReadOncePerExecution) {
    auto st = conn_->prepare(
        "select current timestamp, current time, current date from sysibm.sysdummy1");
    auto read = [&] {
        Row r;
        st->open({})->next(r);
        return r[0].toText() + " " + r[1].toText() + " " + r[2].toText();
    };
    EXPECT_EQ(read(), "2024-02-29 10:20:30.123456 10:20:30 2024-02-29");
    clock_.set(Timestamp{Date{2024, 3, 1}, Time{0, 0, 1}, 5});
    EXPECT_EQ(read(), "2024-03-01 00:00:01.000005 00:00:01 2024-03-01");
}

TEST_F(EmbeddedEngine, SeveralConnectionsOnSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kRows = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            try {
                auto c = driver_->connect(params("TESTDB", "USER1", "secret-1"));
                auto insert = c->prepare("insert into lbr2.skill values (:E, :A)");
                auto count = c->prepare("select count(*) from lbr2.skill");
                for (int i = 0; i < kRows; ++i) {
                    insert->execute({Value(t), Value(i)});
                    Row r;
                    count->open({})->next(r);
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(texts("select count(*), count(distinct employee) from lbr2.skill"),
              std::vector<std::string>{std::to_string(kThreads * kRows) + "|" +
                                       std::to_string(kThreads)});
}

}  // namespace
}  // namespace kavix::db::testing
