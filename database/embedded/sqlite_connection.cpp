#include "database/embedded/sqlite_connection.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/text.h"
#include "database/embedded/db2_values.h"
#include "database/embedded/front_end.h"
#include "database/embedded/sqlite_functions.h"
#include "database/embedded/sqlite_memory.h"
#include "database/embedded/storage.h"

namespace kavix::db::embedded {
namespace {

std::string uriOf(const std::filesystem::path& file, bool create) {
    std::string p = std::filesystem::absolute(file).string();
    std::string uri = "file:";
    for (unsigned char c : p) {
        if (isAsciiAlnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
            uri += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            uri += buf;
        }
    }
    return uri + (create ? "?mode=rwc" : "?mode=rw");
}

void exec(sqlite3* db, const char* sql) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throwSqliteError(db, rc);
}

using LockClock = std::chrono::steady_clock;

[[noreturn]] void connectionClosed() {
    throw db2Error("SQL1024N", "The connection to the database is closed.", "08003");
}

class SqliteCursor;
struct StatementCore;

struct ConnectionState {
    sqlite3* db = nullptr;
    const Clock* clock = nullptr;
    bool inTransaction = false;
    // How long a statement waits for another connection's write lock.
    std::chrono::milliseconds lockTimeout{5000};
    LockClock::time_point waitingSince;
    // Set by cancel() (any thread), cleared when the next statement starts. sqlite3_interrupt
    // does not end SQLite's own wait for a lock, so the wait is ours (waitForLock) and asks this.
    std::atomic<bool> cancelled{false};
    std::mutex cancelMutex;
    std::condition_variable cancelSignal;
    // Cursors still stepping their statement (so holding a read transaction); few at a time.
    std::vector<SqliteCursor*> stepping;
    // What the statement being prepared touches, as the authorizer reports it; null otherwise.
    std::vector<TableAccess>* recording = nullptr;
    ~ConnectionState() {
        if (db) sqlite3_close_v2(db);
    }
    // Before anything else runs on the handle, every cursor still stepping reads its rest, so
    // that no read transaction of an earlier query is upgraded by (and fails) a write, and a
    // rollback aborts no cursor. `except`: a statement about to run again; its cursor ends.
    void settleCursors(const StatementCore* except = nullptr);
    // The handle is closing: cursors still stepping stop where they are.
    void dropCursors();

    // A statement or transaction step is about to run: a cancel meant for an earlier one is over.
    void starting() { cancelled.store(false); }
    void cancel() {
        {
            std::lock_guard lock(cancelMutex);
            cancelled.store(true);
        }
        cancelSignal.notify_all();
        if (db) sqlite3_interrupt(db);
    }
    // SQLite's busy handler: true to try the lock again. Waits in short steps, so that the lock
    // is taken soon after it is free, and ends at once when the statement is cancelled.
    bool waitForLock(int attempt) {
        const auto now = LockClock::now();
        if (attempt == 0) waitingSince = now;
        const auto left = lockTimeout - (now - waitingSince);
        if (left <= LockClock::duration::zero()) return false;
        static constexpr int kStepsMs[] = {1, 2, 5, 10, 15, 20, 25};
        const auto step = std::chrono::milliseconds(kStepsMs[std::min<std::size_t>(
            static_cast<std::size_t>(attempt), std::size(kStepsMs) - 1)]);
        std::unique_lock lock(cancelMutex);
        return !cancelSignal.wait_for(lock, std::min<LockClock::duration>(step, left),
                                      [this] { return cancelled.load(); });
    }
    // SQLite's error `rc` as a DB2 error; a wait for a lock that a cancel ended is the
    // cancellation, not a time-out.
    [[noreturn]] void fail(int rc, const std::string& table = {}) {
        if ((rc & 0xff) == SQLITE_BUSY && cancelled.load()) rc = SQLITE_INTERRUPT;
        throwSqliteError(db, rc, table);
    }
    void run(const char* sql) {
        starting();
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) fail(rc);
    }
};

int waitForLock(void* state, int attempt) {
    return static_cast<ConnectionState*>(state)->waitForLock(attempt) ? 1 : 0;
}

// SQLite's authorizer: notes what the statement being prepared reads and writes, and allows it;
// whether its user may is asked when the statement runs (account_rights.h), since one prepared
// statement serves every user of the handle.
int recordAccess(void* state, int action, const char* first, const char*, const char* schema,
                 const char*) {
    std::vector<TableAccess>* out = static_cast<ConnectionState*>(state)->recording;
    if (!out) return SQLITE_OK;  // a statement prepared again by SQLite itself: known already
    const auto object = [&](const char* name) {
        std::string o = schema ? std::string(schema) + "." : std::string();
        if (name) o += name;
        return upperCase(o);
    };
    TableAccess access;
    switch (action) {
        case SQLITE_READ:
            // Only the site's schemas hold tables; "main" and "temp" of the handle hold none.
            if (!schema || (upperCase(schema) != "LBR2" && upperCase(schema) != "SITEBASE"))
                return SQLITE_OK;
            access = {Operation::kSelect, object(first)};
            break;
        case SQLITE_INSERT:
            access = {Operation::kInsert, object(first)};
            break;
        case SQLITE_UPDATE:
            access = {Operation::kUpdate, object(first)};
            break;
        case SQLITE_DELETE:
            access = {Operation::kDelete, object(first)};
            break;
        case SQLITE_SELECT:
        case SQLITE_FUNCTION:
        case SQLITE_RECURSIVE:
        case SQLITE_TRANSACTION:
        case SQLITE_SAVEPOINT:
            return SQLITE_OK;
        default:  // schema changes, pragmas, attachments
            access = {Operation::kOther, object(first)};
            break;
    }
    if (std::find(out->begin(), out->end(), access) == out->end()) out->push_back(access);
    return SQLITE_OK;
}

struct StatementCore {
    std::shared_ptr<ConnectionState> conn;
    sqlite3_stmt* stmt = nullptr;
    Translation tr;
    std::string target;                 // "SCHEMA.TABLE" of insert, update, delete
    std::vector<TableAccess> accesses;  // what it reads and writes (recordAccess)
    long generation = 0;
    ~StatementCore() {
        if (stmt) sqlite3_finalize(stmt);
    }
    bool usable() const { return conn && conn->db; }
};

// The common stored forms straight from SQLite's own storage, without an intermediate string
// where the value needs none; anything else takes the general way (readValue).
void readColumn(sqlite3_stmt* s, int i, const DbType& type, Value& out) {
    if (!type.untyped) {
        // Text forms: SQLite gives no text for NULL, so the storage class need not be asked.
        const auto text = [s, i](std::string_view& view) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            if (p) view = std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
            return p != nullptr;
        };
        std::string_view view;
        switch (type.type) {
            case SqlType::Smallint:
            case SqlType::Integer:
            case SqlType::Bigint:
            case SqlType::Double:
            case SqlType::Decimal:
            case SqlType::Blob:
                break;
            case SqlType::Char:
            case SqlType::Varchar:
            case SqlType::Clob:
                if (text(view)) {
                    out = Value(std::string(view));
                    return;
                }
                break;  // NULL (or SQLite out of memory): the general way tells
            case SqlType::Date:
                if (Date d; text(view) && storedDate(view, d)) {
                    out = Value(d);
                    return;
                }
                break;
            case SqlType::Time:
                if (Time t; text(view) && storedTime(view, t)) {
                    out = Value(t);
                    return;
                }
                break;
            case SqlType::Timestamp:
                if (Timestamp t; text(view) && storedTimestamp(view, t)) {
                    out = Value(t);
                    return;
                }
                break;
        }
    }
    const int st = sqlite3_column_type(s, i);
    if (st == SQLITE_NULL) {
        out = Value();
        return;
    }
    if (!type.untyped) {
        switch (type.type) {
            case SqlType::Smallint:
            case SqlType::Integer:
                if (st == SQLITE_INTEGER) {
                    const sqlite3_int64 v = sqlite3_column_int64(s, i);
                    if (v >= INT32_MIN && v <= INT32_MAX) {
                        out = Value(static_cast<std::int32_t>(v));
                        return;
                    }
                }
                break;
            case SqlType::Bigint:
                if (st == SQLITE_INTEGER) {
                    out = Value(static_cast<std::int64_t>(sqlite3_column_int64(s, i)));
                    return;
                }
                break;
            case SqlType::Double:
                if (st == SQLITE_FLOAT) {
                    out = Value(sqlite3_column_double(s, i));
                    return;
                }
                break;
            default:
                break;
        }
    }
    out = readValue(s, i, type);
}

// Steps its statement as rows are asked for, and hands each row out straight from SQLite's
// columns. When anything else is about to run on the connection (see settleCursors), or the
// caller asks (readRest), the rows left are read into the cursor and the statement is reset:
// no read transaction then stays open while a client takes its time between fetches, so an idle
// cursor never makes a later write on this or another connection fail or wait.
class SqliteCursor final : public Cursor {
  public:
    // `core->stmt` has just been stepped to its first row; `budget` may be null.
    SqliteCursor(std::shared_ptr<StatementCore> core, RowBudget* budget)
        : core_(std::move(core)), generation_(core_->generation), rest_(budget) {
        core_->conn->stepping.push_back(this);
        stepping_ = true;
    }
    ~SqliteCursor() override { stopStepping(); }

    const std::vector<ColumnDesc>& columns() const override { return core_->tr.columns; }

    bool next(Row& row) override {
        if (!core_->usable()) connectionClosed();
        if (core_->generation != generation_)
            throw db2Error("SQL0501N", "The cursor is not open: its statement was opened again.",
                           "24501");
        if (!stepping_) return rest_.pop(row);
        readRow(row);
        advance();
        return true;
    }

    // An error on the way, or the budget's, is kept for the next() that reaches it, not thrown at
    // whatever made the cursor read ahead; either way the statement stops stepping.
    void readRest() override {
        if (!stepping_) return;
        try {
            while (stepping_) {
                Row row;
                readRow(row);
                rest_.push(std::move(row));
                advance();
            }
        } catch (...) {
            stopStepping();
            rest_.fail(std::current_exception());
        }
    }

    RowBuffer takeRest() override {
        readRest();
        return std::move(rest_);
    }

    bool runsOn(const StatementCore* core) const { return core_.get() == core; }

    // The statement is about to run again: this cursor is over.
    void abandon() { stopStepping(); }

  private:
    void readRow(Row& row) {
        const auto& types = core_->tr.columnTypes;
        row.resize(types.size());
        try {
            for (std::size_t i = 0; i < types.size(); ++i)
                readColumn(core_->stmt, static_cast<int>(i), types[i], row[i]);
        } catch (...) {
            stopStepping();
            throw;
        }
    }

    // Steps past the row just read; at the end or on an error the statement is reset.
    void advance() {
        const int rc = sqlite3_step(core_->stmt);
        if (rc == SQLITE_ROW) return;
        stopStepping();
        if (rc != SQLITE_DONE) core_->conn->fail(rc, core_->target);
    }

    void stopStepping() {
        if (!stepping_) return;
        stepping_ = false;
        auto& all = core_->conn->stepping;
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
        if (core_->stmt) sqlite3_reset(core_->stmt);
    }

    std::shared_ptr<StatementCore> core_;
    long generation_;
    bool stepping_ = false;
    RowBuffer rest_;  // read ahead by readRest
};

void ConnectionState::settleCursors(const StatementCore* except) {
    // A cursor leaves the list when it stops stepping: work on a copy.
    const std::vector<SqliteCursor*> cursors = stepping;
    for (SqliteCursor* c : cursors) {
        if (c->runsOn(except)) {
            c->abandon();
        } else {
            c->readRest();
        }
    }
}

void ConnectionState::dropCursors() {
    const std::vector<SqliteCursor*> cursors = stepping;
    for (SqliteCursor* c : cursors) c->abandon();
}

class SqliteStatement final : public PreparedStatement {
  public:
    explicit SqliteStatement(std::shared_ptr<StatementCore> core) : core_(std::move(core)) {}
    const std::vector<std::string>& parameterNames() const override { return names_(); }
    const std::vector<ColumnDesc>& columns() const override { return core_->tr.columns; }
    const std::vector<TableAccess>& accesses() const { return core_->accesses; }

    std::unique_ptr<Cursor> open(const std::vector<Value>& params) override {
        if (!core_->tr.isQuery)
            throw db2Error("SQL0514N",
                           "The statement returns no rows and cannot be opened as a cursor.",
                           "26501");
        start(params);
        // The first step runs the plan (a sort happens here), so errors of the query itself
        // still come from open.
        const int rc = sqlite3_step(core_->stmt);
        if (rc == SQLITE_ROW) return std::make_unique<SqliteCursor>(core_, budget_);
        sqlite3_reset(core_->stmt);
        if (rc != SQLITE_DONE) core_->conn->fail(rc, core_->target);
        return std::make_unique<EmptyCursor>(core_);
    }

    void countIn(RowBudget* budget) override { budget_ = budget; }

    long execute(const std::vector<Value>& params) override {
        start(params);
        int rc;
        while ((rc = sqlite3_step(core_->stmt)) == SQLITE_ROW) {
        }
        sqlite3_reset(core_->stmt);
        if (rc != SQLITE_DONE) core_->conn->fail(rc, core_->target);
        return core_->tr.isQuery ? 0 : static_cast<long>(sqlite3_changes(core_->conn->db));
    }

  private:
    // A result without rows: nothing to step, but the same checks as any cursor.
    class EmptyCursor final : public Cursor {
      public:
        explicit EmptyCursor(std::shared_ptr<StatementCore> core)
            : core_(std::move(core)), generation_(core_->generation) {}
        const std::vector<ColumnDesc>& columns() const override { return core_->tr.columns; }
        bool next(Row&) override {
            if (!core_->usable()) connectionClosed();
            if (core_->generation != generation_)
                throw db2Error("SQL0501N",
                               "The cursor is not open: its statement was opened again.", "24501");
            return false;
        }

      private:
        std::shared_ptr<StatementCore> core_;
        long generation_;
    };

    const std::vector<std::string>& names_() const {
        if (names.empty() && !core_->tr.params.empty())
            for (const auto& p : core_->tr.params) names.push_back(p.name);
        return names;
    }

    void start(const std::vector<Value>& params) {
        if (!core_->usable()) connectionClosed();
        const auto& slots = core_->tr.params;
        if (params.size() != slots.size())
            throw db2Error("SQL0313N",
                           "The statement has " + std::to_string(slots.size()) +
                               " parameter markers but " + std::to_string(params.size()) +
                               " values were given.",
                           "07004");
        core_->conn->settleCursors(core_.get());
        core_->conn->starting();
        ++core_->generation;  // the previous cursor of this statement is no longer valid
        sqlite3_stmt* s = core_->stmt;
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        for (std::size_t i = 0; i < slots.size(); ++i)
            bindValue(s, static_cast<int>(i + 1), params[i], slots[i].type, slots[i].assignment,
                      slots[i].name);
        const Translation& tr = core_->tr;
        if (tr.currentDate || tr.currentTime || tr.currentTimestamp) {
            // One reading of the clock per execution, shared by all special registers.
            Timestamp now = core_->conn->clock->now();
            auto bind = [s](int index, const std::string& text) {
                if (index)
                    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()),
                                      SQLITE_TRANSIENT);
            };
            bind(tr.currentDate, dateText(now.date));
            bind(tr.currentTime, timeText(now.time));
            bind(tr.currentTimestamp, timestampText(now));
        }
    }

    std::shared_ptr<StatementCore> core_;
    RowBudget* budget_ = nullptr;  // of the cursors opened next
    mutable std::vector<std::string> names;
};

class SqliteConnection final : public Connection {
  public:
    SqliteConnection(std::shared_ptr<ConnectionState> state, bool native)
        : state_(std::move(state)), native_(native) {}
    ~SqliteConnection() override { close(); }

    bool isConnected() const override { return state_->db != nullptr; }
    sqlite3* handle() const { return state_->db; }
    bool stepping() const { return !state_->stepping.empty(); }
    bool atRest() const {
        sqlite3* db = state_->db;
        if (!db || stepping() || state_->inTransaction || !sqlite3_get_autocommit(db)) return false;
        for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
            if (sqlite3_stmt_busy(s)) return false;
        return true;
    }

    void close() override {
        if (!state_->db) return;
        state_->dropCursors();
        if (state_->inTransaction) sqlite3_exec(state_->db, "ROLLBACK", nullptr, nullptr, nullptr);
        state_->inTransaction = false;
        // Statements still alive keep the handle until they are finalised (close_v2).
        sqlite3_close_v2(state_->db);
        state_->db = nullptr;
    }

    std::unique_ptr<PreparedStatement> prepare(const std::string& sql) override {
        if (!state_->db) connectionClosed();
        auto core = std::make_shared<StatementCore>();
        core->conn = state_;
        if (native_) {
            core->tr.sql = sql;
        } else {
            Statement parsed = parseStatement(sql);
            if (parsed.kind != Statement::Kind::Select)
                core->target = parsed.schema + "." + parsed.table;
            core->tr = translate(parsed);
        }
        state_->recording = &core->accesses;
        int rc = sqlite3_prepare_v3(state_->db, core->tr.sql.c_str(),
                                    static_cast<int>(core->tr.sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &core->stmt, nullptr);
        state_->recording = nullptr;
        if (rc != SQLITE_OK) throwSqliteError(state_->db, rc);
        if (native_) describeNative(*core);
        return std::make_unique<SqliteStatement>(std::move(core));
    }

    void beginTransaction() override {
        if (!state_->db) connectionClosed();
        state_->settleCursors();
        if (state_->inTransaction)
            throw db2Error("SQL0903N", "A transaction is already open on this connection.",
                           "25001");
        state_->run("BEGIN IMMEDIATE");
        state_->inTransaction = true;
    }

    void commit() override {
        if (!state_->db) connectionClosed();
        state_->settleCursors();
        if (!state_->inTransaction) return;
        state_->run("COMMIT");
        state_->inTransaction = false;
    }

    void rollback() override {
        if (!state_->db) connectionClosed();
        state_->settleCursors();
        if (!state_->inTransaction) return;
        state_->inTransaction = false;
        state_->run("ROLLBACK");
    }

    // sqlite3_interrupt may come from any thread while the handle is open; the caller keeps
    // the handle from closing meanwhile (catalogue::SqlConnection does).
    void cancel() override { state_->cancel(); }

    void savepoint(const std::string& name) override { transactionStep("SAVEPOINT ", name); }
    void rollbackToSavepoint(const std::string& name) override {
        transactionStep("ROLLBACK TO SAVEPOINT ", name);
    }
    void releaseSavepoint(const std::string& name) override {
        transactionStep("RELEASE SAVEPOINT ", name);
    }

  private:
    void transactionStep(const char* verb, const std::string& name) {
        if (!state_->db) connectionClosed();
        if (!state_->inTransaction)
            throw db2Error("SQL0880N", "Savepoints need an open transaction.", "3B001");
        checkSavepointName(name);
        state_->settleCursors();
        state_->run((verb + name).c_str());
    }

    static void checkSavepointName(const std::string& name) {
        const bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return isAsciiAlnum(static_cast<unsigned char>(c)) || c == '_';
        });
        if (!ok) throw db2Error("SQL0104N", "The savepoint name is not valid.", "42601");
    }

    // SQLite's own description: values come back in their storage classes.
    static void describeNative(StatementCore& core) {
        int n = sqlite3_column_count(core.stmt);
        core.tr.isQuery = n > 0;
        for (int i = 0; i < n; ++i) {
            ColumnDesc c;
            c.name = sqlite3_column_name(core.stmt, i);
            core.tr.columns.push_back(c);
            core.tr.columnTypes.push_back(DbType::unknown());
        }
        int p = sqlite3_bind_parameter_count(core.stmt);
        for (int i = 1; i <= p; ++i) {
            const char* name = sqlite3_bind_parameter_name(core.stmt, i);
            ParamSlot slot;
            slot.name = name ? std::string(name) : std::string("?").append(std::to_string(i));
            core.tr.params.push_back(slot);
        }
    }

    std::shared_ptr<ConnectionState> state_;
    bool native_;
};

std::string afterColon(const std::string& msg) {
    auto p = msg.find(": ");
    return p == std::string::npos ? std::string() : msg.substr(p + 2);
}

}  // namespace

std::string sqliteMessage(sqlite3* db, int rc) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int primary = (db ? sqlite3_extended_errcode(db) : rc) & 0xff;
    const int err = db ? sqlite3_system_errno(db) : 0;
    // A failed read or write leaves its own errno; a failed open does not (SQLite tries other
    // ways after the first refusal), so attachSchema says why instead.
    if (err != 0 && (primary == SQLITE_IOERR || primary == SQLITE_FULL)) {
        msg += " (" + std::string(std::strerror(err)) + ")";
    }
    return msg;
}

void throwSqliteError(sqlite3* db, int rc, const std::string& table) {
    std::string msg = sqliteMessage(db, rc);
    int ext = db ? sqlite3_extended_errcode(db) : rc;
    static const std::string kOurs = "[Kavix][Embedded] ";
    if (msg.compare(0, kOurs.size(), kOurs) == 0) {
        auto p = msg.rfind("SQLSTATE=");
        throw EDatabaseError(msg, p == std::string::npos ? std::string() : msg.substr(p + 9, 5));
    }
    if (ext == SQLITE_CONSTRAINT_PRIMARYKEY || ext == SQLITE_CONSTRAINT_UNIQUE) {
        std::string t = table.empty() ? afterColon(msg) : table;
        throw db2Error("SQL0803N",
                       "One or more values in the INSERT or UPDATE statement are not valid because "
                       "the primary key "
                       "constrains table \"" +
                           t + "\" from having duplicate values for the index key.",
                       "23505");
    }
    if (ext == SQLITE_CONSTRAINT_NOTNULL) {
        std::string col = afterColon(msg);
        auto dot = col.rfind('.');
        if (dot != std::string::npos) col = col.substr(dot + 1);
        std::string where = table.empty() ? std::string() : " of table \"" + table + "\"";
        throw db2Error(
            "SQL0407N",
            "A NULL value cannot be assigned to the NOT NULL column \"" + col + "\"" + where + ".",
            "23502");
    }
    if ((rc & 0xff) == SQLITE_INTERRUPT)
        throw db2Error("SQL0952N", "Processing was cancelled due to an interrupt.", "57014");
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
        throw db2Error(
            "SQL0911N",
            "The current transaction was rolled back because of a lock timeout: " + msg + ".",
            "40001");
    throw db2Error("SQL0901N", "The embedded engine failed: " + msg + ".", "58004");
}

void attachSchema(sqlite3* db, const std::filesystem::path& file, const std::string& schema,
                  bool create) {
    // SQLite says only "unable to open database file"; the folder, where WAL mode writes beside
    // the file, says why: read-only (outside a unit's writable paths), not ours, gone.
    const auto failed = [&](int rc) {
        const std::filesystem::path folder = file.parent_path();
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            const int err = errno;
            throw db2Error("SQL0901N",
                           "The embedded engine failed: " + sqliteMessage(db, rc) + ": " +
                               folder.string() + ": " + std::strerror(err) + ".",
                           "58004");
        }
        throwSqliteError(db, rc);
    };
    std::string sql = "ATTACH DATABASE ?1 AS \"" + schema + "\"";
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    if (rc != SQLITE_OK) throwSqliteError(db, rc);
    std::string uri = uriOf(file, create);
    sqlite3_bind_text(s, 1, uri.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) failed(rc);
    limitSchemaMemory(db, schema);
    std::string wal = "PRAGMA \"" + schema + "\".journal_mode=WAL";
    rc = sqlite3_exec(db, wal.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) failed(rc);
}

std::unique_ptr<Connection> openSqliteConnection(const std::filesystem::path& folder,
                                                 const Clock& clock,
                                                 const ConnectionDefaults& defaults, bool native) {
    configureSqliteMemory();
    auto state = std::make_shared<ConnectionState>();
    state->clock = &clock;
    // One thread at a time uses a connection (database.h), so SQLite's per-call handle mutex is
    // pure cost on every column read; sqlite3_interrupt (cancel) needs no mutex.
    int rc =
        sqlite3_open_v2(":memory:", &state->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) throwSqliteError(state->db, rc);
    sqlite3_extended_result_codes(state->db, 1);
    if (defaults.connectionTimeout > 0)
        state->lockTimeout = std::chrono::milliseconds(defaults.connectionTimeout);
    sqlite3_busy_handler(state->db, waitForLock, state.get());
    attachSchema(state->db, folder / "LBR2.sqlite", "LBR2", false);
    attachSchema(state->db, folder / "SITEBASE.sqlite", "SITEBASE", false);
    exec(state->db, "PRAGMA case_sensitive_like=ON");
    registerDb2Functions(state->db);
    sqlite3_set_authorizer(state->db, recordAccess, state.get());
    return std::make_unique<SqliteConnection>(std::move(state), native);
}

void releaseConnectionCache(Connection& connection) {
    if (auto* c = dynamic_cast<SqliteConnection*>(&connection)) releaseCachedPages(c->handle());
}

bool connectionAtRest(Connection& connection) {
    auto* c = dynamic_cast<SqliteConnection*>(&connection);
    return c && c->atRest();
}

const std::vector<TableAccess>& statementAccesses(const PreparedStatement& statement) {
    static const std::vector<TableAccess> none;
    const auto* s = dynamic_cast<const SqliteStatement*>(&statement);
    return s ? s->accesses() : none;
}

bool hasSteppingCursors(Connection& connection) {
    auto* c = dynamic_cast<SqliteConnection*>(&connection);
    return c && c->stepping();
}

}  // namespace kavix::db::embedded
