// kavixd and kavix run under the locales a user may have: the rows, decimals and answers that go
// over the wire and the client's output are those of the C locale, byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "apps/admin/admin_commands.h"
#include "common/clock.h"
#include "common/time_text.h"
#include "tests/support/daemon_process.h"
#include "tests/support/scoped_locale.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "AbcdefghijKLMNOPqrst";
constexpr const char* kPassword = "AbcdefghijKLMNOPqrstuvwx";
constexpr const char* kKey = "Key0123456789abc";
constexpr const char* kDemoPassword = "Tomato-Vine-2019";

// The folder, the demo data and both script inputs are built once per suite and shared. Each
// session then starts its own kavixd on that data, so a command added to the session script must
// leave the rows it reads unchanged, or later sessions would differ from the first.
class KavixdDemo : public ::testing::Test {
  protected:
    // One demo site laid out around today, since kavixd runs on the real clock.
    static void SetUpTestSuite() {
        // The process id keeps concurrent runs apart; the removal clears what an earlier process
        // with the same id may have left.
        folder_ = fs::temp_directory_path() / ("kavixd-locale-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "data");
        const SystemClock clock;
        today_ = clock.now().date;
        ASSERT_NO_THROW(admin::loadDemoSite(folder_ / "data", "DEMO", kDemoPassword, clock));
        std::ofstream settings(folder_ / "kavix-server.toml");
        // In TOML a key belongs to the last table header above it, so the top-level keys have to
        // come before [Smtp] and [[ServiceAccounts]].
        settings << "TransportUser = \"" << kUser << "\"\n"
                 << "TransportPassword = \"" << kPassword << "\"\n"
                 << "TransportCipherKey = \"" << kKey << "\"\n"
                 << "DrainMs = 0\n"  // nothing balances this server: no drain
                 << "StatusListen = \"127.0.0.1:0\"\n"
                 << "AuthenticationLogFolder = \".\"\n"
                 << "DataDirectory = \"" << (folder_ / "data").string() << "\"\n"
                 << "OdbcConnectionTemplate = \"DSN={database}\"\n"
                 << "NotificationSender = \"a@example.org\"\n"
                 << "NotificationTarget = \"b@example.org\"\n"
                 << "AddressServiceUrl = \"http://127.0.0.1:9/json\"\nDatabaseAliases = []\n"
                 << "[Smtp]\nUrl = \"smtp://127.0.0.1:9\"\n"
                 << "[[ServiceAccounts]]\nDatabases = [\"DEMO\"]\nUser = \"demosvc\"\n"
                 << "Password = \"" << kDemoPassword << "\"\n";
        settings.close();
        // The file holds passwords: this replaces whatever mode the umask gave with 0600.
        fs::permissions(folder_ / "kavix-server.toml",
                        fs::perms::owner_read | fs::perms::owner_write);
        std::ofstream script(folder_ / "session.txt");
        const std::string day = Value(today_).toText();
        // kavix reads these commands from its standard input. The last one sends 1.5 as a
        // parameter, so a decimal is also parsed and sent on the way to the server, not just
        // received in rows; a parser following a comma locale would stop at the 1.
        script << "call KAVIX_AuthenticationServer DEMO 'Local Server'\n"
               << "call KAVIX_AuthenticationTest DEMO grower @env:KAVIX_TEST_DB_PASSWORD "
                  "'Local Server'\n"
               << "call KAVIX_MainMenuStats GROWER " << day << "\n"
               << "read DSP_0005_MainMenuStats --format json\n"
               << "read DSP_0007_MainMenuStats2 --format csv\n"
               << "read D0022_WorkHistory EMPLOYEE1=integer:1001 EMPLOYEE2=integer:1001 "
                  "DISPTYPE=integer:1\n"
               << "read D0022_WorkHistory EMPLOYEE1=integer:1001 EMPLOYEE2=integer:1001 "
                  "DISPTYPE=double:1.5 --format json\n";
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    // kavixd and a kavix session against it, both with LC_ALL=`locale`: kavix's output.
    static std::string session(const std::string& locale) {
        const kavix::testing::ScopedEnvironment lcAll("LC_ALL", locale);  // for kavix
        // Port 0 lets the system choose a free port, which is read back from the start line below.
        kavix::testing::DaemonProcess daemon(KAVIXD_PATH, folder_ / "kavix-server.toml", {"0"},
                                             {"LC_ALL=" + locale});
        const std::string started =
            daemon.waitForLine(std::regex("Server started on 127\\.0\\.0\\.1 port \\d+"));
        EXPECT_FALSE(started.empty()) << daemon.output();
        // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
        // value. Without this return the port would be an empty string.
        if (started.empty()) return {};
        // The port is what follows the last space: "... port 40123" gives "40123".
        const std::string port = started.substr(started.rfind(' ') + 1);
        // Set once kavixd is already running, so only kavix inherits it, for the script's @env:
        // reference.
        const kavix::testing::ScopedEnvironment password("KAVIX_TEST_DB_PASSWORD", kDemoPassword);
        const std::string command = std::string(KAVIX_PATH) + " --settings '" +
                                    (folder_ / "kavix-server.toml").string() + "' --port " + port +
                                    " < '" + (folder_ / "session.txt").string() + "' 2>&1";
        std::string out;
        // If popen fails, the output stays empty and the caller's checks on its content fail.
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
            // pclose waits for kavix to exit, so the daemon is stopped only after the whole script
            // has been answered.
            EXPECT_EQ(::pclose(pipe), 0) << out;
        }
        EXPECT_EQ(daemon.stop(SIGTERM), 0) << daemon.output();
        return out;
    }

    // Static because the suite set-up is, and because googletest creates a new fixture object for
    // each test.
    static fs::path folder_;
    static Date today_;
};

fs::path KavixdDemo::folder_;
Date KavixdDemo::today_;

TEST_F(KavixdDemo, SameOutputAsUnderTheCLocale) {
    const std::string underC = session("C");
    // Answers, then rows with decimals written with a point.
    EXPECT_EQ(underC.rfind("Passed;demosvc\nPassed.\nPassed.\n", 0), 0u) << underC;
    // Makes sure the baseline holds a decimal at all; without one, the comparisons below could
    // pass without testing the decimal separator.
    EXPECT_TRUE(std::regex_search(underC, std::regex("\"HOURSWORKED\": [0-9]+\\.[0-9]+")))
        << underC;
    for (const char* locale : kavix::testing::kTestLocales) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(session(locale), underC);
    }
}

// Stop interrupts a statement that waits for another connection's write lock, however long the
// lock wait may last: kavixd ends instead of waiting out ConnectionTimeout.
TEST_F(KavixdDemo, StopEndsAStatementWaitingForTheWriteLock) {
    std::ifstream base(folder_ / "kavix-server.toml");
    std::stringstream text;
    // StopGraceMs goes in front because the base text ends inside [[ServiceAccounts]], where an
    // appended key would land. [ConnectionDefaults] opens a table of its own, so it can follow.
    text << "StopGraceMs = 200\n"
         << base.rdbuf() << "[ConnectionDefaults]\nConnectionTimeout = 600000\n";
    const fs::path settingsFile = folder_ / "lock-wait.toml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // kavixd reads it.
    std::ofstream(settingsFile) << text.str();
    fs::permissions(settingsFile, fs::perms::owner_read | fs::perms::owner_write);

    kavix::testing::DaemonProcess daemon(KAVIXD_PATH, settingsFile, {"0"});
    const std::string started =
        daemon.waitForLine(std::regex("Server started on 127\\.0\\.0\\.1 port \\d+"));
    ASSERT_FALSE(started.empty()) << daemon.output();
    const std::string port = started.substr(started.rfind(' ') + 1);

    // Another process holds the write lock of the schema the note goes to.
    const std::string holder =
        "import sqlite3, sys, time\n"
        "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
        "c.execute('BEGIN IMMEDIATE')\n"
        "print('locked', file=sys.stderr, flush=True)\n"
        "time.sleep(900)\n";
    // With -c, sys.argv[1] is the database path. isolation_level=None leaves transactions to the
    // script, and BEGIN IMMEDIATE takes the write lock at once rather than at a first write.
    kavix::testing::DaemonProcess lock(
        "/usr/bin/python3", settingsFile,
        {"-c", holder, (folder_ / "data" / "DEMO" / "LBR2.sqlite").string()});
    // The note must not be sent before the lock is held, or its insert could succeed.
    ASSERT_FALSE(lock.waitForLine(std::regex("locked")).empty()) << lock.output();

    std::ofstream(folder_ / "note.txt")
        << "call KAVIX_AuthenticationServer DEMO 'Local Server'\n"
        << "call KAVIX_AuthenticationTest DEMO grower @env:KAVIX_TEST_DB_PASSWORD 'Local Server'\n"
        << "exec D0024_AddWorkerNote EMPLOYEE=integer:1001 COMMENT=string:waiting NOTEDATE=date:"
        << Value(today_).toText() << " MODIFIER=string:GROWER\n";
    const kavix::testing::ScopedEnvironment password("KAVIX_TEST_DB_PASSWORD", kDemoPassword);
    const std::string command = std::string(KAVIX_PATH) + " --settings '" + settingsFile.string() +
                                "' --port " + port + " < '" + (folder_ / "note.txt").string() +
                                "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Both sign-ins answered: the note's insert is the next request, and it meets the lock.
    std::string out;
    char line[4096];
    // The first sign-in answers "Passed;demosvc", which does not match; the second answers
    // "Passed." and ends the loop. The search comes before fgets because one more read would block
    // on the waiting insert.
    while (out.find("Passed.\n") == std::string::npos && std::fgets(line, sizeof line, pipe))
        out += line;
    ASSERT_NE(out.find("Passed.\n"), std::string::npos) << out;
    // No output tells when the insert has reached the lock, so the test gives it time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    // The lock is still held here, so the statement cannot finish by itself before the stop.
    EXPECT_EQ(daemon.stop(SIGTERM), 0) << daemon.output();
    while (std::fgets(line, sizeof line, pipe)) out += line;
    ::pclose(pipe);
    // Taken after the stop, so that it includes the shutdown messages.
    const std::string log = daemon.output();
    EXPECT_NE(log.find("interrupting the requests still running"), std::string::npos) << log;
    EXPECT_NE(log.find("Server stopped"), std::string::npos) << log;
    // "Executed" would mean that the insert was reported as done despite the lock.
    EXPECT_EQ(out.find("Executed"), std::string::npos) << out;
}

}  // namespace
}  // namespace kavix
