#pragma once
// The connection a sign-in gets. The password was checked against the account store, so the
// session is signed in; the SQLite handle (two attached files, their schema, page cache) opens
// only at the first statement, and when many handles are open its cached pages go back after each
// statement (a read then costs a little more: its pages come again from the file). A session
// that signs in but never uses this connection then costs almost nothing, and an idle one keeps
// its parsed schema and prepared statements but no pages. Used by one thread at a time, as every
// Connection; cancel() may come from another.
#include <functional>
#include <memory>

#include "database/database.h"

namespace kavix::db::embedded {

// `open` makes the real connection (from openSqliteConnection); it runs at most once.
std::unique_ptr<Connection> makeSignedInConnection(
    std::function<std::unique_ptr<Connection>()> open);

}  // namespace kavix::db::embedded
