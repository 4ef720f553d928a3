#pragma once
// PostgreSQL clusters for tests: the one of the CTest fixture "postgresql" (shared by every test
// that runs at the same time, so each test works in databases and roles of its own) and private
// ones for tests that stop or restart their server.
#include <filesystem>
#include <string>

namespace kavix::test {

struct PgServer {
    std::filesystem::path dir;  // the cluster's folder (see tests/support/pg-cluster)
    int port = 0;
    std::string user;      // the superuser
    std::string password;  // the superuser's password
    // An OdbcConnectionTemplate for this server: psqlODBC on 127.0.0.1, `{database}` left in.
    std::string odbcTemplate() const;
};

// The fixture's cluster, found through KAVIX_PG_CLUSTER. Also points unixODBC at the cluster's
// driver list (ODBCSYSINI), so call it before the first ODBC use. Throws when the variable is
// missing (the test was run outside its fixture: run it through ctest).
const PgServer& fixtureServer();

// A cluster of the caller's own on a free loopback port, stopped and removed by the destructor.
class PrivateCluster {
  public:
    PrivateCluster();
    ~PrivateCluster();
    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;

    const PgServer& server() const { return server_; }
    // Stops the server, ending every session, and starts it again.
    void restart();
    // Stops the server (the cluster stays), and starts it again.
    void halt();
    void resume();

  private:
    std::filesystem::path parent_;
    PgServer server_;
};

// Reads a server description from a cluster folder; points unixODBC at its driver list.
PgServer readServer(const std::filesystem::path& dir);

}  // namespace kavix::test
