// kavix-server as a user starts it, under a locale of theirs: the launch from the command line
// writes the start-up record with that locale's decimal separator in the coordinates (Qt's
// offscreen platform, a local address service, the embedded demo site).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "methods_server.h"
#include "tests/support/daemon_process.h"

namespace kavix::testing {
namespace {

namespace fs = std::filesystem;

// Finds a loopback port by letting the kernel pick one: it binds a throwaway socket, reads the
// chosen number back and closes the socket, so that the server under test can bind the same
// number.
std::uint16_t unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port is what asks bind for any free port; getsockname then overwrites the
    // structure with the real one, still in network byte order, hence the ntohs below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A completed connect is the whole check: no bytes are sent, so it shows that something listens on
// the port, not that it answers HTTP.
bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Polls `done` every 100 ms for at most 60 s (a bound, not a speed check).
template <class F>
bool waitFor(F done) {
    // 600 turns of 100 ms make the 60 s. The condition is tried before the first sleep, so one
    // that already holds costs no wait.
    for (int i = 0; i < 600; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The comparison covers the whole text, so a record with the wrong decimal separator gives an
// empty result, just like a record not yet written.
std::vector<Row> startupRecords(const std::string& action) {
    return queryDirect("DEMOA",
                       "SELECT ACTION FROM SITEBASE.MODLOG WHERE ACTION = '" + action + "'");
}

TEST(KavixServerLocale, TheLaunchWritesTheCoordinatesInTheUsersNumberFormat) {
    const fs::path folder = freshFolder("console-locale");
    fs::create_directories(folder / "web");
    // The stream is a temporary, closed at the end of this statement, so the answer is complete on
    // disk before the web server starts. Its coordinates have four decimals while the expected
    // records have three: 42.0512 becomes 42.051 and -82.6004 becomes -82.600.
    std::ofstream(folder / "web" / "ip.json")
        << R"({"status":"success","country":"Canada","city":"Leamington","zip":"N8H",)"
        << R"("lat":42.0512,"lon":-82.6004,"timezone":"America/Toronto","query":"203.0.113.7"})";
    const std::uint16_t web = unusedPort();
    DaemonProcess addressService("/usr/bin/python3", folder / "none.toml",
                                 {"-m", "http.server", std::to_string(web), "--bind", "127.0.0.1",
                                  "--directory", (folder / "web").string()});
    // Python needs a moment to bind its port, and the console's lookup depends on it, so no launch
    // begins before a connection succeeds.
    ASSERT_TRUE(waitFor([&] { return accepts(web); })) << addressService.output();

    const Settings demo = methodsSettings(folder);
    const fs::path settings = folder / "kavix-server.toml";
    {
        std::ofstream out(settings);
        // Order matters in TOML: a key after a table header belongs to that table, so the
        // top-level keys come before [Smtp] and [[ServiceAccounts]]. Port 0 in StatusListen leaves
        // the choice of port to the system.
        out << "TransportUser = \"" << demo.transportUser << "\"\n"
            << "TransportPassword = \"" << demo.transportPassword << "\"\n"
            << "TransportCipherKey = \"" << demo.transportCipherKey << "\"\n"
            << "StatusListen = \"127.0.0.1:0\"\n"
            << "AuthenticationLogFolder = \"" << folder.string() << "\"\n"
            << "DataDirectory = \"" << demoDataDirectory().string() << "\"\n"
            << "OdbcConnectionTemplate = \"DSN={database}\"\n"
            << "NotificationSender = \"a@example.org\"\nNotificationTarget = \"b@example.org\"\n"
            << "AddressServiceUrl = \"http://127.0.0.1:" << web << "/ip.json\"\n"
            << "DatabaseAliases = []\n[Smtp]\nUrl = \"smtp://127.0.0.1:9\"\n"
            << "[[ServiceAccounts]]\nDatabases = [\"DEMOA\"]\nUser = \"demosvc\"\n"
            << "Password = \"" << kDemoPassword << "\"\n";
    }
    // The file holds passwords, so only its owner may read or write it. The block above has closed
    // the stream by now, so the content is flushed.
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);

    // The C locale is the control with a decimal point; the other three expect a comma. The
    // separators between the fields stay semicolons in all four.
    const struct {
        const char* locale;
        const char* coordinates;
    } cases[] = {{"C", "Lat:42.051;Lon:-82.600;"},
                 {"de_DE.UTF-8", "Lat:42,051;Lon:-82,600;"},
                 {"fr_FR.UTF-8", "Lat:42,051;Lon:-82,600;"},
                 {"tr_TR.UTF-8", "Lat:42,051;Lon:-82,600;"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Three cases expect identical coordinates, so the port in the record is what ties a row
        // to its own launch.
        const std::string port = std::to_string(unusedPort());
        const std::string record = "Kavix Server Started;203.0.113.7:" + port +
                                   ";GH-LOCALE;Leamington;Canada;N8H;America/Toronto;" +
                                   c.coordinates;
        // LC_ALL overrides LANG and the other LC_ variables, so the locale of the machine running
        // the test has no say.
        DaemonProcess console(KAVIX_SERVER_PATH, settings, {port, "demoa"},
                              {std::string("LC_ALL=") + c.locale, "QT_QPA_PLATFORM=offscreen",
                               "COMPUTERNAME=GH-LOCALE", "HOME=" + folder.string(),
                               "XDG_RUNTIME_DIR=" + folder.string(),
                               // Qt's own allocations, in the sanitizers' build.
                               "LSAN_OPTIONS=suppressions=" KAVIX_LSAN_QT_SUPPRESSIONS});
        // EXPECT rather than ASSERT: after a missing record the console is still stopped and the
        // remaining locales still run.
        EXPECT_TRUE(waitFor([&] { return !startupRecords(record).empty(); })) << record << "\n"
                                                                              << console.output();
        EXPECT_EQ(console.stop(SIGTERM), 0) << console.output();
    }
    // Stopped only after the loop, because each launch looks up its address there.
    addressService.stop(SIGTERM);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace kavix::testing
