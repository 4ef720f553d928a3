// /readyz as a balancer uses it: 503 with the reason while the PostgreSQL server of a database
// in ReadyDatabases is down, 200 again once it is back; /healthz stays 200 throughout.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

}  // namespace
}  // namespace kavix
