#include "database/embedded/signed_in_connection.h"

#include <atomic>
#include <mutex>

#include "database/embedded/front_end.h"
#include "database/embedded/sqlite_connection.h"

namespace kavix::db::embedded {
namespace {

// SQLite handles open through sign-ins in this process. While there are few, each keeps its page
// cache between statements (a repeated read then finds its pages, about a quarter faster); past
// this many, memory counts more than that and each gives its pages back after every statement.
constexpr int kConnectionsKeepingCache = 64;
std::atomic<int> openHandles{0};

// Shared with the statements and cursors handed out, which may outlive the connection object
// (they then fail as on a closed connection).
struct Handle {
    std::function<std::unique_ptr<Connection>()> open;
    std::mutex mutex;  // guards `real` (the pointer) against cancel() from another thread
    std::unique_ptr<Connection> real;
    bool closed = false;
    bool inTransaction = false;

    Connection& opened() {
        if (closed)
            throw db2Error("SQL1024N", "The connection to the database is closed.", "08003");
        if (!real) {
            auto made = open();
            ++openHandles;
            std::lock_guard lock(mutex);
            real = std::move(made);
        }
        return *real;
    }

    // Closes the handle (once): statements still alive then fail as on a closed connection.
    void closeReal() {
        std::unique_ptr<Connection> gone;
        {
            std::lock_guard lock(mutex);
            gone = std::move(real);
        }
        if (!gone) return;
        --openHandles;
        gone->close();
    }

    // Between statements no page is needed; inside a transaction they are kept, since its
    // statements usually touch the same pages again.
    void statementDone() {
        if (real && !inTransaction && openHandles.load() > kConnectionsKeepingCache)
            releaseConnectionCache(*real);
    }
};

class ReleasingCursor final : public Cursor {
  public:
    ReleasingCursor(std::unique_ptr<Cursor> cursor, std::shared_ptr<Handle> handle)
        : cursor_(std::move(cursor)), handle_(std::move(handle)) {}
    const std::vector<ColumnDesc>& columns() const override { return cursor_->columns(); }
    bool next(Row& row) override {
        if (cursor_->next(row)) return true;
        handle_->statementDone();
        return false;
    }
    void readRest() override { cursor_->readRest(); }

  private:
    std::unique_ptr<Cursor> cursor_;
    std::shared_ptr<Handle> handle_;
};

class ReleasingStatement final : public PreparedStatement {
  public:
    ReleasingStatement(std::unique_ptr<PreparedStatement> statement, std::shared_ptr<Handle> handle)
        : statement_(std::move(statement)), handle_(std::move(handle)) {}
    const std::vector<std::string>& parameterNames() const override {
        return statement_->parameterNames();
    }
    const std::vector<ColumnDesc>& columns() const override { return statement_->columns(); }

    std::unique_ptr<Cursor> open(const std::vector<Value>& params) override {
        Done done{*handle_};
        return std::make_unique<ReleasingCursor>(statement_->open(params), handle_);
    }
    long execute(const std::vector<Value>& params) override {
        Done done{*handle_};
        return statement_->execute(params);
    }

  private:
    // Also after a failure: the pages it read are not needed either.
    struct Done {
        Handle& handle;
        ~Done() { handle.statementDone(); }
    };

    std::unique_ptr<PreparedStatement> statement_;
    std::shared_ptr<Handle> handle_;
};

class SignedInConnection final : public Connection {
  public:
    explicit SignedInConnection(std::function<std::unique_ptr<Connection>()> open)
        : handle_(std::make_shared<Handle>()) {
        handle_->open = std::move(open);
    }
    ~SignedInConnection() override { close(); }

    bool isConnected() const override { return !handle_->closed; }

    void close() override {
        handle_->closed = true;
        handle_->inTransaction = false;
        handle_->closeReal();
    }

    std::unique_ptr<PreparedStatement> prepare(const std::string& sql) override {
        Connection& real = handle_->opened();
        return std::make_unique<ReleasingStatement>(real.prepare(sql), handle_);
    }

    void beginTransaction() override {
        handle_->opened().beginTransaction();
        handle_->inTransaction = true;
    }
    void commit() override {
        if (!handle_->closed && !handle_->real) return;  // nothing ran: no transaction is open
        handle_->opened().commit();
        handle_->inTransaction = false;
        handle_->statementDone();
    }
    void rollback() override {
        if (!handle_->closed && !handle_->real) return;
        handle_->inTransaction = false;
        handle_->opened().rollback();
        handle_->statementDone();
    }
    void savepoint(const std::string& name) override { handle_->opened().savepoint(name); }
    void rollbackToSavepoint(const std::string& name) override {
        handle_->opened().rollbackToSavepoint(name);
    }
    void releaseSavepoint(const std::string& name) override {
        handle_->opened().releaseSavepoint(name);
    }

    void cancel() override {
        std::lock_guard lock(handle_->mutex);
        if (handle_->real) handle_->real->cancel();
    }

  private:
    std::shared_ptr<Handle> handle_;
};

}  // namespace

std::unique_ptr<Connection> makeSignedInConnection(
    std::function<std::unique_ptr<Connection>()> open) {
    return std::make_unique<SignedInConnection>(std::move(open));
}

}  // namespace kavix::db::embedded
