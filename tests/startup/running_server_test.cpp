#include "startup/running_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "methods_server.h"
#include "tests/status/status_support.h"

namespace kavix::startup {
namespace {

namespace fs = std::filesystem;

// The log's lines in order, from whichever thread writes them.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::size_t indexOf(const std::string& start) {
        std::lock_guard lock(mutex);
        const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with(start);
        });
        return static_cast<std::size_t>(it - lines.begin());
    }
};

TEST(RunningServer, StartsTheClientListenerThenTheStatusListenerAndStopsBoth) {
    const fs::path folder =
        fs::temp_directory_path() / ("running-server-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    Settings settings = testing::methodsSettings(folder);
    const int statusPort = test::freeLoopbackPort();
    settings.statusListen = "127.0.0.1:" + std::to_string(statusPort);
    settings.statusHost = "127.0.0.1";
    settings.statusPort = static_cast<std::uint16_t>(statusPort);
    settings.readyDatabases = {"DEMOA"};
    const SystemClock clock;
    Lines log;
    {
        RunningServer server({settings,
                              clock,
                              [&log](service::LogLevel, const std::string& line) {
                                  std::lock_guard lock(log.mutex);
                                  log.lines.push_back(line);
                              },
                              "kavix-test",
                              {"0", "demoa"},
                              [] { return std::string("DEMOA"); }});
        server.container().DSTCPServerTransport1().SetPort(0);
        // Built, not listening.
        EXPECT_FALSE(server.container().DSServer1().Started());
        EXPECT_EQ(test::httpGet("127.0.0.1", statusPort, "/healthz").status, 0);

        server.start();
        EXPECT_TRUE(server.container().DSServer1().Started());
        EXPECT_EQ(test::httpGet("127.0.0.1", statusPort, "/healthz").status, 200);
        // The probe checks DEMOA through the server's own driver and service account.
        test::HttpAnswer ready;
        EXPECT_TRUE(test::eventually([&] {
            return (ready = test::httpGet("127.0.0.1", statusPort, "/readyz")).status == 200;
        })) << ready.body;
        EXPECT_NE(test::httpGet("127.0.0.1", statusPort, "/metrics")
                      .body.find("kavix_build_info{program=\"kavix-test\""),
                  std::string::npos);

        server.stop();
        server.stop();
        EXPECT_FALSE(server.container().DSServer1().Started());
        EXPECT_EQ(test::httpGet("127.0.0.1", statusPort, "/healthz").status, 0);
    }
    const std::size_t files = log.indexOf("Open-file limit ");
    const std::size_t started = log.indexOf("Server started on 127.0.0.1 port ");
    const std::size_t status = log.indexOf("Status page on http://127.0.0.1:");
    EXPECT_LT(files, started);
    EXPECT_LT(started, status);
    EXPECT_LT(status, log.lines.size());
    fs::remove_all(folder);
}

}  // namespace
}  // namespace kavix::startup
