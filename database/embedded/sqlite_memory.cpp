#include "database/embedded/sqlite_memory.h"

#include <mutex>

namespace kavix::db::embedded {

void configureSqliteMemory() {
    static std::once_flag once;
    std::call_once(once, [] {
        // No buffer of our own and no initial bulk: cache pages are allocated one by one.
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        // Memory statistics take one process-wide mutex on every allocation, which the sessions'
        // threads then queue for; nothing here reads them.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    });
}

void limitSchemaMemory(sqlite3* db, const std::string& schema) {
    // `schema` is one of this engine's own schema names, never a client's text.
    const std::string sql =
        "PRAGMA \"" + schema + "\".cache_size=-" + std::to_string(kSchemaCacheKib);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

void releaseCachedPages(sqlite3* db) {
    if (db) sqlite3_db_release_memory(db);
}

}  // namespace kavix::db::embedded
