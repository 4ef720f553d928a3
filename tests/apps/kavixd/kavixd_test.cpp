#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/client_connection.h"
#include "common/errors.h"
#include "protocol/filter.h"
#include "protocol/frame.h"
#include "tests/support/daemon_process.h"
#include "tests/support/test_certificates.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "AbcdefghijKLMNOPqrst";
constexpr const char* kPassword = "AbcdefghijKLMNOPqrstuvwx";
constexpr const char* kKey = "Key0123456789abc";

class KavixdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("kavixd-test-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // `extra`: more top-level settings, one per line.
    fs::path writeSettings(bool withKey, const std::string& logFolder = ".",
                           const std::string& extra = "") {
        const fs::path file = folder_ / "kavix-server.toml";
        std::ofstream out(file);
        out << "TransportUser = \"" << kUser << "\"\n"
            << "TransportPassword = \"" << kPassword << "\"\n";
        if (withKey) out << "TransportCipherKey = \"" << kKey << "\"\n";
        // Nothing balances these servers: no drain unless a test asks for one.
        if (extra.find("DrainMs") == std::string::npos) out << "DrainMs = 0\n";
        // A free status port: tests run side by side.
        out << "StatusListen = \"127.0.0.1:0\"\nAuthenticationLogFolder = \"" << logFolder << "\"\n"
            << extra << "DataDirectory = \"data\"\nOdbcConnectionTemplate = \"DSN={database}\"\n"
            << "NotificationSender = \"a@example.org\"\nNotificationTarget = \"b@example.org\"\n"
            << "AddressServiceUrl = \"https://example.org/json\"\nDatabaseAliases = []\n"
            << "[Smtp]\nUrl = \"smtp://mail.example.org\"\n"
            << "[[ServiceAccounts]]\nDatabases = [\"SITEA\"]\nUser = \"svc\"\nPassword = \"pw\"\n";
        out.close();
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        return file;
    }

    fs::path folder_;
};

TEST_F(KavixdTest, BadSettingsExitWithTwo) {
    kavix::testing::DaemonProcess daemon(KAVIXD_PATH, writeSettings(false), {});
    EXPECT_EQ(daemon.exitCode(), 2);
    EXPECT_NE(daemon.output().find("\"TransportCipherKey\""), std::string::npos) << daemon.output();
}

// Paths that cannot work stop kavixd at start, named: a missing authentication-log folder (it
// would start and refuse every client), and a folder given as the settings file.
TEST_F(KavixdTest, PathsThatCannotWorkStopTheStart) {
    {
        kavix::testing::DaemonProcess daemon(KAVIXD_PATH, writeSettings(true, "no-logs"), {"0"});
        EXPECT_EQ(daemon.exitCode(), 2);
        EXPECT_NE(daemon.output().find("\"AuthenticationLogFolder\""), std::string::npos)
            << daemon.output();
        EXPECT_NE(daemon.output().find((folder_ / "no-logs").string() + ", which does not exist"),
                  std::string::npos)
            << daemon.output();
    }
    {
        kavix::testing::DaemonProcess daemon(KAVIXD_PATH, folder_, {"0"});
        EXPECT_EQ(daemon.exitCode(), 2);
        EXPECT_NE(daemon.output().find("Settings file " + folder_.string() + " is a folder"),
                  std::string::npos)
            << daemon.output();
        EXPECT_EQ(daemon.output().find("TransportUser"), std::string::npos) << daemon.output();
    }
}

TEST_F(KavixdTest, ServesUntilSigterm) {
    kavix::testing::DaemonProcess daemon(KAVIXD_PATH, writeSettings(true), {"0"});
    const std::string started =
        daemon.waitForLine(std::regex("Server started on 127\\.0\\.0\\.1 port \\d+"));
    ASSERT_FALSE(started.empty()) << daemon.output();
    const auto port = static_cast<std::uint16_t>(std::stoi(started.substr(started.rfind(' ') + 1)));

    client::ClientConnection c;
    c.open({"127.0.0.1",
            port,
            kUser,
            kPassword,
            kKey,
            16 * 1024 * 1024,
            std::chrono::seconds(10),
            std::chrono::milliseconds(0),
            {},
            {}});
    try {
        c.callMethod("TServerMethods1.KAVIX_NoSuchMethod", {Value("SITEA")});
        ADD_FAILURE() << "found";
    } catch (const client::RemoteError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "TServerMethods1.KAVIX_NoSuchMethod method not found in the server method list");
    }
    {
        asio::io_context context;
        asio::ip::tcp::socket raw(context);
        raw.connect({asio::ip::make_address("127.0.0.1"), port});
        const std::uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        asio::write(raw, asio::buffer(huge));
        EXPECT_FALSE(
            daemon.waitForLine(std::regex("Frame from 127\\.0\\.0\\.1:\\d+ refused")).empty());
    }
    EXPECT_EQ(daemon.stop(SIGTERM), 0);
    const std::string output = daemon.output();
    EXPECT_NE(output.find("Stopping on SIGTERM"), std::string::npos) << output;
    EXPECT_NE(output.find("Server stopped"), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(folder_ / "KavixServer.log"));
}

// A notify socket as systemd's: a datagram socket that collects every message sent to it.
class NotifySocket {
  public:
    explicit NotifySocket(const fs::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("notify socket " + path.string());
        }
        reader_ = std::thread([this] { read(); });
    }
    ~NotifySocket() {
        done_ = true;
        reader_.join();
        ::close(fd_);
    }
    // Waits for a message equal to `text` (or starting with it when `prefix`), a generous
    // bound; answers whether it came.
    bool waitFor(const std::string& text, bool prefix = false) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& m : messages_) {
                if (prefix ? m.rfind(text, 0) == 0 : m == text) return true;
            }
            return false;
        });
    }
    std::string all() {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& m : messages_) text += m + "|";
        return text;
    }

  private:
    void read() {
        while (!done_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) continue;
            std::lock_guard lock(mutex_);
            messages_.emplace_back(buffer, static_cast<std::size_t>(n));
            arrived_.notify_all();
        }
    }

    fs::path path_;
    int fd_ = -1;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> messages_;
    std::thread reader_;
};

// Under a Type=notify unit with WatchdogSec: ready once listening, the count of sessions in
// the status line, the watchdog fed, stopping on SIGTERM.
TEST_F(KavixdTest, TellsSystemdItsState) {
    NotifySocket notify(folder_ / "notify");
    kavix::testing::DaemonProcess daemon(
        KAVIXD_PATH, writeSettings(true), {"0"},
        {"NOTIFY_SOCKET=" + (folder_ / "notify").string(), "WATCHDOG_USEC=400000"});
    const std::string started =
        daemon.waitForLine(std::regex("Server started on 127\\.0\\.0\\.1 port \\d+"));
    ASSERT_FALSE(started.empty()) << daemon.output();
    const auto port = static_cast<std::uint16_t>(std::stoi(started.substr(started.rfind(' ') + 1)));
    ASSERT_TRUE(notify.waitFor("READY=1")) << notify.all();
    EXPECT_TRUE(notify.waitFor("STATUS=Serving 0 sessions")) << notify.all();
    {
        client::ClientConnection c;
        c.open({"127.0.0.1",
                port,
                kUser,
                kPassword,
                kKey,
                16 * 1024 * 1024,
                std::chrono::seconds(10),
                std::chrono::milliseconds(0),
                {},
                {}});
        EXPECT_TRUE(notify.waitFor("STATUS=Serving 1 session")) << notify.all();
    }
    EXPECT_TRUE(notify.waitFor("WATCHDOG=1")) << notify.all();
    EXPECT_EQ(daemon.stop(SIGTERM), 0);
    EXPECT_TRUE(notify.waitFor("STOPPING=1")) << notify.all();
    EXPECT_TRUE(notify.waitFor("STATUS=Stopping: unready; accepting for 0 ms more", true))
        << notify.all();
}

// A StopGraceMs longer than the unit's TimeoutStopSec: on SIGTERM kavixd tells systemd how long
// the stop may take (the drain, the grace and 30 s), so that systemd does not kill it part-way.
TEST_F(KavixdTest, TellsSystemdHowLongTheStopTakes) {
    NotifySocket notify(folder_ / "notify");
    kavix::testing::DaemonProcess daemon(
        KAVIXD_PATH, writeSettings(true, ".", "StopGraceMs = 600000\nDrainMs = 1000\n"), {"0"},
        {"NOTIFY_SOCKET=" + (folder_ / "notify").string()});
    ASSERT_TRUE(notify.waitFor("READY=1")) << notify.all() << daemon.output();
    EXPECT_EQ(daemon.stop(SIGTERM), 0);
    EXPECT_TRUE(notify.waitFor("EXTEND_TIMEOUT_USEC=631000000")) << notify.all();
}

// Under the journal each line starts with its syslog priority and carries no time stamp; with
// JOURNAL_STREAM naming another file, or without it, lines are as on a terminal.
TEST_F(KavixdTest, LinesCarryTheirPriorityUnderTheJournal) {
    using Stderr = kavix::testing::DaemonProcess::Stderr;
    const std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d kavixd: ";
    struct Case {
        Stderr stderrKind;
        std::vector<std::string> environment;
        std::string info, warning, error, early;  // line beginnings (patterns) by kind
    };
    const Case cases[] = {
        {Stderr::Journal, {}, "<6>", "<4>", "<3>", "<3>"},
        {Stderr::Pipe, {"JOURNAL_STREAM=1:1"}, stamp, stamp, stamp, "kavixd: "},
        {Stderr::Pipe, {}, stamp, stamp, stamp, "kavixd: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        const auto line = [](const std::string& begin, const std::string& rest) {
            return std::regex("(^|\\n)" + begin + rest);
        };
        {
            kavix::testing::DaemonProcess daemon(KAVIXD_PATH, writeSettings(true), {"0"},
                                                 c.environment, c.stderrKind);
            const std::string started = daemon.waitForLine(
                std::regex("^" + c.info + "Server started on 127\\.0\\.0\\.1 port \\d+$"));
            ASSERT_FALSE(started.empty()) << daemon.output();
            const std::string port = started.substr(started.rfind(' ') + 1);
            {
                asio::io_context context;
                asio::ip::tcp::socket raw(context);
                raw.connect({asio::ip::make_address("127.0.0.1"),
                             static_cast<std::uint16_t>(std::stoi(port))});
                const std::uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
                asio::write(raw, asio::buffer(huge));
                EXPECT_FALSE(daemon
                                 .waitForLine(std::regex("^" + c.warning +
                                                         "Frame from 127\\.0\\.0\\.1:\\d+ refused"))
                                 .empty())
                    << daemon.output();
            }
            // The port taken: a second server cannot start.
            kavix::testing::DaemonProcess second(KAVIXD_PATH, writeSettings(true), {port},
                                                 c.environment, c.stderrKind);
            EXPECT_EQ(second.exitCode(), 1);
            EXPECT_TRUE(std::regex_search(second.output(), line(c.error, "Server did not start: ")))
                << second.output();
            EXPECT_EQ(daemon.stop(SIGTERM), 0);
        }
        // Bad settings, said before any server exists.
        kavix::testing::DaemonProcess bad(KAVIXD_PATH, writeSettings(false), {"0"}, c.environment,
                                          c.stderrKind);
        EXPECT_EQ(bad.exitCode(), 2);
        EXPECT_TRUE(std::regex_search(bad.output(), line(c.early, "[^\\n]*\"TransportCipherKey\"")))
            << bad.output();
    }
}

// The attempts in an authentication log: pairs of "Attempted" and "Result" lines, CRLF.
std::vector<std::string> attempts(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex attempt(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  Authentication Attempted  : ([^\\r\\n]*)\\r\\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  Authentication Result     : "
        "(Success|Failure)\\r\\n");
    std::vector<std::string> found;
    std::string rest = text;
    std::smatch m;
    while (std::regex_search(rest, m, attempt, std::regex_constants::match_continuous)) {
        found.push_back(m[1].str() + " " + m[2].str());
        rest = m.suffix();
    }
    EXPECT_EQ(rest, "") << "not whole attempts in " << file;
    return found;
}

// logrotate renames the authentication log and sends SIGHUP: kavixd goes on, the session too,
// and the next attempt starts the new file.
TEST_F(KavixdTest, SighupAfterTheLogIsRenamedLosesNothing) {
    kavix::testing::DaemonProcess daemon(KAVIXD_PATH, writeSettings(true), {"0"});
    const std::string started =
        daemon.waitForLine(std::regex("Server started on 127\\.0\\.0\\.1 port \\d+"));
    ASSERT_FALSE(started.empty()) << daemon.output();
    const auto port = static_cast<std::uint16_t>(std::stoi(started.substr(started.rfind(' ') + 1)));
    const client::ConnectionOptions options{"127.0.0.1",
                                            port,
                                            kUser,
                                            kPassword,
                                            kKey,
                                            16 * 1024 * 1024,
                                            std::chrono::seconds(10),
                                            std::chrono::milliseconds(0),
                                            {},
                                            {}};
    const auto works = [](client::ClientConnection& c) {
        try {
            c.callMethod("TServerMethods1.KAVIX_NoSuchMethod", {Value("SITEA")});
        } catch (const client::RemoteError& e) {
            return std::string(e.what()).find("not found") != std::string::npos;
        }
        return false;
    };
    client::ClientConnection first;
    first.open(options);
    fs::rename(folder_ / "KavixServer.log", folder_ / "KavixServer.log.1");
    ::kill(daemon.pid(), SIGHUP);
    ASSERT_FALSE(daemon.waitForLine(std::regex("SIGHUP")).empty()) << daemon.output();
    client::ClientConnection second;
    second.open(options);
    EXPECT_TRUE(works(first));
    EXPECT_TRUE(works(second));
    EXPECT_EQ(attempts(folder_ / "KavixServer.log.1"),
              std::vector<std::string>{std::string(kUser) + " Success"});
    EXPECT_EQ(attempts(folder_ / "KavixServer.log"),
              std::vector<std::string>{std::string(kUser) + " Success"});
    EXPECT_EQ(daemon.stop(SIGTERM), 0);
}

// The peak resident memory of a process (VmHWM), in bytes.
std::size_t peakResident(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// Peers without credentials hold the cipher key (every client has it). Each of 128 sends at once
// a frame of about 72 KB that inflates to 16 MiB. The server refuses each at the frame header
// (4096 bytes before authentication): its peak memory grows by less than 64 MiB.
TEST_F(KavixdTest, PeersWithoutCredentialsCannotGrowTheServer) {
    // All from one address: the per-address cap (32 by default) would refuse most of them.
    kavix::testing::DaemonProcess daemon(
        KAVIXD_PATH, writeSettings(true, ".", "MaxUnauthenticatedPerAddress = 1000\n"), {"0"});
    const std::string started =
        daemon.waitForLine(std::regex("Server started on 127\\.0\\.0\\.1 port \\d+"));
    ASSERT_FALSE(started.empty()) << daemon.output();
    const auto port = static_cast<std::uint16_t>(std::stoi(started.substr(started.rfind(' ') + 1)));
    const std::size_t before = peakResident(daemon.pid());
    ASSERT_GT(before, 0u);

    protocol::ZlibFilter zlib(1024, 32 * 1024 * 1024);
    const protocol::Bytes bomb = zlib.encode(protocol::Bytes(16 * 1024 * 1024, 0));
    ASSERT_LT(bomb.size(), 128u * 1024);
    constexpr int kPeers = 128;
    asio::io_context context;
    std::vector<asio::ip::tcp::socket> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.emplace_back(context).connect({asio::ip::make_address("127.0.0.1"), port});
    }
    for (auto& peer : peers) {
        protocol::Pc1Filter cipher(kKey);  // each connection's stream starts afresh
        asio::write(peer, asio::buffer(protocol::encodeFrame(cipher.encode(bomb), 1 << 24)));
    }
    for (auto& peer : peers) {
        std::error_code ec;
        std::array<char, 4096> sink;
        while (!ec) peer.read_some(asio::buffer(sink), ec);  // until the server hangs up
    }
    const std::size_t after = peakResident(daemon.pid());
    EXPECT_LT(after - before, 64u * 1024 * 1024) << before << " -> " << after;
    EXPECT_EQ(daemon.stop(SIGTERM), 0);
}

TEST_F(KavixdTest, NamedDatabaseIsCheckedAndTheServerServesWhateverTheOutcome) {
    kavix::testing::DaemonProcess daemon(KAVIXD_PATH, writeSettings(true), {"0", "  sitea "});
    const std::string started =
        daemon.waitForLine(std::regex("Server started on 127\\.0\\.0\\.1 port \\d+"));
    ASSERT_FALSE(started.empty()) << daemon.output();
    const auto port = static_cast<std::uint16_t>(std::stoi(started.substr(started.rfind(' ') + 1)));
    // SITEA has no database behind it here, so the service sign-in cannot pass.
    const std::string checked = daemon.waitForLine(std::regex("Database check of \"SITEA\": "));
    ASSERT_FALSE(checked.empty()) << daemon.output();
    EXPECT_EQ(checked.find("signed in"), std::string::npos) << checked;

    client::ClientConnection c;
    c.open({"127.0.0.1",
            port,
            kUser,
            kPassword,
            kKey,
            16 * 1024 * 1024,
            std::chrono::seconds(10),
            std::chrono::milliseconds(0),
            {},
            {}});
    EXPECT_TRUE(c.connected());
    EXPECT_EQ(daemon.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kavix

namespace kavix {
namespace {

// SIGHUP also reads the TLS certificate and key again: the session open over TLS goes on, the
// next connection gets the renewed certificate.
TEST_F(KavixdTest, SighupReloadsTheTlsCertificateForNewConnections) {
    kavix::testing::TestCertificates certificates(folder_);
    certificates.issue("server", "IP:127.0.0.1");
    fs::copy_file(certificates.pem("server"), folder_ / "live.pem");
    fs::copy_file(certificates.key("server"), folder_ / "live.key");
    std::uint16_t tlsPort = 0;
    {  // a port free right now (the file cannot say "any")
        asio::io_context context;
        asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
        tlsPort = probe.local_endpoint().port();
    }
    kavix::testing::DaemonProcess daemon(
        KAVIXD_PATH,
        writeSettings(true, ".",
                      "TlsPort = " + std::to_string(tlsPort) +
                          "\nTlsCertificateFile = \"live.pem\"\nTlsKeyFile = \"live.key\"\n"),
        {"0"});
    ASSERT_FALSE(daemon
                     .waitForLine(std::regex("TLS listener on 127\\.0\\.0\\.1 port " +
                                             std::to_string(tlsPort) +
                                             " \\(TLS 1\\.3 and later\\): certificate /CN=server"))
                     .empty())
        << daemon.output();
    client::ConnectionOptions options;
    options.port = tlsPort;
    options.user = kUser;
    options.password = kPassword;
    options.cipherKey = kKey;
    options.tls.enabled = true;
    options.tls.caFile = certificates.pem("ca").string();
    const auto works = [](client::ClientConnection& c) {
        try {
            c.callMethod("TServerMethods1.KAVIX_NoSuchMethod", {Value("SITEA")});
        } catch (const client::RemoteError& e) {
            return std::string(e.what()).find("not found") != std::string::npos;
        }
        return false;
    };
    client::ClientConnection first;
    first.open(options);
    EXPECT_TRUE(works(first));

    certificates.issue("renewed", "IP:127.0.0.1");
    fs::copy_file(certificates.pem("renewed"), folder_ / "live.pem",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(certificates.key("renewed"), folder_ / "live.key",
                  fs::copy_options::overwrite_existing);
    ::kill(daemon.pid(), SIGHUP);
    ASSERT_FALSE(
        daemon.waitForLine(std::regex("TLS: new connections get the certificate /CN=renewed"))
            .empty())
        << daemon.output();
    EXPECT_TRUE(works(first));
    client::ClientConnection second;
    second.open(options);
    EXPECT_TRUE(works(second));
    EXPECT_EQ(daemon.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kavix

namespace kavix {
namespace {

// A port free right now (a settings file cannot say "any" for TlsPort).
std::uint16_t freePort() {
    asio::io_context context;
    asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// Out of descriptors, both listeners fail to accept at about the same moment; each retries on
// its own, so once descriptors are free again both ports accept. The limit is the process's own
// (prlimit), filled by clients that connect to both ports and never read.
TEST_F(KavixdTest, BothPortsAcceptAgainAfterRunningOutOfDescriptors) {
    kavix::testing::TestCertificates certificates(folder_);
    certificates.issue("server", "IP:127.0.0.1");
    const std::uint16_t tlsPort = freePort();
    const auto settings =
        writeSettings(true, ".",
                      "TlsPort = " + std::to_string(tlsPort) + "\nTlsCertificateFile = \"" +
                          certificates.pem("server").string() + "\"\nTlsKeyFile = \"" +
                          certificates.key("server").string() + "\"\n");
    kavix::testing::DaemonProcess daemon("/usr/bin/prlimit", settings,
                                         {"--nofile=64:64", KAVIXD_PATH, "0"});
    const std::string started =
        daemon.waitForLine(std::regex("Server started on 127\\.0\\.0\\.1 port \\d+"));
    ASSERT_FALSE(started.empty()) << daemon.output();
    const auto port = static_cast<std::uint16_t>(std::stoi(started.substr(started.rfind(' ') + 1)));
    {
        asio::io_context context;
        std::vector<asio::ip::tcp::socket> flood;
        for (int i = 0; i < 150; ++i) {
            for (const std::uint16_t p : {port, tlsPort}) {
                flood.emplace_back(context);
                flood.back().connect({asio::ip::make_address("127.0.0.1"), p});
            }
        }
        ASSERT_FALSE(daemon
                         .waitForLine(std::regex("Accepting a connection failed: Too many open "
                                                 "files"))
                         .empty())
            << daemon.output();
        // Long enough for failures on both ports, close together.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    client::ConnectionOptions options;
    options.port = port;
    options.user = kUser;
    options.password = kPassword;
    options.cipherKey = kKey;
    options.connectTimeout = std::chrono::seconds(3);
    // The flood's backlog is accepted first, and may hold the one session this limit leaves
    // room for a moment: "busy" is retried, a port that never accepts is not.
    const auto opens = [](const client::ConnectionOptions& o) {
        std::string failure;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            try {
                client::ClientConnection c;
                c.open(o);
                return std::string();
            } catch (const std::exception& e) {
                failure = e.what();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return failure;
    };
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "TLS" : "plain");
        auto o = options;
        if (secure) {
            o.port = tlsPort;
            o.tls.enabled = true;
            o.tls.caFile = certificates.pem("ca").string();
        }
        EXPECT_EQ(opens(o), "");
    }
    EXPECT_EQ(daemon.stop(SIGTERM), 0);
}

// What a GET of `path` on the status listener answers, whole.
std::string httpGet(std::uint16_t port, const std::string& path) {
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer("GET " + path +
                                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    std::string answer;
    std::error_code ec;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
}

// The value of a sample line "NAME VALUE" in a metrics text, or -1.
double sampleOf(const std::string& metrics, const std::string& name) {
    const auto at = metrics.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stod(metrics.substr(at + name.size() + 2));
}

// The certificate's end of validity and failed handshakes by reason are on /metrics; a key from
// the systemd credential TlsKey cannot be renewed by SIGHUP (systemd copied it at start), and the
// reload's line says so.
TEST_F(KavixdTest, TlsExpiryAndHandshakeFailuresAreOnMetrics) {
    kavix::testing::TestCertificates certificates(folder_);
    certificates.issue("server", "IP:127.0.0.1");
    const fs::path credentials = folder_ / "credentials";
    fs::create_directories(credentials);
    fs::copy_file(certificates.key("server"), credentials / "TlsKey");
    const std::uint16_t tlsPort = freePort();
    kavix::testing::DaemonProcess daemon(
        KAVIXD_PATH,
        writeSettings(true, ".",
                      "TlsPort = " + std::to_string(tlsPort) + "\nTlsCertificateFile = \"" +
                          certificates.pem("server").string() + "\"\n"),
        {"0"}, {"CREDENTIALS_DIRECTORY=" + credentials.string()});
    const std::string status =
        daemon.waitForLine(std::regex("Status page on http://127\\.0\\.0\\.1:\\d+/"));
    ASSERT_FALSE(status.empty()) << daemon.output();
    const auto statusPort =
        static_cast<std::uint16_t>(std::stoi(status.substr(status.rfind(':') + 1)));
    // TLS 1.2 is below the default minimum: a version failure.
    kavix::testing::runCommand("openssl s_client -connect 127.0.0.1:" + std::to_string(tlsPort) +
                               " -tls1_2 </dev/null || true");
    ASSERT_FALSE(
        daemon.waitForLine(std::regex("version: the client offers no TLS version")).empty());
    const std::string metrics = httpGet(statusPort, "/metrics");
    const double expiry = sampleOf(metrics, "kavix_tls_certificate_expiry_seconds");
    const double now = static_cast<double>(std::time(nullptr));
    EXPECT_GT(expiry, now + 29 * 86400.0) << metrics;  // issued for 30 days
    EXPECT_LT(expiry, now + 31 * 86400.0) << metrics;
    EXPECT_EQ(sampleOf(metrics, "kavix_tls_handshake_failures_total{reason=\"version\"}"), 1)
        << metrics;
    EXPECT_EQ(sampleOf(metrics, "kavix_tls_handshake_failures_total{reason=\"timeout\"}"), 0);

    ::kill(daemon.pid(), SIGHUP);
    EXPECT_FALSE(daemon
                     .waitForLine(std::regex("TLS: new connections get the certificate /CN=server.*"
                                             "restart to load renewed credentials"))
                     .empty())
        << daemon.output();
    EXPECT_EQ(daemon.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kavix
