#pragma once
// The connection a sign-in gets. The password was checked against the account store, so the
// session is signed in; it holds no SQLite handle of its own. Each statement takes a handle of
// the database from a small pool (with that handle's prepared statements), and gives it back as
// soon as no transaction and no stepping cursor of the session needs it: a cursor's rows left then
// move into the cursor first. Thousands of signed-in sessions thus share a few handles, their
// parsed schemas, page caches and prepared statements.
//
// Why sharing across users is sound: a handle carries nothing of a user. The rights of the
// user's role (account_rights.h) are checked by the session, against what each statement reads
// and writes as its handle recorded when it was prepared, before the statement runs; so a
// statement that one user's session prepared on a handle runs for another only as far as that
// other user's role permits. What a handle carries of a session (an open transaction, its
// savepoints, a stepping cursor) keeps it leased to that session, and a handle that is not at rest
// when given back (SQLite outside autocommit, a statement still running) is closed instead of
// pooled.
//
// Used by one thread at a time, as every Connection; cancel() may come from another and reaches
// only the handle the session holds at that moment.
#include <functional>
#include <memory>

#include "database/database.h"
#include "database/embedded/account_rights.h"

namespace kavix::db::embedded {

class HandlePool;

// A pool of handles of one database; `open` makes one (from openSqliteConnection). Thread-safe.
std::shared_ptr<HandlePool> makeHandlePool(std::function<std::unique_ptr<Connection>()> open);

// `user` (as DB2 names the authorization ID in its errors) signed in with `role`.
std::unique_ptr<Connection> makeSignedInConnection(std::shared_ptr<HandlePool> pool,
                                                   std::string user, Role role);

// SQLite handles open through sign-ins in this process (leased or idle in a pool).
int openSignedInHandles();

}  // namespace kavix::db::embedded
