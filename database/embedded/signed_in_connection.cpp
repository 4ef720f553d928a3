#include "database/embedded/signed_in_connection.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/embedded/front_end.h"
#include "database/embedded/sqlite_connection.h"

namespace kavix::db::embedded {
namespace {

// While few handles are open, each keeps its page cache between statements (a repeated read then
// finds its pages, about a quarter faster); past this many (sessions in long transactions), memory
// counts more than that and each gives its pages back when it returns to its pool.
constexpr int kConnectionsKeepingCache = 64;
// Idle handles one pool keeps; a handle given back beyond these closes. Statements run on a few
// worker threads, so few handles are ever in use outside transactions.
constexpr std::size_t kIdleHandles = 8;
// Prepared statements one handle keeps by their text (the catalogue's are a few dozen).
constexpr std::size_t kStatementsPerHandle = 256;
// Statement descriptions one pool shares between sessions.
constexpr std::size_t kShapesPerPool = 4096;

std::atomic<int> openHandles{0};

[[noreturn]] void connectionClosed() {
    throw db2Error("SQL1024N", "The connection to the database is closed.", "08003");
}

// What every preparation of one text describes the same way, shared by the sessions' statements.
struct Shape {
    std::vector<std::string> parameterNames;
    std::vector<ColumnDesc> columns;
};

// One SQLite handle with the statements prepared on it.
struct PooledHandle {
    std::unique_ptr<Connection> real;
    std::unordered_map<std::string, std::unique_ptr<PreparedStatement>> statements;
    bool leased = true;  // made for a session; false while idle in its pool

    explicit PooledHandle(std::unique_ptr<Connection> opened) : real(std::move(opened)) {
        ++openHandles;
    }
    ~PooledHandle() {
        statements.clear();
        real->close();
        --openHandles;
    }
    PooledHandle(const PooledHandle&) = delete;
    PooledHandle& operator=(const PooledHandle&) = delete;

    PreparedStatement& statement(const std::string& sql) {
        if (auto it = statements.find(sql); it != statements.end()) return *it->second;
        auto made = real->prepare(sql);
        // A cursor still running an evicted statement keeps it alive until it ends.
        if (statements.size() >= kStatementsPerHandle) statements.erase(statements.begin());
        return *statements.emplace(sql, std::move(made)).first->second;
    }
};

}  // namespace

class HandlePool {
  public:
    explicit HandlePool(std::function<std::unique_ptr<Connection>()> open)
        : open_(std::move(open)) {}

    std::unique_ptr<PooledHandle> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto h = std::move(idle_.back());
                idle_.pop_back();
                assert(!h->leased && "an idle handle was leased already");
                h->leased = true;
                return h;
            }
        }
        return std::make_unique<PooledHandle>(open_());
    }

    // A handle that is not at rest (a failed rollback, a statement still running) closes here:
    // nothing of one session reaches the next.
    void give(std::unique_ptr<PooledHandle> h) noexcept {
        assert(h->leased && "a handle was given back twice");
        h->leased = false;
        if (!connectionAtRest(*h->real)) return;
        if (openHandles.load() > kConnectionsKeepingCache) releaseConnectionCache(*h->real);
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() < kIdleHandles) idle_.push_back(std::move(h));
        }
        // `h`, when not kept, closes here, outside the lock.
    }

    std::shared_ptr<const Shape> shape(const std::string& sql, PreparedStatement& prepared) {
        std::lock_guard lock(mutex_);
        if (auto it = shapes_.find(sql); it != shapes_.end()) return it->second;
        auto made =
            std::make_shared<const Shape>(Shape{prepared.parameterNames(), prepared.columns()});
        if (shapes_.size() < kShapesPerPool) shapes_.emplace(sql, made);
        return made;
    }

  private:
    std::function<std::unique_ptr<Connection>()> open_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<PooledHandle>> idle_;
    std::unordered_map<std::string, std::shared_ptr<const Shape>> shapes_;
};

namespace {

class PooledCursor;

// The session's side: the handle it holds while a statement, a transaction or a stepping cursor
// needs one, and the cursors stepping on it. Shared with the statements and cursors handed out,
// which may outlive the connection object (they then fail as on a closed connection).
struct HandleLease {
    std::shared_ptr<HandlePool> pool;
    std::string user;
    Role role = Role::kEveryRight;
    std::mutex mutex;  // guards `lease` (the pointer) against cancel() from another thread
    std::unique_ptr<PooledHandle> lease;
    bool closed = false;
    bool inTransaction = false;
    std::vector<PooledCursor*> attached;  // cursors whose rows still come from the handle

    PooledHandle& acquire() {
        if (closed) connectionClosed();
        if (!lease) {
            auto h = pool->take();
            std::lock_guard lock(mutex);
            lease = std::move(h);
        }
        return *lease;
    }

    // Before anything else runs on the handle, the session's stepping cursors read their rest
    // (so that none is left on a handle given back); `reopened`: the generation of a statement
    // about to run again, whose cursor simply ends.
    void settle(const long* reopened = nullptr);

    // Refuses a statement that the signed-in user's role does not permit, before it runs.
    void permit(const PreparedStatement& prepared) const {
        checkAccess(user, role, statementAccesses(prepared));
    }

    // Back to the pool once nothing of the session needs the handle.
    void giveBack() noexcept {
        if (!lease || inTransaction || !attached.empty()) return;
        // What keeps one session's rows from the next: every cursor that stepped on the handle
        // has let go of it (the pool would close it, but then this bookkeeping is wrong).
        assert(!hasSteppingCursors(*lease->real) &&
               "a handle given back while a cursor steps on it");
        std::unique_ptr<PooledHandle> h;
        {
            std::lock_guard lock(mutex);
            h = std::move(lease);
        }
        pool->give(std::move(h));
    }
};

// Gives the handle back when a call ends, also after a failure.
struct Leased {
    HandleLease& s;
    ~Leased() { s.giveBack(); }
};

// Steps its statement on the session's handle while rows are asked for in one go; when anything
// else runs in the session, or between requests (readRest), it takes the rest into itself and
// lets the handle go.
class PooledCursor final : public Cursor {
  public:
    PooledCursor(std::shared_ptr<HandleLease> s, std::shared_ptr<const Shape> shape,
                 std::shared_ptr<long> statementGeneration, std::unique_ptr<Cursor> inner)
        : s_(std::move(s)),
          shape_(std::move(shape)),
          statementGeneration_(std::move(statementGeneration)),
          generation_(*statementGeneration_),
          inner_(std::move(inner)) {
        s_->attached.push_back(this);
    }
    ~PooledCursor() override {
        if (inner_) {
            abandon();
            s_->giveBack();
        }
    }

    const std::vector<ColumnDesc>& columns() const override { return shape_->columns; }

    bool next(Row& row) override {
        if (s_->closed) connectionClosed();
        if (*statementGeneration_ != generation_)
            throw db2Error("SQL0501N", "The cursor is not open: its statement was opened again.",
                           "24501");
        if (inner_) {
            bool more = false;
            try {
                more = inner_->next(row);
            } catch (...) {
                abandon();
                s_->giveBack();
                throw;
            }
            if (more) return true;
            abandon();
            s_->giveBack();
            return false;
        }
        return rest_.pop(row);
    }

    RowBuffer takeRest() override {
        readRest();
        return std::move(rest_);
    }

    void readRest() override {
        if (!inner_) return;
        drain();
        s_->giveBack();
    }

    // Takes the rows left (and an error on the way, for the next() that reaches it), counted in
    // the budget that counted them in the engine.
    void drain() {
        rest_ = inner_->takeRest();
        abandon();
    }

    void abandon() {
        inner_.reset();
        auto& all = s_->attached;
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }

    bool of(const long* statementGeneration) const {
        return statementGeneration_.get() == statementGeneration;
    }

  private:
    std::shared_ptr<HandleLease> s_;
    std::shared_ptr<const Shape> shape_;
    std::shared_ptr<long> statementGeneration_;
    long generation_;
    std::unique_ptr<Cursor> inner_;
    RowBuffer rest_;
};

void HandleLease::settle(const long* reopened) {
    const std::vector<PooledCursor*> cursors = attached;  // each leaves the list
    for (PooledCursor* c : cursors) {
        if (c->of(reopened)) {
            c->abandon();
        } else {
            c->drain();
        }
    }
}

// A statement of the session: its text and description; it runs on whichever handle the session
// holds or takes, prepared there once per handle.
class PooledStatement final : public PreparedStatement {
  public:
    PooledStatement(std::shared_ptr<HandleLease> s, std::string sql,
                    std::shared_ptr<const Shape> shape)
        : s_(std::move(s)), sql_(std::move(sql)), shape_(std::move(shape)) {}

    const std::vector<std::string>& parameterNames() const override {
        return shape_->parameterNames;
    }
    const std::vector<ColumnDesc>& columns() const override { return shape_->columns; }

    std::unique_ptr<Cursor> open(const std::vector<Value>& params) override {
        Leased leased{*s_};
        PooledHandle& h = s_->acquire();
        PreparedStatement& prepared = h.statement(sql_);
        s_->permit(prepared);
        ++*generation_;  // the previous cursor of this statement is no longer valid
        s_->settle(generation_.get());
        auto cursor =
            std::make_unique<PooledCursor>(s_, shape_, generation_, openCounted(prepared, params));
        if (!hasSteppingCursors(*h.real)) cursor->drain();  // no rows, or all read already
        return cursor;
    }

    void countIn(RowBudget* budget) override { budget_ = budget; }

    long execute(const std::vector<Value>& params) override {
        Leased leased{*s_};
        PooledHandle& h = s_->acquire();
        PreparedStatement& prepared = h.statement(sql_);
        s_->permit(prepared);
        ++*generation_;
        s_->settle(generation_.get());
        return prepared.execute(params);
    }

  private:
    // The handle's statement serves other sessions too: it counts in this one's budget for this
    // open only.
    std::unique_ptr<Cursor> openCounted(PreparedStatement& prepared,
                                        const std::vector<Value>& params) {
        struct Counted {
            PreparedStatement& p;
            ~Counted() { p.countIn(nullptr); }
        } counted{prepared};
        prepared.countIn(budget_);
        return prepared.open(params);
    }

    std::shared_ptr<HandleLease> s_;
    std::string sql_;
    std::shared_ptr<const Shape> shape_;
    std::shared_ptr<long> generation_ = std::make_shared<long>(0);
    RowBudget* budget_ = nullptr;
};

class SignedInConnection final : public Connection {
  public:
    SignedInConnection(std::shared_ptr<HandlePool> pool, std::string user, Role role)
        : s_(std::make_shared<HandleLease>()) {
        s_->pool = std::move(pool);
        s_->user = std::move(user);
        s_->role = role;
    }
    ~SignedInConnection() override { close(); }

    bool isConnected() const override { return !s_->closed; }

    void close() override {
        if (s_->closed) return;
        s_->closed = true;
        const std::vector<PooledCursor*> cursors = s_->attached;
        for (PooledCursor* c : cursors) c->abandon();
        if (s_->lease && s_->inTransaction) {
            try {
                s_->lease->real->rollback();
            } catch (...) {
                // The handle is then not at rest, and its pool closes it.
            }
        }
        s_->inTransaction = false;
        s_->giveBack();
    }

    std::unique_ptr<PreparedStatement> prepare(const std::string& sql) override {
        Leased leased{*s_};
        PreparedStatement& prepared = s_->acquire().statement(sql);
        s_->permit(prepared);  // as DB2 refuses a statement without the privilege at prepare
        return std::make_unique<PooledStatement>(s_, sql, s_->pool->shape(sql, prepared));
    }

    void beginTransaction() override {
        Leased leased{*s_};
        PooledHandle& h = s_->acquire();
        s_->settle();
        h.real->beginTransaction();
        s_->inTransaction = true;
    }
    void commit() override {
        if (s_->closed) connectionClosed();
        Leased leased{*s_};
        s_->settle();
        if (!s_->inTransaction) return;
        s_->lease->real->commit();
        s_->inTransaction = false;
    }
    void rollback() override {
        if (s_->closed) connectionClosed();
        Leased leased{*s_};
        s_->settle();
        if (!s_->inTransaction) return;
        s_->inTransaction = false;
        s_->lease->real->rollback();
    }
    void savepoint(const std::string& name) override {
        transactionStep([&](Connection& c) { c.savepoint(name); });
    }
    void rollbackToSavepoint(const std::string& name) override {
        transactionStep([&](Connection& c) { c.rollbackToSavepoint(name); });
    }
    void releaseSavepoint(const std::string& name) override {
        transactionStep([&](Connection& c) { c.releaseSavepoint(name); });
    }

    void cancel() override {
        std::lock_guard lock(s_->mutex);
        if (s_->lease) s_->lease->real->cancel();
    }

  private:
    template <class Step>
    void transactionStep(Step step) {
        Leased leased{*s_};
        PooledHandle& h = s_->acquire();
        s_->settle();
        step(*h.real);
    }

    std::shared_ptr<HandleLease> s_;
};

}  // namespace

std::shared_ptr<HandlePool> makeHandlePool(std::function<std::unique_ptr<Connection>()> open) {
    return std::make_shared<HandlePool>(std::move(open));
}

std::unique_ptr<Connection> makeSignedInConnection(std::shared_ptr<HandlePool> pool,
                                                   std::string user, Role role) {
    return std::make_unique<SignedInConnection>(std::move(pool), std::move(user), role);
}

int openSignedInHandles() {
    return openHandles.load();
}

}  // namespace kavix::db::embedded
