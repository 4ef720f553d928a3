// The console's server has the status listener too: it serves from the window's start, and says
// ready once the server started from the window listens and its database can be signed in to.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "methods_server.h"
#include "tests/status/status_support.h"
#include "tests/support/daemon_process.h"

namespace kavix::testing {
namespace {

namespace fs = std::filesystem;

// Follows one launch from outside: the console's output gives the status port, then HTTP requests
// to that port check readiness, health and metrics, and SIGTERM must end it with exit code 0.
TEST(KavixServerStatus, TheConsoleServesMetricsAndReadiness) {
    // The process id keeps simultaneous runs apart; the removal below clears what an earlier
    // process with the same id may have left.
    const fs::path folder =
        fs::temp_directory_path() / ("console-status-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const Settings demo = methodsSettings(folder);
    const fs::path settings = folder / "kavix-server.toml";
    {
        std::ofstream out(settings);
        // StatusListen asks for port 0, so the real port is known only from the console's output.
        // ReadyDatabases names DEMOA, the database the service account below is for.
        out << "TransportUser = \"" << demo.transportUser << "\"\n"
            << "TransportPassword = \"" << demo.transportPassword << "\"\n"
            << "TransportCipherKey = \"" << demo.transportCipherKey << "\"\n"
            << "AuthenticationLogFolder = \"" << folder.string() << "\"\n"
            << "StatusListen = \"127.0.0.1:0\"\nReadyDatabases = [\"DEMOA\"]\n"
            << "DataDirectory = \"" << demoDataDirectory().string() << "\"\n"
            << "OdbcConnectionTemplate = \"DSN={database}\"\n"
            << "NotificationSender = \"a@example.org\"\nNotificationTarget = \"b@example.org\"\n"
            << "AddressServiceUrl = \"http://127.0.0.1:9/ip.json\"\nDatabaseAliases = []\n"
            << "[[ServiceAccounts]]\nDatabases = [\"DEMOA\"]\nUser = \"demosvc\"\n"
            << "Password = \"" << kDemoPassword << "\"\n";
    }
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);

    DaemonProcess console(KAVIX_SERVER_PATH, settings,
                          {std::to_string(test::freeLoopbackPort()), "demoa"},
                          {"QT_QPA_PLATFORM=offscreen", "HOME=" + folder.string(),
                           "XDG_RUNTIME_DIR=" + folder.string(),
                           "LSAN_OPTIONS=suppressions=" KAVIX_LSAN_QT_SUPPRESSIONS});
    // The port can't be asked for before this line appears, so the test waits for it first.
    const std::string line = console.waitForLine(std::regex("Status page on http://"));
    // The match keeps iterators into `line`, which therefore has to be a named string that
    // outlives it.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(":(\\d+)/"))) << console.output();
    const int port = std::stoi(m[1]);
    // Declared outside the lambda so that the last answer's body is still there for the failure
    // message.
    test::HttpAnswer seen;
    // The status page is up before the server is ready, so early answers other than 200 are
    // expected and the request is repeated.
    EXPECT_TRUE(test::eventually([&] {
        return (seen = test::httpGet("127.0.0.1", port, "/readyz")).status == 200;
    })) << seen.body
        << console.output();
    EXPECT_EQ(test::httpGet("127.0.0.1", port, "/healthz").status, 200);
    const auto metrics = test::httpGet("127.0.0.1", port, "/metrics").body;
    // The closing brace is left out of the search text, so further labels may follow program.
    EXPECT_NE(metrics.find("kavix_build_info{program=\"kavix-server\""), std::string::npos);
    // The newlines on both sides demand a whole line: "kavix_listening 10" or a comment line
    // naming the metric would not match.
    EXPECT_NE(metrics.find("\nkavix_listening 1\n"), std::string::npos) << metrics;
    EXPECT_EQ(console.stop(SIGTERM), 0) << console.output();
    fs::remove_all(folder);
}

}  // namespace
}  // namespace kavix::testing
