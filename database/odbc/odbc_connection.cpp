#include <algorithm>
#include <mutex>

#include "common/ascii.h"
#include "common/errors.h"
#include "database/odbc/connection_text.h"
#include "database/odbc/odbc_api.h"
#include "database/odbc/odbc_engine.h"
#include "database/odbc/odbc_values.h"
#include "database/odbc/statement_plan.h"

namespace kavix::db::odbc {
namespace {

[[noreturn]] void connectionClosed() {
    throw EDatabaseError("The connection to the database is closed.", "08003");
}

SQLULEN isolationOf(const std::string& level) {
    if (level == "ReadUncommitted") return SQL_TXN_READ_UNCOMMITTED;
    if (level == "RepeatableRead") return SQL_TXN_REPEATABLE_READ;
    if (level == "Serializable") return SQL_TXN_SERIALIZABLE;
    return SQL_TXN_READ_COMMITTED;
}

// Milliseconds as ODBC's whole seconds, rounded up so that a short time-out is not "none".
SQLULEN secondsOf(int milliseconds) {
    return milliseconds <= 0 ? 0 : static_cast<SQLULEN>((milliseconds + 999) / 1000);
}

// One database session. Statements keep it alive; after close() (or a lost server) their
// handles are gone with the connection handle, which `epoch` tells them.
struct ConnectionState {
    SQLHDBC dbc = SQL_NULL_HDBC;
    const Clock* clock = nullptr;
    ServerKind kind = ServerKind::Other;
    std::string serverName;
    StatementMode mode = StatementMode::Db2;
    bool inTransaction = false;
    long epoch = 0;

    // The statement that is executing now, for cancel() from another thread.
    std::mutex runningMutex;
    SQLHSTMT running = SQL_NULL_HSTMT;

    bool open() const { return dbc != SQL_NULL_HDBC; }

    void disconnect() {
        if (dbc == SQL_NULL_HDBC) return;
        {
            std::lock_guard lock(runningMutex);
            running = SQL_NULL_HSTMT;
        }
        if (inTransaction) SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        inTransaction = false;
        SQLDisconnect(dbc);  // frees the statements of the connection too
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        dbc = SQL_NULL_HDBC;
        ++epoch;
    }

    ~ConnectionState() { disconnect(); }

    // Throws the driver's diagnostics of `handle`; a connection that the failure has lost is
    // closed first, so that it reports itself not connected.
    [[noreturn]] void fail(SQLSMALLINT handleType, SQLHANDLE handle, const std::string& fallback) {
        raise(diagnosticOf(handleType, handle), fallback);
    }
    [[noreturn]] void raise(const Diagnostic& d, const std::string& fallback) {
        std::string message = d.message.empty() ? fallback : d.message;
        if (onStandby(d.sqlState) && open())
            message +=
                "\nThe database server accepts no writes (a standby): the connection is "
                "closed, and the next one is made to the primary.";
        throw EDatabaseError(message, afterFailure(d.sqlState));
    }

    // The SQLSTATE to report for a failure: when it lost the connection, the connection closes,
    // and the state is a link failure even where the driver said otherwise (psqlODBC gives
    // HY000 to a statement that first reaches the server after the link broke, 08S01 to one
    // that had been there before), so that every connection of a session tells the same.
    std::string afterFailure(const std::string& sqlState) {
        if (!lost(sqlState)) return sqlState;
        disconnect();
        return linkFailure(sqlState) ? sqlState : "08S01";
    }

    // Class 08 is a connection exception; DB2's CLI reports a broken link as 40003.
    static bool linkFailure(const std::string& sqlState) {
        return sqlState.rfind("08", 0) == 0 || sqlState == "40003";
    }

    // 25006 (read_only_sql_transaction): the connection reached a standby, through a balancer
    // that had not yet seen a failover or a demoted primary come back. No write can succeed
    // there, so it counts as lost: the next connection is made afresh and finds the primary.
    static bool onStandby(const std::string& sqlState) { return sqlState == "25006"; }

    bool lost(const std::string& sqlState) {
        if (dbc == SQL_NULL_HDBC) return false;
        if (linkFailure(sqlState) || onStandby(sqlState)) return true;
        SQLUINTEGER dead = SQL_CD_FALSE;
        SQLRETURN rc = SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
        return succeeded(rc) && dead == SQL_CD_TRUE;
    }

    void setAutocommit(bool on) {
        SQLRETURN rc = SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(
                                             on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                         0);
        if (!succeeded(rc)) fail(SQL_HANDLE_DBC, dbc, "Autocommit cannot be changed.");
    }

    void endTransaction(SQLSMALLINT completion) {
        SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc, completion);
        if (!succeeded(rc)) {
            inTransaction = false;
            fail(SQL_HANDLE_DBC, dbc, "The transaction cannot be ended.");
        }
        inTransaction = false;
        setAutocommit(true);
    }
};

// Marks `stmt` as the running statement for as long as it lives.
class Running {
  public:
    Running(ConnectionState& c, SQLHSTMT stmt) : c_(c) {
        std::lock_guard lock(c_.runningMutex);
        c_.running = stmt;
    }
    ~Running() {
        std::lock_guard lock(c_.runningMutex);
        c_.running = SQL_NULL_HSTMT;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

  private:
    ConnectionState& c_;
};

struct StatementCore {
    std::shared_ptr<ConnectionState> conn;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    long epoch = 0;
    StatementPlan plan;
    std::vector<std::string> names;
    long generation = 0;
    std::vector<ParamBuffer> buffers;
    // Rows fetched in blocks (PostgreSQL); none: one row and one value at a time.
    std::unique_ptr<RowBlock> block;
    bool blockTried = false;

    bool usable() const { return conn->open() && conn->epoch == epoch; }
    ~StatementCore() {
        if (stmt != SQL_NULL_HSTMT && usable()) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    [[noreturn]] void fail(const std::string& fallback) {
        conn->fail(SQL_HANDLE_STMT, stmt, fallback);
    }
};

// The rows of one execution, read whole at open: no cursor stays open on the server (holding
// locks on DB2) while a client takes its time between fetches.
class OdbcCursor final : public Cursor {
  public:
    OdbcCursor(std::shared_ptr<StatementCore> core, RowBuffer rows)
        : core_(std::move(core)), generation_(core_->generation), rows_(std::move(rows)) {}
    const std::vector<ColumnDesc>& columns() const override {
        return core_->plan.statement.columns;
    }
    bool next(Row& row) override {
        if (!core_->usable()) connectionClosed();
        if (core_->generation != generation_)
            throw EDatabaseError("The cursor is not open: its statement was opened again.",
                                 "24501");
        return rows_.pop(row);
    }

  private:
    std::shared_ptr<StatementCore> core_;
    long generation_;
    RowBuffer rows_;
};

class OdbcStatement final : public PreparedStatement {
  public:
    explicit OdbcStatement(std::shared_ptr<StatementCore> core) : core_(std::move(core)) {}
    const std::vector<std::string>& parameterNames() const override { return core_->names; }
    const std::vector<ColumnDesc>& columns() const override {
        return core_->plan.statement.columns;
    }

    std::unique_ptr<Cursor> open(const std::vector<Value>& params) override {
        if (!core_->plan.statement.isQuery)
            throw EDatabaseError("The statement returns no rows and cannot be opened as a cursor.",
                                 "26501");
        prepareBlock();
        run(params);
        RowBuffer rows(budget_);  // over the budget the open fails, the statement closed
        const auto& columns = core_->plan.statement.columns;
        SQLHSTMT s = core_->stmt;
        // The driver's fetch, marked as running for cancel(); false at the end.
        auto fetch = [&] {
            SQLRETURN rc;
            {
                Running running(*core_->conn, s);
                rc = SQLFetch(s);
            }
            if (rc == SQL_NO_DATA) return false;
            if (!succeeded(rc)) core_->fail("A row cannot be fetched.");
            return true;
        };
        try {
            if (RowBlock* block = core_->block.get()) {
                while (const std::size_t n = block->next(fetch)) {
                    for (std::size_t r = 0; r < n; ++r) {
                        Row row;
                        block->read(s, r, row);
                        rows.push(std::move(row));
                    }
                }
            } else {
                while (fetch()) {
                    Row row(columns.size());
                    for (std::size_t i = 0; i < columns.size(); ++i)
                        row[i] = readColumn(s, static_cast<SQLUSMALLINT>(i + 1), columns[i]);
                    rows.push(std::move(row));
                }
            }
        } catch (const EDatabaseError&) {
            if (core_->usable()) SQLFreeStmt(s, SQL_CLOSE);
            throw;
        } catch (const std::exception& e) {
            if (core_->usable()) SQLFreeStmt(s, SQL_CLOSE);
            throw EDatabaseError(e.what(), "22000");
        }
        SQLFreeStmt(s, SQL_CLOSE);
        return std::make_unique<OdbcCursor>(core_, std::move(rows));
    }

    void countIn(RowBudget* budget) override { budget_ = budget; }

    long execute(const std::vector<Value>& params) override {
        run(params);
        SQLLEN count = 0;
        bool query = core_->plan.statement.isQuery;
        if (!query && !succeeded(SQLRowCount(core_->stmt, &count))) count = 0;
        SQLFreeStmt(core_->stmt, SQL_CLOSE);
        return query || count < 0 ? 0 : static_cast<long>(count);
    }

  private:
    // PostgreSQL's rows are fetched in blocks once the statement's columns are bound, which
    // happens at its first open. psqlODBC holds the whole result already; the blocks spare a
    // driver call per value.
    void prepareBlock() {
        StatementCore& c = *core_;
        if (c.blockTried || !c.usable()) return;
        c.blockTried = true;
        if (c.conn->kind != ServerKind::PostgreSql) return;
        c.block = RowBlock::make(c.plan.statement.columns);
        if (!c.block) return;
        try {
            c.block->bind(c.stmt);
        } catch (const EDatabaseError&) {
            // The driver takes no blocks: one row at a time, as the other servers.
            c.block.reset();
            SQLFreeStmt(c.stmt, SQL_UNBIND);
            SQLSetStmtAttr(c.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        }
    }

    // The driver reads bound parameters when the statement executes: a value of the same shape
    // as the one bound before is copied into its buffer, and only the others are bound again.
    static void rebind(StatementCore& c, std::vector<ParamBuffer> buffers) {
        try {
            rebindEach(c, std::move(buffers));
        } catch (...) {
            // Nothing stays half bound: the next execution binds every parameter afresh.
            SQLFreeStmt(c.stmt, SQL_RESET_PARAMS);
            c.buffers.clear();
            throw;
        }
    }

    static void rebindEach(StatementCore& c, std::vector<ParamBuffer> buffers) {
        if (buffers.size() != c.buffers.size()) {
            SQLFreeStmt(c.stmt, SQL_RESET_PARAMS);
            c.buffers = std::move(buffers);
            for (std::size_t i = 0; i < c.buffers.size(); ++i)
                bindParam(c.stmt, static_cast<SQLUSMALLINT>(i + 1), c.buffers[i]);
            return;
        }
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            ParamBuffer& bound = c.buffers[i];
            ParamBuffer& next = buffers[i];
            if (bound.cType == next.cType && bound.sqlType == next.sqlType &&
                bound.columnSize == next.columnSize && bound.digits == next.digits &&
                bound.data.size() == next.data.size()) {
                std::copy(next.data.begin(), next.data.end(), bound.data.begin());
                bound.indicator = next.indicator;
                continue;
            }
            bound = std::move(next);
            bindParam(c.stmt, static_cast<SQLUSMALLINT>(i + 1), bound);
        }
    }

    void run(const std::vector<Value>& params) {
        StatementCore& c = *core_;
        if (!c.usable()) connectionClosed();
        const db2sql::Translation& plan = c.plan.statement;
        if (params.size() != plan.params.size())
            throw EDatabaseError("The statement has " + std::to_string(plan.params.size()) +
                                     " parameter markers but " + std::to_string(params.size()) +
                                     " values were given.",
                                 "07001");
        ++c.generation;  // the previous cursor of this statement is no longer valid
        SQLFreeStmt(c.stmt, SQL_CLOSE);

        const std::size_t markers = params.size() + (plan.currentDate ? 1 : 0) +
                                    (plan.currentTime ? 1 : 0) + (plan.currentTimestamp ? 1 : 0);
        std::vector<ParamBuffer> buffers;
        buffers.reserve(markers);
        std::optional<Timestamp> now;
        std::size_t next = 0;
        for (std::size_t m = 1; m <= markers; ++m) {
            const int marker = static_cast<int>(m);
            if (marker == plan.currentDate || marker == plan.currentTime ||
                marker == plan.currentTimestamp) {
                // One reading of the clock per execution, shared by all special registers.
                if (!now) now = c.conn->clock->now();
                Value v = marker == plan.currentDate   ? Value(now->date)
                          : marker == plan.currentTime ? Value(now->time)
                                                       : Value(*now);
                buffers.push_back(paramBuffer(v, std::nullopt, c.conn->kind));
            } else {
                buffers.push_back(
                    paramBuffer(params[next], markerType(plan.params[next]), c.conn->kind));
                ++next;
            }
        }
        rebind(c, std::move(buffers));

        SQLRETURN rc;
        {
            Running running(*c.conn, c.stmt);
            rc = SQLExecute(c.stmt);
        }
        if (rc != SQL_NO_DATA && !succeeded(rc)) c.fail("The statement failed.");
    }

    std::shared_ptr<StatementCore> core_;
    RowBudget* budget_ = nullptr;  // of the results read next
};

class OdbcConnectionImpl final : public OdbcConnection {
  public:
    explicit OdbcConnectionImpl(std::shared_ptr<ConnectionState> state)
        : state_(std::move(state)) {}
    ~OdbcConnectionImpl() override { close(); }

    bool isConnected() const override { return state_->open(); }
    void close() override { state_->disconnect(); }
    ServerKind serverKind() const override { return state_->kind; }
    const std::string& serverName() const override { return state_->serverName; }

    void cancel() override {
        std::lock_guard lock(state_->runningMutex);
        if (state_->running != SQL_NULL_HSTMT) SQLCancel(state_->running);
    }

    std::unique_ptr<PreparedStatement> prepare(const std::string& sql) override {
        if (!state_->open()) connectionClosed();
        auto core = std::make_shared<StatementCore>();
        core->conn = state_;
        core->epoch = state_->epoch;
        if (state_->mode == StatementMode::Db2)
            core->plan = planDb2Statement(sql, state_->kind, state_->serverName);
        else
            core->plan = planNativeStatement(sql);

        if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, state_->dbc, &core->stmt))) {
            core->stmt = SQL_NULL_HSTMT;
            state_->fail(SQL_HANDLE_DBC, state_->dbc, "A statement cannot be allocated.");
        }
        db2sql::Translation& plan = core->plan.statement;
        WideText text = toWide(plan.sql);
        SQLRETURN rc = SQLPrepareW(core->stmt, text.data(), static_cast<SQLINTEGER>(text.size()));
        if (!succeeded(rc)) core->fail("The statement cannot be prepared.");

        if (state_->mode == StatementMode::Native) {
            SQLSMALLINT count = 0;
            if (!succeeded(SQLNumParams(core->stmt, &count)))
                core->fail("The statement's markers cannot be counted.");
            for (SQLSMALLINT i = 1; i <= count; ++i)
                plan.params.push_back({std::to_string(i), db2sql::DbType::unknown(), false});
        }
        if (core->plan.describe) {
            SQLSMALLINT count = 0;
            if (!succeeded(SQLNumResultCols(core->stmt, &count)))
                core->fail("The statement's result cannot be described.");
            plan.columns.clear();
            for (SQLSMALLINT i = 1; i <= count; ++i)
                plan.columns.push_back(describeColumn(core->stmt, static_cast<SQLUSMALLINT>(i)));
            if (state_->mode == StatementMode::Native) plan.isQuery = count > 0;
        }
        for (const auto& m : plan.params) core->names.push_back(m.name);
        return std::make_unique<OdbcStatement>(std::move(core));
    }

    void beginTransaction() override {
        if (!state_->open()) connectionClosed();
        if (state_->inTransaction)
            throw EDatabaseError("A transaction is already open on this connection.", "25001");
        state_->setAutocommit(false);
        state_->inTransaction = true;
    }

    void commit() override {
        if (!state_->open()) connectionClosed();
        if (state_->inTransaction) state_->endTransaction(SQL_COMMIT);
    }

    void rollback() override {
        if (!state_->open()) connectionClosed();
        if (state_->inTransaction) state_->endTransaction(SQL_ROLLBACK);
    }

    void savepoint(const std::string& name) override {
        // DB2 needs the rollback behaviour spelled out; the change applier keeps no cursor open.
        runInTransaction("SAVEPOINT " + checkedSavepoint(name) +
                         (state_->kind == ServerKind::Db2 ? " ON ROLLBACK RETAIN CURSORS" : ""));
    }
    void rollbackToSavepoint(const std::string& name) override {
        runInTransaction("ROLLBACK TO SAVEPOINT " + checkedSavepoint(name));
    }
    void releaseSavepoint(const std::string& name) override {
        runInTransaction("RELEASE SAVEPOINT " + checkedSavepoint(name));
    }

  private:
    static const std::string& checkedSavepoint(const std::string& name) {
        const bool plain = !name.empty() &&
                           std::all_of(name.begin(), name.end(),
                                       [](unsigned char c) { return isAsciiAlnum(c) || c == '_'; });
        if (!plain) throw EDatabaseError("\"" + name + "\" cannot name a savepoint.", "42601");
        return name;
    }

    void runInTransaction(const std::string& sql) {
        if (!state_->open()) connectionClosed();
        if (!state_->inTransaction)
            throw EDatabaseError("A savepoint needs an open transaction.", "3B001");
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, state_->dbc, &stmt)))
            state_->fail(SQL_HANDLE_DBC, state_->dbc, "A statement cannot be allocated.");
        WideText text = toWide(sql);
        SQLRETURN rc = SQLExecDirectW(stmt, text.data(), static_cast<SQLINTEGER>(text.size()));
        if (succeeded(rc) || rc == SQL_NO_DATA) {
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            return;
        }
        Diagnostic d = diagnosticOf(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        state_->raise(d, sql + " failed.");
    }

    std::shared_ptr<ConnectionState> state_;
};

void setConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLULEN value, bool required,
                    const char* what) {
    SQLRETURN rc = SQLSetConnectAttr(dbc, attribute,
                                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(value)), 0);
    if (succeeded(rc) || !required) return;
    throwDiagnostic(SQL_HANDLE_DBC, dbc, std::string("The driver refused the ") + what + ".");
}

ServerKind kindOf(const std::string& name) {
    if (name == "PostgreSQL") return ServerKind::PostgreSql;
    if (name.rfind("DB2", 0) == 0) return ServerKind::Db2;
    return ServerKind::Other;
}

class OdbcDriver final : public Driver {
  public:
    OdbcDriver(OdbcOptions options, const Clock& clock)
        : options_(std::move(options)), clock_(clock) {}
    std::unique_ptr<Connection> connect(const ConnectParams& params) override {
        return connectOdbc(options_, params, clock_);
    }

  private:
    OdbcOptions options_;
    const Clock& clock_;
};

}  // namespace

std::unique_ptr<OdbcConnection> connectOdbc(const OdbcOptions& options, const ConnectParams& params,
                                            const Clock& clock) {
    const std::string text =
        connectionText(options.connectionTemplate, params.database, params.user, params.password);
    auto state = std::make_shared<ConnectionState>();
    state->clock = &clock;
    state->mode = options.mode;
    SQLHENV env = environment();
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
        throwDiagnostic(SQL_HANDLE_ENV, env, "The ODBC driver manager cannot open a connection.");
    const ConnectionDefaults& d = params.defaults;
    try {
        // Optional in ODBC: a driver that has no such time-out goes on without it.
        setConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, secondsOf(d.connectionTimeout), false,
                       "login time-out");
        WideText wide = toWide(text);
        // psqlODBC reads and sets the process's locale while it connects, which is not safe
        // from two threads at once (a freed locale name read by the other: seen under the
        // address sanitizer). Connecting one at a time costs a sign-in burst a little latency.
        static std::mutex connecting;
        std::unique_lock oneAtATime(connecting);
        SQLRETURN rc =
            SQLDriverConnectW(dbc, nullptr, wide.data(), static_cast<SQLSMALLINT>(wide.size()),
                              nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        oneAtATime.unlock();
        if (!succeeded(rc)) throwDiagnostic(SQL_HANDLE_DBC, dbc, "The connection failed.");
    } catch (...) {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        throw;
    }
    state->dbc = dbc;  // from here on the state disconnects and frees it

    SQLWCHAR name[128] = {};
    SQLSMALLINT length = 0;
    if (succeeded(SQLGetInfoW(dbc, SQL_DBMS_NAME, name, sizeof name, &length)))
        state->serverName = fromWide(
            name, std::min<std::size_t>(static_cast<std::size_t>(length) / sizeof(SQLWCHAR), 127));
    state->kind = kindOf(state->serverName);
    if (options.mode == StatementMode::Db2 && state->kind == ServerKind::Other)
        throw EDatabaseError("The database server \"" + state->serverName +
                                 "\" is not supported: the ODBC engine serves DB2 and PostgreSQL.",
                             "08004");
    setConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, isolationOf(d.isolationLevel), true,
                   "isolation level");
    setConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT, secondsOf(d.communicationTimeout), false,
                   "communication time-out");
    setConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, true, "autocommit mode");
    return std::make_unique<OdbcConnectionImpl>(std::move(state));
}

std::unique_ptr<Driver> makeOdbcDriver(OdbcOptions options, const Clock& clock) {
    return std::make_unique<OdbcDriver>(std::move(options), clock);
}

}  // namespace kavix::db::odbc
