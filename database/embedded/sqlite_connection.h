#pragma once
// A Connection over one SQLite handle with LBR2 and SITEBASE attached; statements pass through
// the DB2 front end once at prepare time.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "database/database.h"
#include "database/embedded/account_rights.h"

namespace kavix::db::embedded {

// Opens the two schema files of `folder` (which must exist). Throws EDatabaseError. `native`:
// statements are SQLite SQL taken as they are, without the DB2 front end.
std::unique_ptr<Connection> openSqliteConnection(const std::filesystem::path& folder,
                                                 const Clock& clock,
                                                 const ConnectionDefaults& defaults,
                                                 bool native = false);

// Gives back the page cache of a connection from openSqliteConnection that no running statement
// holds (see sqlite_memory.h); any other connection is left as it is.
void releaseConnectionCache(Connection& connection);

// Whether a connection from openSqliteConnection may serve another session: open, in autocommit,
// no statement running and no cursor stepping. False for any other connection.
bool connectionAtRest(Connection& connection);

// Whether a cursor of a connection from openSqliteConnection still steps its statement (so holds
// a read transaction on the handle).
bool hasSteppingCursors(Connection& connection);

// What a statement prepared on a connection from openSqliteConnection reads and writes (empty for
// any other statement).
const std::vector<TableAccess>& statementAccesses(const PreparedStatement& statement);

// Attaches `file` under `schema`; `create`: make the file when missing.
void attachSchema(sqlite3* db, const std::filesystem::path& file, const std::string& schema,
                  bool create);

// SQLite's message for the error `rc` on `db` (null: none), with the system's reason where a file
// could not be opened, read or written: "unable to open database file (Read-only file system)".
std::string sqliteMessage(sqlite3* db, int rc);

// Throws the EDatabaseError for SQLite's current error on `db` (constraint errors become their
// DB2 messages; `table` names the statement's target table, "SCHEMA.NAME", when known).
[[noreturn]] void throwSqliteError(sqlite3* db, int rc, const std::string& table = {});

}  // namespace kavix::db::embedded
