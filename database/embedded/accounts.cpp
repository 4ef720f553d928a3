#include "database/embedded/accounts.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <semaphore>

#include "common/errors.h"
#include "common/text.h"
#include "database/embedded/sqlite_connection.h"
#include "database/embedded/sqlite_memory.h"
#include "database/embedded/verified_passwords.h"

namespace kavix::db::embedded {
namespace {

// Argon2id at OWASP's minimum (2 passes over 19 MiB): a sign-in stays fast enough for a busy
// server while a stolen store stays expensive to attack. Each hash records its own limits, so
// raising these later keeps old hashes verifiable.
constexpr unsigned long long kOpsLimit = 2;
constexpr std::size_t kMemLimit = 19u * 1024u * 1024u;

std::string normalisedUser(const std::string& user) {
    return upperCase(user);
}

void checkUserName(const std::string& user) {
    if (user.empty() || user.size() > 128)
        throw EDatabaseError("Account name must have 1 to 128 characters");
    for (unsigned char c : user)
        if (c < 0x21 || c == 0x7f) throw EDatabaseError("Account name must not contain blanks");
}

// Bounds the hashes running at once (kMaxConcurrentPasswordHashes) and counts them.
class HashGate {
  public:
    template <class F>
    auto run(F&& hash) {
        slots_.acquire();
        struct Release {
            HashGate& gate;
            ~Release() {
                gate.running_.fetch_sub(1);
                gate.slots_.release();
            }
        } release{*this};
        const std::size_t now = running_.fetch_add(1) + 1;
        runs_.fetch_add(1);
        for (std::size_t peak = peak_.load();
             now > peak && !peak_.compare_exchange_weak(peak, now);) {
        }
        return hash();
    }
    PasswordHashStats stats() const { return {runs_.load(), peak_.load()}; }

  private:
    std::counting_semaphore<kMaxConcurrentPasswordHashes> slots_{kMaxConcurrentPasswordHashes};
    std::atomic<std::size_t> running_{0};
    std::atomic<std::size_t> peak_{0};
    std::atomic<std::uint64_t> runs_{0};
};

HashGate& hashGate() {
    static HashGate gate;
    return gate;
}

std::string hashPassword(const std::string& password) {
    return hashGate().run([&] {
        char out[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str(out, password.data(), password.size(), kOpsLimit, kMemLimit) != 0)
            throw EDatabaseError("Password hashing ran out of memory");
        return std::string(out);
    });
}

// One hash for the whole process, made at the first sign-in of an unknown account: verifying
// against it costs what a known account costs, so timing tells no names.
const std::string& dummyHash() {
    static const std::string hash = hashPassword("kavix-no-such-account");
    return hash;
}

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement() = default;
    Statement(Statement&& o) noexcept : stmt(o.stmt) { o.stmt = nullptr; }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

}  // namespace

struct AccountStore::Impl {
    std::filesystem::path file;
    sqlite3* db = nullptr;
    mutable std::mutex mutex;  // one SQLite handle shared by the server's sign-in threads

    ~Impl() { sqlite3_close(db); }

    [[noreturn]] void fail(const std::string& what) const {
        throw EDatabaseError("Account store " + file.string() + ": " + what + ": " +
                             sqliteMessage(db, SQLITE_ERROR));
    }

    void exec(const char* sql) {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            throw EDatabaseError("Account store " + file.string() + ": " + sqliteMessage(db, rc));
        }
    }

    Statement prepare(const char* sql) const {
        Statement s;
        if (sqlite3_prepare_v2(db, sql, -1, &s.stmt, nullptr) != SQLITE_OK) fail("prepare");
        return s;
    }

    void bindText(Statement& s, int index, const std::string& text) const {
        if (sqlite3_bind_text(s.stmt, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK)
            fail("bind");
    }

    // The stored hash of `user`, or empty when there is no such account; `role` receives its
    // role.
    std::string hashOf(const std::string& user, Role* role = nullptr) const {
        Statement s = prepare("SELECT HASH, ROLE FROM ACCOUNTS WHERE USERNAME = ?1");
        bindText(s, 1, user);
        int rc = sqlite3_step(s.stmt);
        if (rc == SQLITE_ROW) {
            auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 0));
            if (role) {
                // No role: the account was made before roles, when every account could do
                // everything; so it still may. A word this version does not know grants least.
                auto* word = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 1));
                *role = !word ? Role::kEveryRight : parseRoleWord(word).value_or(Role::kService);
            }
            return text ? text : "";
        }
        if (rc != SQLITE_DONE) fail("read");
        return {};
    }

    bool hasRoleColumn() const {
        Statement s = prepare("SELECT 1 FROM pragma_table_info('ACCOUNTS') WHERE name = 'ROLE'");
        const int rc = sqlite3_step(s.stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("read");
        return rc == SQLITE_ROW;
    }

    long change(const char* sql, const std::string& user, const std::string* hash,
                const std::string* role = nullptr) {
        Statement s = prepare(sql);
        bindText(s, 1, user);
        if (hash) bindText(s, 2, *hash);
        if (role) bindText(s, 3, *role);
        int rc = sqlite3_step(s.stmt);
        if (rc == SQLITE_CONSTRAINT) throw EDatabaseError("Account " + user + " already exists");
        if (rc != SQLITE_DONE) fail("write");
        return sqlite3_changes(db);
    }
};

AccountStore::AccountStore(std::filesystem::path file) : impl_(std::make_unique<Impl>()) {
    if (sodium_init() < 0) throw EDatabaseError("libsodium could not be initialised");
    configureSqliteMemory();
    impl_->file = std::move(file);
    // Create the file readable by its owner only before SQLite opens it.
    int fd = ::open(impl_->file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;  // EROFS outside a unit's writable paths, EACCES, ENOENT ...
        throw EDatabaseError("Account store " + impl_->file.string() +
                             " cannot be opened: " + std::strerror(err));
    }
    ::close(fd);
    if (sqlite3_open_v2(impl_->file.c_str(), &impl_->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
        impl_->fail("open");
    // kavix-admin may change accounts while the server reads them.
    sqlite3_busy_timeout(impl_->db, 5000);
    impl_->exec(
        "PRAGMA secure_delete = ON;"
        "CREATE TABLE IF NOT EXISTS ACCOUNTS ("
        " USERNAME TEXT NOT NULL PRIMARY KEY,"
        " HASH TEXT NOT NULL,"
        " ROLE TEXT)");
    // A store from before roles gets the column; its accounts keep every right (hashOf).
    if (!impl_->hasRoleColumn()) impl_->exec("ALTER TABLE ACCOUNTS ADD COLUMN ROLE TEXT");
}

AccountStore::~AccountStore() = default;

PasswordHashStats passwordHashStats() {
    return hashGate().stats();
}

bool AccountStore::verify(const std::string& user, const std::string& password, Role* role) const {
    std::string hash;
    bool known = true;
    {
        std::lock_guard lock(impl_->mutex);
        hash = impl_->hashOf(normalisedUser(user), role);
    }
    if (hash.empty()) {
        known = false;
        hash = dummyHash();
    }
    // A password that verified against this very hash before is taken without a second Argon2id;
    // anything else pays the full hash, so guessing stays as slow as the store makes it.
    const std::string store = impl_->file.string();
    const std::string name = normalisedUser(user);
    auto& verified = VerifiedPasswords::process();
    if (known && verified.matches(store, name, hash, password)) return true;
    const bool match = hashGate().run([&] {
        return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    });
    if (known && match) verified.remember(store, name, hash, password);
    return known && match;
}

void AccountStore::add(const std::string& user, const std::string& password, Role role) {
    checkUserName(user);
    std::string hash = hashPassword(password);
    // Every right is stored as no role, as the accounts from before roles have it.
    const std::string word = roleWord(role);
    std::lock_guard lock(impl_->mutex);
    if (role == Role::kEveryRight) {
        impl_->change("INSERT INTO ACCOUNTS (USERNAME, HASH, ROLE) VALUES (?1, ?2, NULL)",
                      normalisedUser(user), &hash);
    } else {
        impl_->change("INSERT INTO ACCOUNTS (USERNAME, HASH, ROLE) VALUES (?1, ?2, ?3)",
                      normalisedUser(user), &hash, &word);
    }
}

void AccountStore::setRole(const std::string& user, Role role) {
    const std::string word = roleWord(role);
    std::lock_guard lock(impl_->mutex);
    const long changed = role == Role::kEveryRight
                             ? impl_->change("UPDATE ACCOUNTS SET ROLE = NULL WHERE USERNAME = ?1",
                                             normalisedUser(user), nullptr)
                             : impl_->change("UPDATE ACCOUNTS SET ROLE = ?3 WHERE USERNAME = ?1",
                                             normalisedUser(user), nullptr, &word);
    if (changed == 0) throw EDatabaseError("Account " + normalisedUser(user) + " does not exist");
}

Role AccountStore::role(const std::string& user) const {
    Role r = Role::kEveryRight;
    std::lock_guard lock(impl_->mutex);
    if (impl_->hashOf(normalisedUser(user), &r).empty())
        throw EDatabaseError("Account " + normalisedUser(user) + " does not exist");
    return r;
}

void AccountStore::remove(const std::string& user) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->change("DELETE FROM ACCOUNTS WHERE USERNAME = ?1", normalisedUser(user), nullptr) ==
        0)
        throw EDatabaseError("Account " + normalisedUser(user) + " does not exist");
}

void AccountStore::setPassword(const std::string& user, const std::string& password) {
    std::string hash = hashPassword(password);
    std::lock_guard lock(impl_->mutex);
    if (impl_->change("UPDATE ACCOUNTS SET HASH = ?2 WHERE USERNAME = ?1", normalisedUser(user),
                      &hash) == 0)
        throw EDatabaseError("Account " + normalisedUser(user) + " does not exist");
}

std::vector<std::string> AccountStore::users() const {
    std::lock_guard lock(impl_->mutex);
    Statement s = impl_->prepare("SELECT USERNAME FROM ACCOUNTS ORDER BY USERNAME");
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 0)));
    if (rc != SQLITE_DONE) impl_->fail("read");
    return out;
}

}  // namespace kavix::db::embedded
