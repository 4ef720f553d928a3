#include "catalogue/sql_connection.h"

#include <algorithm>

#include "catalogue/sql_statement.h"
#include "common/errors.h"

namespace kavix::catalogue {

SqlConnection::SqlConnection(std::string name, db::Driver& driver, ConnectionDefaults defaults,
                             ConnectGate* gate)
    : name_(std::move(name)), driver_(driver), defaults_(std::move(defaults)), gate_(gate) {}

SqlConnection::~SqlConnection() {
    close();
    for (SqlStatement* s : statements_) s->connectionGone();
}

void SqlConnection::connect() {
    if (isConnected()) return;
    // Say so plainly, rather than let the engine look for a database of the placeholder's name.
    if (database_ == kPlaceholderDatabase) {
        throw EDatabaseError("The session has not signed in: " + name_ + " has no database yet",
                             "08003");
    }
    if (gate_) gate_->admit(*this);
    takeSession();
    db::ConnectParams params{database_, userName_, password_, defaults_};
    std::unique_ptr<db::Connection> session;
    try {
        session = driver_.connect(params);
        if (!session || !session->isConnected()) {
            throw EDatabaseError("Connection " + name_ + " could not be opened");
        }
    } catch (...) {
        if (gate_) gate_->connected(*this, false);
        throw;
    }
    if (gate_) gate_->connected(*this, true);
    std::lock_guard lock(sessionMutex_);
    session_ = std::move(session);
}

std::unique_ptr<db::Connection> SqlConnection::takeSession() {
    std::lock_guard lock(sessionMutex_);
    return std::move(session_);
}

void SqlConnection::cancel() noexcept {
    std::lock_guard lock(sessionMutex_);
    if (!session_) return;
    try {
        session_->cancel();
    } catch (...) {
        // Nothing to interrupt, or the engine cannot: the statement ends by itself.
    }
}

void SqlConnection::close() {
    // Prepared statements must go before the session that made them.
    for (SqlStatement* s : statements_) s->releaseSession();
    if (auto session = takeSession()) session->close();
}

bool SqlConnection::isConnected() const {
    return session_ && session_->isConnected();
}

db::Connection& SqlConnection::session() {
    if (!isConnected()) {
        // A session that dropped by itself is cleared before reconnecting.
        if (session_) close();
        connect();
    }
    return *session_;
}

void SqlConnection::attach(SqlStatement& statement) {
    statements_.push_back(&statement);
}

void SqlConnection::detach(SqlStatement& statement) {
    statements_.erase(std::remove(statements_.begin(), statements_.end(), &statement),
                      statements_.end());
}

}  // namespace kavix::catalogue
