// A planned stop of kavixd, watched from outside through real sockets: on SIGTERM /readyz turns
// 503 while the client port goes on accepting and serving for DrainMs; then each session is
// closed at its next request boundary with an unnumbered Goodbye; a second SIGTERM stops at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "apps/admin/admin_commands.h"
#include "common/clock.h"
#include "database/embedded/embedded_database.h"
#include "protocol/connection_codec.h"
#include "protocol/messages.h"
#include "tests/support/daemon_process.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "AbcdefghijKLMNOPqrst";
constexpr const char* kPassword = "AbcdefghijKLMNOPqrstuvwx";
constexpr const char* kKey = "Key0123456789abc";

// A session spoken frame by frame, so that what the server sends unasked is seen as it is.
class RawSession {
  public:
    explicit RawSession(std::uint16_t port)
        : socket_(context_), codec_({kKey, std::size_t{32} << 20, 1024}) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
        // A bound on every read, so a server that never answers fails the test instead.
        timeval limit{30, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        while (!codec_.greetingReceived()) {
            if (!receive()) throw std::runtime_error("no greeting");
        }
        send({1, protocol::Authenticate{kUser, kPassword, "tcp/ip"}});
        const auto accepted = next();
        if (!accepted || !std::holds_alternative<protocol::Accepted>(accepted->body)) {
            throw std::runtime_error("not accepted");
        }
    }
    void send(const protocol::Request& request) {
        asio::write(socket_, asio::buffer(codec_.encode(request)));
    }
    // The next answer; empty when the server closed the connection first.
    std::optional<protocol::Answer> next() {
        for (;;) {
            if (auto a = codec_.nextAnswer()) return a;
            if (!receive()) return std::nullopt;
        }
    }

  private:
    bool receive() {
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(socket_.native_handle(), buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        codec_.feed(protocol::ByteView(buffer, static_cast<std::size_t>(n)));
        return true;
    }

    asio::io_context context_;
    asio::ip::tcp::socket socket_;
    protocol::ClientCodec codec_;
};

// A GET on the status listener, whole (empty when it cannot connect).
std::string httpGet(std::uint16_t port, const std::string& path) {
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    std::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return {};
    asio::write(
        socket,
        asio::buffer("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"),
        ec);
    std::string answer;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
}

int httpStatus(std::uint16_t port, const std::string& path) {
    const std::string answer = httpGet(port, path);
    return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

// Polls until `done` holds (a generous bound, not a speed check).
template <class Pred>
bool eventually(Pred done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool isGoodbyeZero(const std::optional<protocol::Answer>& a) {
    return a && a->sequence == 0 && std::holds_alternative<protocol::Goodbye>(a->body);
}

protocol::Request unknownMethod(std::uint32_t sequence) {
    return {sequence, protocol::CallMethod{"TServerMethods1.KAVIX_NoSuchMethod", {}}};
}

class KavixdDrain : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("kavixd-drain-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Starts kavixd and answers its client and status ports.
    std::pair<std::uint16_t, std::uint16_t> start(std::optional<testing::DaemonProcess>& daemon,
                                                  const std::string& drain,
                                                  const std::string& site = "",
                                                  const std::string& grace = "60000") {
        const fs::path file = folder_ / "kavix-server.toml";
        std::ofstream(file)
            << "TransportUser = \"" << kUser << "\"\nTransportPassword = \"" << kPassword
            << "\"\nTransportCipherKey = \"" << kKey << "\"\n"
            << "DrainMs = " << drain << "\nStopGraceMs = " << grace << "\n"
            << "StatusListen = \"127.0.0.1:0\"\nAuthenticationLogFolder = \".\"\n"
            << "DataDirectory = \"" << (folder_ / "data").string() << "\"\n"
            << "OdbcConnectionTemplate = \"DSN={database}\"\n"
            << "NotificationSender = \"a@example.org\"\n"
            << "NotificationTarget = \"b@example.org\"\n"
            << "AddressServiceUrl = \"http://127.0.0.1:9/json\"\n"
            << "DatabaseAliases = []\n[[ServiceAccounts]]\nDatabases = [\"SITEA\"]\n"
            << "User = \"svc\"\nPassword = \"pw\"\n"
            << site;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        daemon.emplace(KAVIXD_PATH, file, std::vector<std::string>{"0"});
        const std::string started =
            daemon->waitForLine(std::regex("Server started on 127\\.0\\.0\\.1 port \\d+"));
        const std::string status =
            daemon->waitForLine(std::regex("Status page on http://127\\.0\\.0\\.1:\\d+/"));
        if (started.empty() || status.empty()) return {0, 0};
        return {static_cast<std::uint16_t>(std::stoi(started.substr(started.rfind(' ') + 1))),
                static_cast<std::uint16_t>(std::stoi(status.substr(status.rfind(':') + 1)))};
    }

    static constexpr const char* kDemoPassword = "Tomato-Vine-2019";
    static constexpr int kNotes = 100000;  // some 8 MB as one answer: more than the sockets hold

    // kavixd on the demo site, where one worker has kNotes notes, and a session that has sent
    // the read of them all (sequence 3) and reads nothing yet; it returns once the server has
    // read that request. Empty when something failed on the way.
    std::unique_ptr<RawSession> readInProgress(std::optional<testing::DaemonProcess>& daemon,
                                               const std::string& grace) {
        fs::create_directories(folder_ / "data");
        {
            const SystemClock clock;
            admin::loadDemoSite(folder_ / "data", "DEMO", kDemoPassword, clock);
            auto db = db::embedded::openNativeDatabase(folder_ / "data", "DEMO", clock);
            db->prepare(
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(kNotes) +
                  ") INSERT INTO \"LBR2\".\"EMPLOYEENOTE\" SELECT 1001, date('now'), "
                  "'Checked the irrigation lines of path ' || i || '.', "
                  "strftime('%Y-%m-%d %H:%M:%f000', 'now'), 'GROWER  ' FROM n")
                ->execute({});
        }
        const auto [port, statusPort] =
            start(daemon, "0",
                  "[[ServiceAccounts]]\nDatabases = [\"DEMO\"]\nUser = \"demosvc\"\n"
                  "Password = \"" +
                      std::string(kDemoPassword) + "\"\n",
                  grace);
        if (port == 0) return nullptr;
        auto session = std::make_unique<RawSession>(port);
        session->send({2, protocol::CallMethod{"TServerMethods1.KAVIX_AuthenticationTest",
                                               {Value("DEMO"), Value("grower"),
                                                Value(kDemoPassword), Value("Local Server")}}});
        const auto signedIn = session->next();
        if (!signedIn || signedIn->sequence != 2 ||
            !std::holds_alternative<protocol::ValueList>(signedIn->body) ||
            std::get<protocol::ValueList>(signedIn->body).values.back() != Value("Passed.")) {
            return nullptr;
        }
        protocol::ReadProvider read;
        read.provider = "D0023_WorkerNotes";
        read.params = std::vector<protocol::Param>{
            {"EMPLOYEE", ValueType::Int32, 0, protocol::ParamDirection::Input, Value(1001)}};
        read.rowCount = -1;
        session->send({3, read});
        // The server has read it once the session's row counts it.
        const bool read2 = eventually([&, statusPort = statusPort] {
            return httpGet(statusPort, "/sessions.json").find("\"requests\":2") !=
                   std::string::npos;
        });
        return read2 ? std::move(session) : nullptr;
    }

    fs::path folder_;
};

// Readiness turns 503 while the port still accepts and serves; after DrainMs each idle session
// gets an unnumbered Goodbye and its connection ends.
TEST_F(KavixdDrain, UnreadyFirstThenGoodbyeAtTheBoundary) {
    std::optional<testing::DaemonProcess> daemon;
    const auto [port, statusPort] = start(daemon, "3000");
    ASSERT_NE(port, 0) << daemon->output();
    ASSERT_EQ(httpStatus(statusPort, "/readyz"), 200);
    RawSession before(port);
    ::kill(daemon->pid(), SIGTERM);
    ASSERT_TRUE(eventually([&] { return httpStatus(statusPort, "/readyz") == 503; }))
        << daemon->output();
    // Unready, yet a new session is accepted and served, as is the one from before.
    RawSession during(port);
    during.send(unknownMethod(2));
    const auto answer = during.next();
    ASSERT_TRUE(answer && answer->sequence == 2) << daemon->output();
    EXPECT_TRUE(std::holds_alternative<protocol::ErrorAnswer>(answer->body));
    before.send(unknownMethod(2));
    const auto earlier = before.next();
    EXPECT_TRUE(earlier && earlier->sequence == 2);
    // Both idle at the boundary: told goodbye, then closed.
    for (RawSession* s : {&before, &during}) {
        EXPECT_TRUE(isGoodbyeZero(s->next()));
        EXPECT_FALSE(s->next());
    }
    EXPECT_EQ(daemon->exitCode(), 0);
    const std::string output = daemon->output();
    EXPECT_NE(output.find("Stopping on SIGTERM: /readyz answers 503; accepting and serving for "
                          "DrainMs 3000 ms more"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Server stopped"), std::string::npos) << output;
}

// A request in progress when the drain ends (its large answer not yet taken by the client) is
// answered in full; the Goodbye comes after it.
TEST_F(KavixdDrain, RequestInProgressIsAnsweredInFullThenGoodbye) {
    std::optional<testing::DaemonProcess> daemon;
    const auto session = readInProgress(daemon, "60000");
    ASSERT_TRUE(session) << daemon->output();
    ::kill(daemon->pid(), SIGTERM);
    std::size_t rows = 0;
    std::optional<protocol::Answer> a;
    for (a = session->next(); a && a->sequence == 3; a = session->next()) {
        const auto* error = std::get_if<protocol::ErrorAnswer>(&a->body);
        ASSERT_TRUE(std::holds_alternative<protocol::RowSet>(a->body))
            << (error ? error->message : std::string("not a row set"));
        const auto& set = std::get<protocol::RowSet>(a->body);
        rows += set.rows.size();
        if (set.endOfData) break;
    }
    EXPECT_GE(rows, static_cast<std::size_t>(kNotes)) << daemon->output();
    EXPECT_TRUE(isGoodbyeZero(session->next())) << daemon->output();
    EXPECT_FALSE(session->next());
    EXPECT_EQ(daemon->exitCode(), 0);
}

// A second SIGTERM ends a long drain at once.
TEST_F(KavixdDrain, SecondSigtermStopsAtOnce) {
    std::optional<testing::DaemonProcess> daemon;
    const auto [port, statusPort] = start(daemon, "600000");
    ASSERT_NE(port, 0) << daemon->output();
    RawSession session(port);
    ::kill(daemon->pid(), SIGTERM);
    ASSERT_FALSE(daemon->waitForLine(std::regex("Stopping on SIGTERM")).empty());
    ::kill(daemon->pid(), SIGTERM);
    ASSERT_FALSE(daemon->waitForLine(std::regex("Second stop signal: stopping at once")).empty())
        << daemon->output();
    // The session is ended without waiting for a request boundary: a goodbye or just the end.
    auto last = session.next();
    if (isGoodbyeZero(last)) last = session.next();
    EXPECT_FALSE(last);
    EXPECT_EQ(daemon->exitCode(), 0);
    EXPECT_NE(daemon->output().find("Server stopped"), std::string::npos) << daemon->output();
}

// A second SIGTERM during the stop itself: the request in progress, whose answer the client
// does not take, is cut off at once instead of after its StopGraceMs of ten minutes.
TEST_F(KavixdDrain, SecondSigtermCutsTheStopShort) {
    std::optional<testing::DaemonProcess> daemon;
    const auto session = readInProgress(daemon, "600000");
    ASSERT_TRUE(session) << daemon->output();
    ::kill(daemon->pid(), SIGTERM);
    ASSERT_FALSE(daemon->waitForLine(std::regex("Stop: no new connections")).empty());
    ::kill(daemon->pid(), SIGTERM);
    EXPECT_EQ(daemon->exitCode(), 0);
    const std::string output = daemon->output();
    const auto second = output.find("Second stop signal: stopping at once");
    ASSERT_NE(second, std::string::npos) << output;
    EXPECT_NE(output.find("Stop: interrupting the requests still running", second),
              std::string::npos)
        << output;
}

}  // namespace
}  // namespace kavix
