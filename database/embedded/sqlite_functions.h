#pragma once
// Registers DB2's functions and the DB2DEC collation on one SQLite connection.
#include <sqlite3.h>

namespace kavix::db::embedded {

void registerDb2Functions(sqlite3* db);

}  // namespace kavix::db::embedded
