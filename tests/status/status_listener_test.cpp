// kavixd's status listener as its users meet it: Prometheus scraping /metrics, an operator's
// browser (headless Chromium) on the status page, and no secret anywhere in what it serves.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "apps/admin/admin_commands.h"
#include "client/proxy.h"
#include "common/clock.h"
#include "common/value.h"
#include "tests/status/status_support.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;
using namespace kavix::test;

// The order matters: setup opens clients_[i] for kUsers[i], the later call loop pairs them by the
// same index, and the page is expected to list the sessions in this order. The length is also
// fixed in the tests, as the "3" in the expected metrics and "Sessions (3)".
constexpr const char* kUsers[] = {"GROWER", "PLANNER", "SCOUT"};

// One daemon and three open sessions serve the whole suite, so tests see what earlier ones did.
// The Prometheus test compares exact request totals and has to run before the Chromium test, which
// makes many more method calls; gtest's default order, that of definition, gives this.
class StatusListener : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps concurrent runs apart; remove_all clears what an earlier process
        // with the same id may have left.
        folder_ = fs::temp_directory_path() / ("kavix-status-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "data");
        const SystemClock clock;
        admin::loadDemoSite(folder_ / "data", "DEMO", kDemoPassword, clock);
        // Port 0 lets the kernel pick a free port, so the tests take the real one from
        // server_->statusPort.
        const fs::path settings =
            writeSettings(folder_, "StatusListen = \"127.0.0.1:0\"\nReadyDatabases = [\"DEMO\"]\n",
                          "DataDirectory = \"" + (folder_ / "data").string() +
                              "\"\nOdbcConnectionTemplate = \"DSN={database}\"\n",
                          "DEMO", "demosvc");
        server_ = new RunningServer(startKavixd(settings));
        // A fatal assertion returns from this function only, leaving clients_ empty while server_
        // is already set, which is why teardown still stops the server.
        ASSERT_NE(server_->statusPort, 0) << server_->process->output();
        // Three sessions, each signed in, one method call of its own and one provider read.
        const Date today = clock.now().date;
        for (const char* user : kUsers) {
            auto c = signIn(server_->clientPort, "DEMO", user);
            // The proxy holds a raw pointer to the connection. Moving c into clients_ below moves
            // only the unique_ptr, not the object, and the proxy ends with the iteration.
            client::TServerMethods1Client proxy(c.get());
            ASSERT_EQ(proxy.KAVIX_MainMenuStats(user, Timestamp{today, {}}), "Passed.");
            protocol::ReadProvider read;
            read.provider = "DSP_0005_MainMenuStats";
            c->readProvider(read);
            // Keeping the connection here keeps its session open; dropped at the end of the
            // iteration, it would be gone before any test could look for it.
            clients_.push_back(std::move(c));
        }
    }
    // The order counts: clients disconnect while the server still runs, the server must then exit
    // with 0 on SIGTERM, and its data folder goes last. The null check covers a setup that failed
    // before the server was created.
    static void TearDownTestSuite() {
        clients_.clear();
        if (server_) {
            EXPECT_EQ(server_->process->stop(SIGTERM), 0);
            delete server_;
            server_ = nullptr;
        }
        fs::remove_all(folder_);
    }

    static HttpAnswer get(const std::string& path) {
        return httpGet("127.0.0.1", server_->statusPort, path);
    }
    static std::string statusUrl() {
        return "http://127.0.0.1:" + std::to_string(server_->statusPort) + "/";
    }
    // Headless Chromium with a profile of its own; stdout only.
    static CommandResult chromium(const std::string& arguments) {
        // The arguments go into a shell command as they are, so callers pass URLs and paths
        // through shellQuoted. The profile lies under folder_ and is removed with it.
        return runCommand(
            "chromium --headless --no-sandbox --disable-gpu --no-first-run "
            "--user-data-dir=" +
                shellQuoted((folder_ / "chromium").string()) + " " + arguments,
            false);
    }

    // Static because gtest builds a new fixture object for each test, while these must outlive
    // them all.
    static fs::path folder_;
    static RunningServer* server_;
    static std::vector<std::unique_ptr<client::ClientConnection>> clients_;
};

fs::path StatusListener::folder_;
RunningServer* StatusListener::server_ = nullptr;
std::vector<std::unique_ptr<client::ClientConnection>> StatusListener::clients_;

// The value of an instant query's single result, "" when there is none.
std::string promValue(int port, const std::string& query) {
    std::string encoded;
    // Percent-encodes everything but letters, digits and underscore, so {kind="ok"} becomes
    // %7Bkind%3D%22ok%22%7D. The unsigned type matters: isalnum is undefined for negative values.
    for (unsigned char c : query) {
        if (std::isalnum(c) || c == '_') {
            encoded += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating null.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            encoded += buf;
        }
    }
    const HttpAnswer a = httpGet("127.0.0.1", port, "/api/v1/query?query=" + encoded);
    std::smatch m;
    // A result carries a pair of timestamp and quoted value: from "value":[1700000000.5,"3"] the
    // capture is 3. An empty result has no such pair and gives "", as does a failed request, so
    // callers can simply poll again.
    if (a.status != 200 ||
        !std::regex_search(a.body, m, std::regex("\"value\":\\[[0-9.]+,\"([^\"]+)\"\\]"))) {
        return "";
    }
    return m[1];
}

TEST_F(StatusListener, PrometheusScrapesTheSessionsAndRequestsThatClientsCaused) {
    const HttpAnswer metrics = get("/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.contentType.rfind("text/plain; version=0.0.4", 0), 0u) << metrics.contentType;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before promtool reads it.
    std::ofstream(folder_ / "metrics.txt") << metrics.body;
    const CommandResult check =
        runCommand("promtool check metrics < " + shellQuoted((folder_ / "metrics.txt").string()));
    EXPECT_EQ(check.code, 0) << check.output;

    const int promPort = freeLoopbackPort();
    // A one-second interval lets the polling below see a scrape soon; Prometheus's default is a
    // minute.
    std::ofstream(folder_ / "prometheus.yml")
        << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
        << "scrape_configs:\n  - job_name: kavixd\n    static_configs:\n"
        << "      - targets: ['127.0.0.1:" << server_->statusPort << "']\n";
    kavix::testing::DaemonProcess prometheus(
        "/usr/bin/prometheus", folder_ / "unused.toml",
        {"--config.file=" + (folder_ / "prometheus.yml").string(),
         "--storage.tsdb.path=" + (folder_ / "tsdb").string(),
         "--web.listen-address=127.0.0.1:" + std::to_string(promPort)});
    ASSERT_FALSE(
        prometheus.waitForLine(std::regex("Server is ready to receive web requests")).empty())
        << prometheus.output();

    // What the three clients did, as Prometheus stored it from its scrapes.
    const std::pair<std::string, std::string> expected[] = {
        {"kavix_sessions_signed_in", "3"},
        {"kavix_connections_open", "3"},
        {"sum(kavix_requests_total{kind=\"method_call\",outcome=\"ok\"})", "9"},
        {"sum(kavix_requests_total{kind=\"provider_read\",outcome=\"ok\"})", "3"},
        {"kavix_sign_ins_total{stage=\"transport\",outcome=\"accepted\"}", "3"},
        {"kavix_sign_ins_total{stage=\"database\",outcome=\"accepted\"}", "3"},
        {"kavix_request_duration_seconds_count{kind=\"provider_read\"}", "3"},
        {"kavix_database_connections_open{engine=\"embedded\"}", "6"},
        {"kavix_ready", "1"},
        {"up{job=\"kavixd\"}", "1"},
    };
    // Each query is polled, since being ready does not mean a scrape has been stored yet. Values
    // are compared as strings, and seen keeps the last one for the failure message. The 9 method
    // calls are three per client, of which setup makes only one explicitly.
    for (const auto& [query, value] : expected) {
        SCOPED_TRACE(query);
        std::string seen;
        EXPECT_TRUE(eventually([&] { return (seen = promValue(promPort, query)) == value; }))
            << "last seen: \"" << seen << "\"";
    }
    // No polling needed here: the loop has already waited for scraped values. A missing value
    // would be "", which atof turns into 0, failing the check.
    const std::string resident = promValue(promPort, "process_resident_memory_bytes");
    EXPECT_GT(std::atof(resident.c_str()), 1e6) << resident;
    EXPECT_EQ(prometheus.stop(SIGTERM), 0) << prometheus.output();
}

TEST_F(StatusListener, ChromiumShowsTheThreeSessionsWithTheirUsersAndDatabase) {
    const CommandResult dom = chromium("--dump-dom " + shellQuoted(statusUrl() + "?refresh=0"));
    ASSERT_EQ(dom.code, 0) << dom.output;
    std::vector<std::string> users;
    // The captures are transport user, database and database user. In this regex grammar a dot
    // does not match a line break, so a row's cells up to dbuser must stand on one line.
    const std::regex session(
        "<tr class=\"session\">.*?<td class=\"tuser\">([^<]*)</td><td class=\"database\">"
        "([^<]*)</td><td class=\"dbuser\">([^<]*)</td>");
    for (auto it = std::sregex_iterator(dom.output.begin(), dom.output.end(), session);
         it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1], kTransportUser);
        EXPECT_EQ((*it)[2], "DEMO");
        users.push_back((*it)[3]);
    }
    // Comparing whole vectors catches a missing, extra or reordered session; the loop alone would
    // pass with no match at all.
    EXPECT_EQ(users, std::vector<std::string>(std::begin(kUsers), std::end(kUsers))) << dom.output;
    EXPECT_NE(dom.output.find("Sessions (3)"), std::string::npos);
    EXPECT_NE(dom.output.find("<svg class=\"chart\""), std::string::npos);

    // The same list as JSON.
    const HttpAnswer json = get("/sessions.json");
    ASSERT_EQ(json.status, 200);
    for (const char* user : kUsers) {
        EXPECT_NE(json.body.find(std::string("\"databaseUser\":\"") + user + "\""),
                  std::string::npos)
            << json.body;
    }

    // The page as an operator sees it, for docs/operations.md, after some work of the clients
    // to chart: bursts of calls for a few of the page's sampling intervals.
    const Date today = SystemClock().now().date;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(16);
    for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            client::TServerMethods1Client proxy(clients_[i].get());
            // The load moves in steps so that the chart has a shape: rounds 0 to 7 make one call
            // per client, 8 to 15 two, 16 to 23 three, and round 24 starts again at one.
            for (int n = 0; n < 1 + (round / 8) % 3; ++n) {
                EXPECT_EQ(proxy.KAVIX_MainMenuStats(kUsers[i], Timestamp{today, {}}), "Passed.");
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Removed first, so that the check below cannot pass on a picture left by an earlier run.
    fs::remove(STATUS_SCREENSHOT_PATH);
    const CommandResult shot = chromium("--hide-scrollbars --window-size=1400,1420 --screenshot=" +
                                        shellQuoted(STATUS_SCREENSHOT_PATH) + " " +
                                        shellQuoted(statusUrl() + "?refresh=0"));
    EXPECT_EQ(shot.code, 0) << shot.output;
    std::ifstream png(STATUS_SCREENSHOT_PATH, std::ios::binary);
    char magic[8] = {};
    png.read(magic, 8);
    // A PNG file starts with a non-ASCII byte followed by these three letters. The buffer starts
    // zeroed, so a missing or empty file fails the comparison.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

TEST_F(StatusListener, NoSecretInAnyPageMetricOrLog) {
    std::string served;
    for (const char* path : {"/", "/metrics", "/sessions.json", "/healthz", "/readyz"}) {
        const HttpAnswer a = get(path);
        EXPECT_EQ(a.status, 200) << path << ": " << a.body;
        served += a.body;
    }
    EXPECT_NE(served.find("GROWER"), std::string::npos);  // what was served is what it should be
    // The DOM after loading is searched as well as the raw answers, and then the server's output
    // since it started, sign-ins included.
    served += chromium("--dump-dom " + shellQuoted(statusUrl() + "?refresh=0")).output;
    served += server_->process->output();
    for (const char* secret : {kTransportPassword, kCipherKey, kDemoPassword}) {
        EXPECT_EQ(served.find(secret), std::string::npos) << secret;
    }
}

// A second kavixd on a status port that the first holds: the port is not shared, the error is
// logged, and the second serves its clients without a status page (and says none is there).
TEST_F(StatusListener, ASecondServerDoesNotShareATakenStatusPort) {
    const fs::path folder = folder_ / "second";
    fs::create_directories(folder / "data");
    const fs::path settings = writeSettings(
        folder, "StatusListen = \"127.0.0.1:" + std::to_string(server_->statusPort) + "\"\n",
        "DataDirectory = \"data\"\nOdbcConnectionTemplate = \"DSN={database}\"\n", "DEMO",
        "demosvc");
    kavix::testing::DaemonProcess second(KAVIXD_PATH, settings, {"0"});
    // The match is case-sensitive: it finds the refusal, which has "status page", but not the
    // success line, which begins "Status page on".
    const std::string refused = second.waitForLine(std::regex("status page"));
    EXPECT_NE(refused.find("Cannot listen for the status page on 127.0.0.1:" +
                           std::to_string(server_->statusPort) +
                           ": Address already in use; serving without it"),
              std::string::npos)
        << second.output();
    EXPECT_EQ(second.stop(SIGTERM), 0);
    // Checked after the stop, when the second server can no longer log such a line.
    EXPECT_EQ(second.output().find("Status page on"), std::string::npos) << second.output();
    // Every answer still comes from the first (its sessions are there).
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(get("/sessions.json").body.find("GROWER"), std::string::npos);
}

// Paths other than the five answer 404.
TEST_F(StatusListener, OnlyTheFivePathsAreServed) {
    EXPECT_EQ(get("/nothing").status, 404);
    EXPECT_EQ(get("/healthz").body, "ok\n");
    EXPECT_EQ(get("/readyz").body, "ready\n");
}

}  // namespace
}  // namespace kavix
