#pragma once
// The database interface: one API, several engines (embedded SQLite with a DB2 front end, ODBC).
// A Connection and everything it hands out are used by one thread at a time.
// Every failure throws EDatabaseError carrying the engine's message (and SQLSTATE when known).
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/column.h"
#include "common/database_settings.h"
#include "common/value.h"
#include "database/row_buffer.h"

namespace kavix::db {

// A forward-only cursor over one result.
class Cursor {
  public:
    virtual ~Cursor() = default;
    virtual const std::vector<ColumnDesc>& columns() const = 0;
    // Replaces all of `row` with the next row (its old values are not read, so a caller may move
    // them out); false at the end. Large values come whole.
    virtual bool next(Row& row) = 0;
    // Reads the rows left into the cursor now, so that it holds nothing in the engine while its
    // caller is away (between requests); next() then delivers them as before. An engine that
    // reads whole results at open does nothing here.
    virtual void readRest() {}
    // Hands over the rows left, with the error met on the way; the cursor is then at its end.
    virtual RowBuffer takeRest();
};

// A statement parsed and prepared once; run any number of times with new parameter values.
// The statement must not outlive its connection.
class PreparedStatement {
  public:
    virtual ~PreparedStatement() = default;
    // Names of the :NAME markers in the order they stand; values bind by this position.
    virtual const std::vector<std::string>& parameterNames() const = 0;
    // Result columns as the engine describes them (empty for insert, update, delete).
    virtual const std::vector<ColumnDesc>& columns() const = 0;
    // Runs a query. At most one cursor of a statement is open at a time; opening again
    // invalidates the previous cursor.
    virtual std::unique_ptr<Cursor> open(const std::vector<Value>& params) = 0;
    // Counts the rows that the cursors opened from now on hold ahead of their reader in `budget`
    // (null: none), which must outlive them. An engine that reads whole results at open fails the
    // open with the budget's error; one that reads ahead only when something else runs stops
    // there, and its cursor delivers the rows it kept, then that error.
    virtual void countIn(RowBudget* budget) = 0;
    // Runs insert, update or delete; committed by itself unless a transaction is open.
    // Returns the number of rows affected.
    virtual long execute(const std::vector<Value>& params) = 0;
};

class Connection {
  public:
    virtual ~Connection() = default;
    virtual bool isConnected() const = 0;
    virtual void close() = 0;  // closing a closed connection does nothing
    virtual std::unique_ptr<PreparedStatement> prepare(const std::string& sql) = 0;
    // Change sets only; otherwise each execution commits by itself.
    virtual void beginTransaction() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Savepoints inside the open transaction, so that one row of a change set can be undone
    // alone. `name` is an SQL identifier chosen by the caller (letters, digits, underscore).
    virtual void savepoint(const std::string& name) = 0;
    virtual void rollbackToSavepoint(const std::string& name) = 0;  // the savepoint stays
    virtual void releaseSavepoint(const std::string& name) = 0;
    // The one call that may come from another thread: makes the statement running on this
    // connection, if any, fail soon with an error. Does nothing when none runs.
    virtual void cancel() {}
    // The quote character for identifiers in generated statements.
    virtual char identifierQuote() const { return '"'; }
};

struct ConnectParams {
    std::string database;
    std::string user;
    std::string password;
    ConnectionDefaults defaults;
};

// Opens connections for one engine. Thread-safe: shared by all sessions.
class Driver {
  public:
    virtual ~Driver() = default;
    virtual std::unique_ptr<Connection> connect(const ConnectParams& params) = 0;
};

// Picks the engine named by settings.connectionDefaults.driver.
std::unique_ptr<Driver> makeDriver(const DatabaseSettings& settings, const Clock& clock);

}  // namespace kavix::db
