/*
 * Manages databases kept as folders, each with one SQLite file per schema and an account file, and
 * hands out connections to them. A driver connection first finds the folder, then checks the
 * account, and only then gets a session on a handle pool shared by sign-ins with the same folder
 * and time-out. The open functions skip both account check and pool and return a direct
 * connection. Creation builds the files through a temporary in-memory connection and removes the
 * folder again if a step fails.
 */
#include "database/embedded/embedded_database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <mutex>
#include <system_error>
#include <unordered_map>

#include "common/ascii.h"
#include "common/database_settings.h"
#include "database/embedded/accounts.h"
#include "database/embedded/front_end.h"
#include "database/embedded/signed_in_connection.h"
#include "database/embedded/sqlite_connection.h"
#include "database/embedded/sqlite_memory.h"
#include "database/embedded/storage.h"

namespace kavix::db::embedded {
namespace {

constexpr std::size_t kMaxNameLength = 64;
// Each name serves both as file name and as attached schema name. Creation, the existence test and
// the pool identity all walk this list.
const char* const kSchemas[] = {"LBR2", "SITEBASE"};

[[noreturn]] void notFound(const std::string& name) {
    throw db2Error("SQL1013N",
                   "The database alias name or database name \"" + name + "\" could not be found.",
                   "42705");
}

// Keeps the clock by reference, and so do the pools it makes, so the clock must outlive the driver
// and the sessions.
class EmbeddedDriver final : public Driver {
  public:
    EmbeddedDriver(std::filesystem::path dataDirectory, const Clock& clock)
        : dataDirectory_(std::move(dataDirectory)), clock_(clock) {}

    std::unique_ptr<Connection> connect(const ConnectParams& params) override {
        std::string name = normaliseName(params.database);
        if (!databaseExists(dataDirectory_, name)) notFound(name);
        std::filesystem::path folder = databaseFolder(dataDirectory_, name);
        AccountStore accounts(accountStoreFile(folder));
        // Passed to verify by address; what it holds after a successful check becomes the role of
        // the session.
        Role role = Role::kService;
        if (!accounts.verify(params.user, params.password, &role)) {
            throw db2Error("SQL30082N",
                           "Sign-in to database \"" + name +
                               "\" was refused (reason 24): USERNAME AND/OR PASSWORD INVALID.",
                           "08001");
        }
        // Signed in now; statements take a handle of the database's pool
        // (signed_in_connection.h).
        return makeSignedInConnection(poolOf(folder, params.defaults), normaliseName(params.user),
                                      role);
    }

  private:
    // One pool per database and lock time-out (the one setting a handle carries). A database
    // made again under the same name (other files) gets a new pool; the old one closes with its
    // last session.
    std::shared_ptr<HandlePool> poolOf(const std::filesystem::path& folder,
                                       const ConnectionDefaults& defaults) {
        // Read at each sign-in, before the lock is taken, so the file lookups do not hold up other
        // threads.
        const std::string identity = filesIdentity(folder);
        // A setting that changes how a handle behaves has to be part of this key, because the pool
        // keeps the defaults of the sign-in that made it.
        const std::string key = folder.string() + '\n' + std::to_string(defaults.connectionTimeout);
        std::lock_guard lock(mutex_);
        Pool& p = pools_[key];
        // A key seen for the first time has an empty entry, so it takes the same path as replaced
        // files.
        if (!p.pool || p.identity != identity) {
            p.identity = identity;
            // Folder and defaults are captured by value because the pool can open handles long
            // after this call has returned.
            p.pool = makeHandlePool([folder, &clock = clock_, defaults] {
                return openSqliteConnection(folder, clock, defaults);
            });
        }
        return p.pool;
    }

    // Joins device and inode number of each schema file, such as "5:101;5:102;". Writing to a file
    // leaves its pair unchanged; a missing file adds nothing.
    static std::string filesIdentity(const std::filesystem::path& folder) {
        std::string id;
        for (const char* s : kSchemas) {
            struct stat st {};
            if (::stat((folder / (std::string(s) + ".sqlite")).c_str(), &st) == 0)
                id += std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ';';
        }
        return id;
    }

    struct Pool {
        std::string identity;
        std::shared_ptr<HandlePool> pool;
    };

    std::filesystem::path dataDirectory_;
    const Clock& clock_;
    // Guards pools_, including the making of a pool, so two sign-ins at once do not build two for
    // one key.
    std::mutex mutex_;
    std::unordered_map<std::string, Pool> pools_;
};

}  // namespace

std::filesystem::path databaseFolder(const std::filesystem::path& dataDirectory,
                                     std::string_view name) {
    // The normalised name is what gets checked and used. Without slashes or dots it can only be a
    // direct child of the data directory. A malformed name is reported as not found.
    std::string n = normaliseName(name);
    bool ok = !n.empty() && n.size() <= kMaxNameLength;
    for (unsigned char c : n) ok = ok && (isAsciiAlnum(c) || c == '_' || c == '@' || c == '$');
    if (!ok) notFound(n);
    return dataDirectory / n;
}

std::filesystem::path accountStoreFile(const std::filesystem::path& folder) {
    return folder / "accounts.db";
}

bool databaseExists(const std::filesystem::path& dataDirectory, std::string_view name) {
    // Throws for a malformed name instead of returning false. File system errors count as absent,
    // and the account file is not looked at.
    std::filesystem::path folder = databaseFolder(dataDirectory, name);
    std::error_code ec;
    for (const char* s : kSchemas)
        if (!std::filesystem::is_regular_file(folder / (std::string(s) + ".sqlite"), ec))
            return false;
    return true;
}

void createDatabase(const std::filesystem::path& dataDirectory, std::string_view name) {
    std::filesystem::path folder = databaseFolder(dataDirectory, name);
    std::error_code ec;
    // Any existing folder blocks creation, even one without schema files.
    if (std::filesystem::exists(folder, ec))
        throw db2Error("SQL1005N", "The database \"" + normaliseName(name) + "\" already exists.",
                       "42710");
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw EOSError("Cannot create the database folder " + folder.string() + ": " +
                       ec.message());
    try {
        configureSqliteMemory();
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(
            ":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
        // Set up before rc is tested, since SQLite can return a handle even when opening fails,
        // and that handle must be closed too.
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(db, sqlite3_close_v2);
        if (rc != SQLITE_OK) throwSqliteError(db, rc);
        sqlite3_extended_result_codes(db, 1);
        for (const char* s : kSchemas) {
            attachSchema(db, folder / (std::string(s) + ".sqlite"), s, true);
            createSchemaTables(db, s);
        }
        // Stays inside the try block so that a failure here removes the schema files as well.
        AccountStore accounts(accountStoreFile(folder));
    } catch (...) {
        // No half-made database is left behind to block a second attempt.
        std::filesystem::remove_all(folder, ec);
        // Unwinding has closed the connection before the folder is removed. The removal reports
        // through ec, so the first error is the one passed on.
        throw;
    }
}

std::unique_ptr<Connection> openDatabase(const std::filesystem::path& dataDirectory,
                                         std::string_view name, const Clock& clock,
                                         const ConnectionDefaults& defaults) {
    // No user is checked here; callers decide who may open the database.
    if (!databaseExists(dataDirectory, name)) notFound(normaliseName(name));
    return openSqliteConnection(databaseFolder(dataDirectory, name), clock, defaults);
}

std::unique_ptr<Connection> openNativeDatabase(const std::filesystem::path& dataDirectory,
                                               std::string_view name, const Clock& clock) {
    if (!databaseExists(dataDirectory, name)) notFound(normaliseName(name));
    // Uses default connection settings, and the last argument is what sets it apart from
    // openDatabase.
    return openSqliteConnection(databaseFolder(dataDirectory, name), clock, {}, true);
}

std::unique_ptr<Driver> makeEmbeddedDriver(std::filesystem::path dataDirectory,
                                           const Clock& clock) {
    return std::make_unique<EmbeddedDriver>(std::move(dataDirectory), clock);
}

}  // namespace kavix::db::embedded
