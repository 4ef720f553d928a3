// Sessions through a real kavixd that is killed and started again on the same port: a read
// survives, a write whose fate the client cannot know is not sent twice, and with reconnection
// off a request fails as it always did.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apps/admin/admin_commands.h"
#include "client/client_connection.h"
#include "client/remote_error.h"
#include "common/clock.h"
#include "database/embedded/embedded_database.h"
#include "tests/support/daemon_process.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;

// This user and password open the connection itself. The demo password further down belongs to the
// site's user "grower", who signs in through a server method afterwards.
constexpr const char* kUser = "AbcdefghijKLMNOPqrst";
constexpr const char* kPassword = "AbcdefghijKLMNOPqrstuvwx";
constexpr const char* kKey = "Key0123456789abc";
constexpr const char* kDemoPassword = "Tomato-Vine-2019";

class ReconnectKavixd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process number keeps test runs at the same time apart; a folder left by an earlier
        // process with the same number is removed first.
        folder_ = fs::temp_directory_path() / ("kavix-reconnect-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "data");
        // The site is loaded once for the suite, so rows written by one test are still there for
        // the next.
        ASSERT_NO_THROW(admin::loadDemoSite(folder_ / "data", "DEMO", kDemoPassword, clock_));
        testing::writeDemoSiteSettings(folder_ / "server.toml", folder_,
                                       {kUser, kPassword, kKey, kDemoPassword});
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    // Starts kavixd on `port` (0: any) and answers the port it serves.
    std::uint16_t start(std::uint16_t port = 0) {
        daemon_ = std::make_unique<testing::DaemonProcess>(KAVIXD_PATH, folder_ / "server.toml",
                                                           std::vector{std::to_string(port)});
        // The line names the port in use, which is the only way to learn it when 0 was asked for.
        // The number is what follows the last space: "... port 4711" gives 4711.
        const std::string started =
            daemon_->waitForLine(std::regex("Server started on 127\\.0\\.0\\.1 port \\d+"));
        EXPECT_FALSE(started.empty()) << daemon_->output();
        return static_cast<std::uint16_t>(std::stoi(started.substr(started.rfind(' ') + 1)));
    }
    void restart(std::uint16_t port) {
        // SIGKILL leaves the server no chance to say goodbye, so the client learns of the end only
        // from its broken connection. The new process takes the same port because the client's
        // options still name it.
        daemon_->stop(SIGKILL);
        start(port);
    }

    client::ConnectionOptions options(std::uint16_t port) {
        client::ConnectionOptions o;
        o.port = port;
        o.user = kUser;
        o.password = kPassword;
        o.cipherKey = kKey;
        o.requestTimeout = std::chrono::seconds(30);  // a bound, not a speed check
        o.reconnect.firstWait = std::chrono::milliseconds(50);
        // The callback holds a pointer to the fixture, so a connection using it must not outlive
        // the test; here each one is a local of the test body. The lock is shared with logged().
        o.reconnect.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        };
        return o;
    }

    // Two sign-ins in this order: first the server for the site, then the user. Both belong to the
    // session and are gone when kavixd is killed, unless the client makes them again.
    static void signIn(client::ClientConnection& c) {
        ASSERT_EQ(c.callMethod("TServerMethods1.KAVIX_AuthenticationServer",
                               {Value("DEMO"), Value("Local Server")}),
                  "Passed;demosvc");
        ASSERT_EQ(c.callMethod("TServerMethods1.KAVIX_AuthenticationTest",
                               {Value("DEMO"), Value("grower"), Value(kDemoPassword),
                                Value("Local Server")}),
                  "Passed.");
    }

    // Runs on the user connection: it only succeeds in a session signed in as the user.
    static std::string logAccess(client::ClientConnection& c) {
        return c.callMethod(
            "TServerMethods1.KAVIX_LogAccess",
            {Value("GROWER"), Value(2001), Value("reconnect test"), Value("1"), Value(1)});
    }

    // Opens the site's files directly instead of asking kavixd, so the count does not depend on
    // the connection under test. Tests compare it with an earlier count, since the table is not
    // empty between them.
    static std::int64_t accessLogRows() {
        auto db = db::embedded::openNativeDatabase(folder_ / "data", "DEMO", clock_);
        auto cursor = db->prepare("select count(*) from SITEBASE.MODLOG")->open({});
        Row row;
        EXPECT_TRUE(cursor->next(row));
        return row.at(0).toInt64();
    }

    // The read brings its own parameter and needs no server method called before it, so it can
    // simply be sent again in a new session.
    static protocol::RowSet menu(client::ClientConnection& c) {
        protocol::ReadProvider r;
        r.provider = "DSP_0003_GetMenu";
        r.params = std::vector<protocol::Param>{
            {"USERNAME", ValueType::String, 0, protocol::ParamDirection::Input, Value("GROWER")}};
        return c.readProvider(r);
    }

    bool logged(const std::string& part) {
        std::lock_guard lock(logMutex_);
        for (const auto& line : log_) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    static inline fs::path folder_;
    static inline SystemClock clock_;
    // One process for each test, while the folder and clock above are shared by the suite.
    std::unique_ptr<testing::DaemonProcess> daemon_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(ReconnectKavixd, AReadSurvivesARestartAndTheSessionIsSignedInAgain) {
    const std::uint16_t port = start();
    client::ClientConnection c;
    c.open(options(port));
    signIn(c);
    const protocol::RowSet before = menu(c);
    ASSERT_FALSE(before.rows.empty());

    restart(port);
    // The connection is already dead here, and the client finds out during this call. Repeating a
    // read changes nothing on the server, so the caller gets the same rows and no error.
    EXPECT_EQ(menu(c), before);
    EXPECT_TRUE(logged("Reconnecting to 127.0.0.1 port " + std::to_string(port)));
    EXPECT_TRUE(logged("the session's sign-ins are made again"));
    // The user's sign-in was made again: a write on the user connection goes through, once.
    const std::int64_t rows = accessLogRows();
    EXPECT_EQ(logAccess(c), "Passed.");
    // Exactly one more row: the write was neither lost nor repeated.
    EXPECT_EQ(accessLogRows(), rows + 1);
    // Signing in again needs the password, but no line of the log may show it.
    for (const auto& line : log_) EXPECT_EQ(line.find(kDemoPassword), std::string::npos) << line;
}

TEST_F(ReconnectKavixd, AWriteCutOffByTheServersEndIsNotSentTwice) {
    const std::uint16_t port = start();
    client::ClientConnection c;
    c.open(options(port));
    signIn(c);
    const std::int64_t rows = accessLogRows();

    // The server holds still, the write goes out, then the server dies without an answer.
    ::kill(daemon_->pid(), SIGSTOP);
    // The kill needs its own thread because logAccess blocks the test while it waits for an
    // answer. The stopped process reads nothing, but the system still takes the bytes for it, and
    // the 300 milliseconds leave time for the write to go out. SIGKILL also ends a stopped
    // process.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        daemon_->stop(SIGKILL);
    });
    try {
        logAccess(c);
        ADD_FAILURE() << "answered";
    } catch (const client::EUnknownOutcome& e) {
        EXPECT_EQ(errorKind(e), "EUnknownOutcome");
        EXPECT_NE(std::string(e.what()).find("may or may not have been applied"), std::string::npos)
            << e.what();
    }
    // Joined before start, which replaces the daemon_ that the thread is using.
    killer.join();
    start(port);
    // The stopped server never ran the write, so any new row could only come from a second
    // sending.
    EXPECT_EQ(accessLogRows(), rows) << "sent again";
    // The caller, who checked, sends it again: the next request reconnects.
    EXPECT_EQ(logAccess(c), "Passed.");
    EXPECT_EQ(accessLogRows(), rows + 1);
}

TEST_F(ReconnectKavixd, WithReconnectionOffARestartFailsTheRequest) {
    const std::uint16_t port = start();
    auto o = options(port);
    o.reconnect.enabled = false;
    client::ClientConnection c;
    c.open(o);
    signIn(c);
    // The new server is already listening when the read is made, so the failure comes from the
    // setting and not from a missing server.
    restart(port);
    EXPECT_THROW(menu(c), EOSError);
    EXPECT_FALSE(c.connected());
    // Not even an attempt was made.
    EXPECT_FALSE(logged("Reconnecting"));
}

}  // namespace
}  // namespace kavix
