#pragma once
// One database connection of a session module (SQLConnection1, SQLConnection2): the settings for
// the next connect, the open database session, and the catalogue statements that run on it.
// Used by one session thread at a time. Must outlive the statements created on it.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/database_settings.h"
#include "database/database.h"

namespace kavix::catalogue {

class SqlStatement;
class SqlConnection;

// Asked before and told after every connect of a connection, whoever makes it (a sign-in or a
// statement that finds its connection closed), so that its owner can count and refuse connects
// under a user's credentials as it does sign-ins. Called on the connection's thread.
class ConnectGate {
  public:
    virtual ~ConnectGate() = default;
    // Throws to refuse the connect before it is tried; may change the connection's settings.
    virtual void admit(SqlConnection& connection) = 0;
    // Whether the connect that `admit` let through succeeded.
    virtual void connected(const SqlConnection& connection, bool ok) noexcept = 0;
};

class SqlConnection {
  public:
    // Settings of a newly created connection; they name no database, user or password, so a
    // connect before a sign-in fails.
    static constexpr const char* kPlaceholderDatabase = "<no database>";
    static constexpr const char* kPlaceholderUserName = "<no user>";
    static constexpr const char* kPlaceholderPassword = "";

    // `gate`, when given, must outlive the connection.
    SqlConnection(std::string name, db::Driver& driver, ConnectionDefaults defaults,
                  ConnectGate* gate = nullptr);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    const std::string& name() const { return name_; }
    const ConnectionDefaults& defaults() const { return defaults_; }

    // Take effect at the next connect; the open state does not change.
    void setDatabase(std::string database) { database_ = std::move(database); }
    void setUserName(std::string user) { userName_ = std::move(user); }
    void setPassword(std::string password) { password_ = std::move(password); }
    const std::string& database() const { return database_; }
    const std::string& userName() const { return userName_; }

    // Opens the database session with the current settings; nothing when already connected.
    // A failure leaves the connection closed and throws the database layer's error; before a
    // sign-in has set the database, EDatabaseError "The session has not signed in: ..." (08003);
    // the gate's error when it refuses.
    void connect();
    // Ends the database session, closing every statement open on it. Closed: nothing happens.
    void close();
    bool isConnected() const;

    // The open database session, connected first when closed.
    db::Connection& session();
    // The one call allowed from another thread: interrupts the statement running on the
    // session, if any (it then fails with the engine's error).
    void cancel() noexcept;

    // Statements register themselves so that close() can close them.
    void attach(SqlStatement& statement);
    void detach(SqlStatement& statement);

  private:
    std::unique_ptr<db::Connection> takeSession();

    std::string name_;
    db::Driver& driver_;
    ConnectionDefaults defaults_;
    ConnectGate* gate_;  // may be null
    std::string database_ = kPlaceholderDatabase;
    std::string userName_ = kPlaceholderUserName;
    std::string password_ = kPlaceholderPassword;
    std::mutex sessionMutex_;  // guards session_ (the pointer) against cancel()
    std::unique_ptr<db::Connection> session_;
    std::vector<SqlStatement*> statements_;  // not owned
};

}  // namespace kavix::catalogue
