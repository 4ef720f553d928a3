#pragma once
// How much memory SQLite keeps per connection. Signed-in sessions share a few handles per database
// (signed_in_connection.h), but local tools and sessions in long transactions hold their own, so
// what one connection keeps while idle may still be multiplied.
#include <sqlite3.h>

#include <string>

namespace kavix::db::embedded {

// Most page cache one connection keeps for one attached file while a statement runs, in KiB
// (SQLite's default is 2,000). The pages come from the system's file cache, which all
// connections share.
inline constexpr int kSchemaCacheKib = 1024;

// Process-wide settings, applied once before SQLite starts: no bulk page-cache allocation per
// attached file (about 86 KiB each, taken when the first page is read and kept for the life of
// the connection), and no memory statistics. Call before any other SQLite use; later calls do
// nothing. When something else started SQLite first the defaults stay, which costs memory but
// nothing else.
void configureSqliteMemory();

// Applies the connection's limits to the file attached as `schema`.
void limitSchemaMemory(sqlite3* db, const std::string& schema);

// Gives back the cached pages no running statement holds. Never changes a result: a later
// statement reads its pages again from the file.
void releaseCachedPages(sqlite3* db);

}  // namespace kavix::db::embedded
