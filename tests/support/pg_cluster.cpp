/*
 * Gives tests a PostgreSQL server, either a shared one or one of their own, with its port and
 * login. A script does the starting and stopping, and readServer turns the one-line files in a
 * cluster's folder into a PgServer. fixtureServer does this once per process for the folder that
 * KAVIX_PG_CLUSTER names; PrivateCluster starts a cluster in a temporary folder and removes it at
 * the end. readServer also changes the process's ODBC environment, so it has to run before the
 * first ODBC connection.
 */
#include "tests/support/pg_cluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavix::test {
namespace {

std::string readLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    // An empty file throws as well, since getline then reads nothing; an empty first line is
    // accepted.
    if (!in || !std::getline(in, line)) throw std::runtime_error("cannot read " + file.string());
    return line;
}

void runScript(const std::string& args) {
    std::string command = std::string("'") + KAVIX_PG_CLUSTER_SCRIPT + "' " + args;
    int rc = std::system(command.c_str());
    // system returns a wait status and not the exit code: exit code 1 usually arrives as 256,
    // hence the macros.
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0)
        throw std::runtime_error("pg-cluster " + args + " failed");
}

// A loopback port that nothing listens on right now.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string quoted(const std::filesystem::path& p) {
    std::string text = "'";
    return text.append(p.string()).append("'");
}

}  // namespace

std::string PgServer::odbcTemplate() const {
    // {database} stays in the text as a placeholder for the database's name.
    return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(port) +
           ";Database={database}";
}

PgServer readServer(const std::filesystem::path& dir) {
    PgServer s;
    s.dir = dir;
    s.port = std::stoi(readLine(dir / "port"));
    s.user = readLine(dir / "user");
    s.password = readLine(dir / "password");
    // unixODBC reads these when it first needs a driver; every cluster's list is the same.
    ::setenv("ODBCSYSINI", dir.c_str(), 1);
    ::setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
    return s;
}

const PgServer& fixtureServer() {
    // Initialised on the first call, once even with several threads. If it throws, the next call
    // tries again.
    static const PgServer server = [] {
        const char* dir = std::getenv("KAVIX_PG_CLUSTER");
        if (!dir || !*dir)
            throw std::runtime_error(
                "KAVIX_PG_CLUSTER is not set: run this test through ctest, which starts the "
                "PostgreSQL cluster");
        return readServer(dir);
    }();
    return server;
}

PrivateCluster::PrivateCluster() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavix-pg-XXXXXX").string();
    // mkdtemp replaces the six X in place, so tmpl then holds the real path. The folder starts as
    // owner-only, and the execute bits added below let others pass through without listing it.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    parent_ = tmpl;
    // The server's own account must reach the cluster folder inside.
    std::filesystem::permissions(parent_, std::filesystem::perms::owner_all |
                                              std::filesystem::perms::group_exec |
                                              std::filesystem::perms::others_exec);
    auto dir = parent_ / "cluster";
    runScript("start " + quoted(dir) + " " + std::to_string(freePort()) + " >/dev/null");
    server_ = readServer(dir);
}

PrivateCluster::~PrivateCluster() {
    // An exception leaving a destructor would end the program, so a failed stop is dropped and the
    // folder is still removed, with errors going into `ec`.
    try {
        runScript("stop " + quoted(parent_ / "cluster"));
    } catch (...) {
    }
    std::error_code ec;
    std::filesystem::remove_all(parent_, ec);
}

void PrivateCluster::restart() {
    // server_ is not read again, so the port and login from the first start remain in use.
    runScript("restart " + quoted(server_.dir));
}

void PrivateCluster::halt() {
    runScript("halt " + quoted(server_.dir));
}

void PrivateCluster::resume() {
    runScript("resume " + quoted(server_.dir));
}

}  // namespace kavix::test
