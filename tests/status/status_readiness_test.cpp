// /readyz as a balancer uses it: 503 with the reason while the PostgreSQL server of a database
// in ReadyDatabases is down, 200 again once it is back; /healthz stays 200 throughout. And 503
// while a new client would be refused for another reason.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "client/client_connection.h"
#include "common/clock.h"
#include "tests/status/status_support.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/pg_site.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;
using namespace kavix::test;

TEST(StatusReadiness, ReadyFollowsThePostgresqlServerOfAReadyDatabase) {
    PrivateCluster cluster;
    const PgServer& pg = cluster.server();
    const SystemClock clock;
    ASSERT_EQ(runPgAdmin(pg, {"create", "SITE"}, clock).code, 0);
    const auto added = runPgAdmin(pg, {"account", "add", "SITE", "SITESVC", "--role", "service"},
                                  clock, {}, std::string(kDemoPassword) + "\n");
    ASSERT_EQ(added.code, 0) << added.err;

    const fs::path folder =
        fs::temp_directory_path() / ("kavix-status-ready-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path settings = writeSettings(
        folder, "StatusListen = \"127.0.0.1:0\"\nReadyDatabases = [\"SITE\"]\n",
        "DataDirectory = \".\"\nOdbcConnectionTemplate = \"" + pg.odbcTemplate() + "\"\n", "SITE",
        "SITESVC", "[ConnectionDefaults]\nDriver = \"odbc\"\n");
    RunningServer server = startKavixd(
        settings, {"ODBCSYSINI=" + pg.dir.string(), "ODBCINI=" + (pg.dir / "odbc.ini").string()});
    ASSERT_NE(server.statusPort, 0) << server.process->output();

    const auto ready = [&] { return httpGet("127.0.0.1", server.statusPort, "/readyz"); };
    HttpAnswer seen;
    EXPECT_TRUE(eventually([&] { return (seen = ready()).status == 200; })) << seen.body;
    EXPECT_EQ(seen.body, "ready\n");

    cluster.halt();
    EXPECT_TRUE(eventually([&] { return (seen = ready()).status == 503; })) << seen.body;
    EXPECT_NE(seen.body.find("database SITE: "), std::string::npos) << seen.body;
    EXPECT_EQ(httpGet("127.0.0.1", server.statusPort, "/healthz").status, 200);
    EXPECT_NE(httpGet("127.0.0.1", server.statusPort, "/metrics").body.find("\nkavix_ready 0\n"),
              std::string::npos);

    cluster.resume();
    EXPECT_TRUE(eventually([&] { return (seen = ready()).status == 200; })) << seen.body;

    EXPECT_EQ(server.process->stop(SIGTERM), 0);
    for (const std::string& secret : {std::string(kDemoPassword), pg.password}) {
        EXPECT_EQ(server.process->output().find(secret), std::string::npos);
        EXPECT_EQ(seen.body.find(secret), std::string::npos);
    }
    fs::remove_all(folder);
}

// Ready means a new client would be served: not while MaxConnections are open, nor while the
// authentication log's disk is full (every sign-in would fail), and again once it has room.
TEST(StatusReadiness, NotReadyWhileANewClientWouldBeRefused) {
    const fs::path folder =
        fs::temp_directory_path() / ("kavix-status-refused-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // A small disk of its own for the settings, the data folder and the authentication log.
    ASSERT_EQ(runCommand("mount -t tmpfs -o size=2m tmpfs " + shellQuoted(folder.string())).code,
              0);
    struct Unmount {
        fs::path folder;
        ~Unmount() {
            runCommand("umount " + shellQuoted(folder.string()));
            fs::remove_all(folder);
        }
    } unmount{folder};
    fs::create_directories(folder / "data");
    const fs::path settings =
        writeSettings(folder, "StatusListen = \"127.0.0.1:0\"\nMaxConnections = 2\n",
                      "DataDirectory = \"data\"\nOdbcConnectionTemplate = \"DSN={database}\"\n",
                      "DEMO", "demosvc");
    RunningServer server = startKavixd(settings);
    ASSERT_NE(server.statusPort, 0) << server.process->output();
    HttpAnswer seen;
    const auto ready = [&](int status) {
        return eventually(
            [&] {
                return (seen = httpGet("127.0.0.1", server.statusPort, "/readyz")).status == status;
            },
            30);
    };
    const auto open = [&] {
        auto c = std::make_unique<client::ClientConnection>();
        client::ConnectionOptions o;
        o.port = static_cast<std::uint16_t>(server.clientPort);
        o.user = kTransportUser;
        o.password = kTransportPassword;
        o.cipherKey = kCipherKey;
        c->open(o);
        return c;
    };
    EXPECT_TRUE(ready(200)) << seen.body;

    // The limit reached, and left.
    auto first = open();
    auto second = open();
    EXPECT_TRUE(ready(503)) << seen.body;
    EXPECT_EQ(seen.body, "not ready:\nthe client listener serves its maximum of 2 connections\n");
    second.reset();
    EXPECT_TRUE(ready(200)) << seen.body;
    first.reset();

    // The disk full: not ready before any client tries, a client is indeed refused, and ready
    // again once there is room.
    {
        std::ofstream fill(folder / "fill", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (fill.write(block.data(), block.size()) && fill.flush()) {
        }
    }
    EXPECT_TRUE(ready(503)) << seen.body;
    EXPECT_EQ(seen.body,
              "not ready:\nthe authentication log cannot be written, so every sign-in fails\n");
    // The log's last block may still take a few attempts; then every one fails.
    bool refused = false;
    for (int i = 0; i < 200 && !refused; ++i) {
        try {
            open();
        } catch (const std::exception&) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(ready(503)) << seen.body;
    fs::remove(folder / "fill");
    EXPECT_TRUE(ready(200)) << seen.body;
    EXPECT_NO_THROW(open());
    EXPECT_EQ(server.process->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kavix
