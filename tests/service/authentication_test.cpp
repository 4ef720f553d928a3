/*
 * Tests sign-in at two levels: whole client connections against a running test server, and the log
 * and throttle classes on their own. In most server tests an attempt passes through the transport
 * to the credential check, and the complete authentication log is then compared with text built by
 * pair(), so a missing, extra or misplaced line fails the test. That comparison needs the server's
 * clock to stand at the instant in kStamp. The stand-alone tests move the throttle's clock by
 * hand, and make log writes fail through a file size limit and a device that is always full.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/client_connection.h"
#include "common/errors.h"
#include "raw_client.h"
#include "service/attempt_throttle.h"
#include "service/authentication_log.h"
#include "service/ds_authentication_manager.h"
#include "test_server.h"

namespace kavix::testing {
namespace {

// The FixedClock in the AuthenticationLog tests below is set to this same instant from its date
// and time parts, so the two must change together.
const std::string kStamp = "2019-07-22 14:05:09";

// Gives the exact bytes that one attempt leaves in the log: the attempt line, then the result
// line, each ended by CR LF. The user is inserted as given, so for a name that the log escapes the
// caller must pass the escaped form.
std::string pair(const std::string& user, bool success) {
    return kStamp + "  Authentication Attempted  : " + user + "\r\n" + kStamp +
           "  Authentication Result     : " + (success ? "Success" : "Failure") + "\r\n";
}

// One sign-in to try; `admitted` decides both the expected outcome of the connection and the
// result word expected in the log.
struct CredentialCase {
    const char* name;
    std::string user;
    std::string password;
    bool admitted;
};

TEST(Authentication, CredentialsAreCheckedAndEveryAttemptLogged) {
    TestServer server;
    server.start();
    // Most of the refused rows are near misses, so a comparison that ignored case, trimmed blanks
    // or stopped at the shorter string would admit one of them. All rows share one server, and the
    // log therefore grows from row to row.
    const std::vector<CredentialCase> cases = {
        {"right", kUser, kPassword, true},
        {"wrong user", "guest", kPassword, false},
        {"wrong password", kUser, "AbcdefghijKLMNOPqrstuvwX", false},
        {"user differs in case", "abcdefghijKLMNOPqrst", kPassword, false},
        {"password differs in case", kUser, "abcdefghijKLMNOPqrstuvwx", false},
        {"password is a prefix", kUser, "AbcdefghijKLMNOPqrstuvw", false},
        {"user with a trailing blank", std::string(kUser) + " ", kPassword, false},
        {"empty", "", "", false},
    };
    std::string expectedLog;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client::ClientConnection connection;
        if (c.admitted) {
            EXPECT_NO_THROW(connection.open(server.options(c.user, c.password)));
            EXPECT_TRUE(connection.connected());
        } else {
            try {
                connection.open(server.options(c.user, c.password));
                // This failure does not end the test, so the log is still checked for this row and
                // the rows after it run.
                ADD_FAILURE() << "admitted";
            } catch (const client::RemoteError& e) {
                // A wrong user and a wrong password must give the same message, so the client
                // cannot tell which half was wrong.
                EXPECT_EQ(std::string(e.what()), service::kRejectedCredentialsMessage);
                EXPECT_EQ(e.kind(), "EAuthenticationError");
            }
            EXPECT_FALSE(connection.connected());
        }
        // The whole log so far is compared after each row, which ties a wrong or missing line to
        // the row named in the trace.
        expectedLog += pair(c.user, c.admitted);
        EXPECT_EQ(server.authenticationLog(), expectedLog);
    }
    // The empty user name ends its line with the colon and one blank.
    EXPECT_NE(server.authenticationLog().find("Attempted  : \r\n"), std::string::npos);
    // Several rows sent the right password, one of them successfully, so finding it nowhere shows
    // that neither outcome writes it to the log.
    EXPECT_EQ(server.authenticationLog().find(kPassword), std::string::npos);
    // Refused clients never got a session module; the admitted one asked for nothing.
    EXPECT_EQ(server.counters.created, 0);
    EXPECT_TRUE(server.waitForLog("refused: " + std::string(service::kRejectedCredentialsMessage)));
}

TEST(Authentication, HandlerAlwaysSetsValidAndGivesNoRoles) {
    // The server is never started here: the handler is called directly on the container, without a
    // transport.
    TestServer server;
    auto& container = server.container();
    for (const bool right : {true, false}) {
        // `valid` is both passed in and handed back. A handler that left it alone when refusing
        // would go unnoticed with false on entry, but fails with true.
        for (const bool validOnEntry : {true, false}) {
            bool valid = validOnEntry;
            std::vector<std::string> roles;
            container.DSAuthenticationManager1UserAuthenticate(
                container.DSAuthenticationManager1(), "tcp/ip", "", kUser, right ? kPassword : "x",
                valid, roles);
            EXPECT_EQ(valid, right);
            EXPECT_TRUE(roles.empty());
        }
    }
    // The outer loop takes the right password first and runs twice for each value, hence two
    // successes and then two failures.
    EXPECT_EQ(server.authenticationLog(),
              pair(kUser, true) + pair(kUser, true) + pair(kUser, false) + pair(kUser, false));
}

TEST(Authentication, ExistingLogIsAppendedTo) {
    TestServer server;
    const std::string earlier = "earlier line\r\n";
    // The stream is a temporary, closed at the end of this statement, so the earlier line is in
    // the file before the server starts.
    std::ofstream(server.folder() / "KavixServer.log", std::ios::binary) << earlier;
    server.start();
    client::ClientConnection connection;
    connection.open(server.options());
    EXPECT_EQ(server.authenticationLog(), earlier + pair(kUser, true));
}

TEST(Authentication, ConcurrentAttemptsKeepTheirLinesTogether) {
    TestServer server;
    server.start();
    constexpr int kAttempts = 50;
    std::vector<std::thread> threads;
    std::atomic<int> admitted{0};
    for (int i = 0; i < kAttempts; ++i) {
        // `i` is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, i] {
            const bool right = i % 2 == 0;
            client::ClientConnection connection;
            try {
                // Even numbers sign in with the right user and odd ones as user1, user3 and so on,
                // so each of the 25 refused attempts can be recognised by its own name in the log.
                connection.open(server.options(right ? kUser : "user" + std::to_string(i)));
                ++admitted;
            } catch (const client::RemoteError&) {
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(admitted, kAttempts / 2);

    std::istringstream in(server.authenticationLog());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // This must stop the test on a mismatch: the loop below reads lines in twos, and lines[i + 1]
    // would run past the end if the count were odd.
    ASSERT_EQ(lines.size(), 2u * kAttempts);
    std::set<std::string> wrongUsers;
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        const std::string prefix = kStamp + "  Authentication Attempted  : ";
        ASSERT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
        // getline removes the LF but leaves the CR, which the final - 1 cuts off: the rest of the
        // line "user1\r" becomes "user1".
        const std::string user =
            lines[i].substr(prefix.size(), lines[i].size() - prefix.size() - 1);
        const bool right = user == kUser;
        if (!right) {
            // insert reports false for a name already seen, so an attempt logged twice is caught
            // here even if the total number of lines is right.
            EXPECT_TRUE(wrongUsers.insert(user).second) << user;
        }
        EXPECT_EQ(lines[i + 1], kStamp + "  Authentication Result     : " +
                                    (right ? "Success" : "Failure") + "\r");
    }
    EXPECT_EQ(wrongUsers.size(), static_cast<std::size_t>(kAttempts / 2));
}

TEST(Authentication, UnwritableLogRefusesEveryone) {
    // A folder whose parent is a regular file cannot exist, whoever runs the test.
    TestServer server(true, [](Settings& s) {
        // The file is created in the folder first set, before the setting is pointed below it.
        // Opening the log then fails with "Not a directory" even for a privileged user, whom mere
        // permissions might not stop.
        std::ofstream(s.authenticationLogFolder / "plain-file") << "x";
        s.authenticationLogFolder = s.authenticationLogFolder / "plain-file" / "logs";
    });
    server.start();
    // The right password must be refused as well: an attempt that cannot be logged is not
    // admitted. The error kind is EOSError, which sets this apart from rejected credentials.
    for (const char* password : {kPassword, "wrong"}) {
        client::ClientConnection connection;
        try {
            connection.open(server.options(kUser, password));
            ADD_FAILURE() << "admitted";
        } catch (const client::RemoteError& e) {
            EXPECT_EQ(e.kind(), "EOSError");
            EXPECT_EQ(std::string(e.what()),
                      "Cannot open the authentication log KavixServer.log: Not a directory");
        }
    }
    EXPECT_EQ(server.counters.created, 0);
}

TEST(Authentication, UserNamesCannotForgeLogLines) {
    TestServer server;
    server.start();
    // The name carries a line break and a complete success line. The log must hold it as one
    // attempt, with the break written as the four visible characters \r\n, followed by the true
    // result, Failure.
    const std::string forged = "x\r\n" + kStamp + "  Authentication Result     : Success";
    client::ClientConnection connection;
    EXPECT_THROW(connection.open(server.options(forged)), client::RemoteError);
    EXPECT_EQ(server.authenticationLog(),
              pair("x\\r\\n" + kStamp + "  Authentication Result     : Success", false));
}

// After the free failures an address waits, longer each time up to the cap, and is forgotten
// after a quiet while; a success clears it. Time is the test's own.
TEST(FailedAttemptThrottle, WaitsGrowToTheCap) {
    using std::chrono::milliseconds;
    // The throttle reads this variable through the lambda below, so time passes only where the
    // test adds to `now`.
    auto now = std::chrono::steady_clock::time_point{};
    service::FailedAttemptThrottle throttle(
        {2, milliseconds(1000), milliseconds(3000), milliseconds(60000), 2}, [&] { return now; });
    const std::string a = "10.0.0.1";
    EXPECT_EQ(throttle.failed(a), milliseconds(0));
    EXPECT_EQ(throttle.failed(a), milliseconds(0));
    EXPECT_EQ(throttle.waitLeft(a), milliseconds(0));
    // The first two failures were free. The third brings a wait of 1000 ms, and later ones 2000
    // and then 3000 ms, where it stays.
    EXPECT_EQ(throttle.failed(a), milliseconds(1000));
    EXPECT_EQ(throttle.waitLeft(a), milliseconds(1000));
    EXPECT_EQ(throttle.waitLeft("10.0.0.2"), milliseconds(0));  // others are not held up
    // The wait left is worked out from the clock at the time of asking: 1000 - 400 = 600 ms.
    now += milliseconds(400);
    EXPECT_EQ(throttle.waitLeft(a), milliseconds(600));
    now += milliseconds(600);
    // The first wait has just run out, yet the count goes on: this failure costs 2000 ms instead
    // of starting over. The two after it come without the clock moving, so failures during a wait
    // count too.
    EXPECT_EQ(throttle.failed(a), milliseconds(2000));
    EXPECT_EQ(throttle.failed(a), milliseconds(3000));
    EXPECT_EQ(throttle.failed(a), milliseconds(3000));
    throttle.succeeded(a);
    EXPECT_EQ(throttle.waitLeft(a), milliseconds(0));
    // Success cleared the count as well as the wait, so this failure is free again.
    EXPECT_EQ(throttle.failed(a), milliseconds(0));
    // The remaining time is rounded up, 1500 ms to 2 s, so that nobody is told to come back too
    // early.
    EXPECT_EQ(service::throttledMessage(a, milliseconds(1500)),
              "Too many failed sign-ins from 10.0.0.1; try again in 2 s");
}

// Over the transport: the failure after the free ones makes the address wait, which the server
// logs; the wrong attempt's refusal is held back meanwhile, while the right credentials are
// still admitted at once (one address may be a whole site).
TEST(Authentication, RepeatedFailuresFromOneAddressMustWait) {
    TestServer server;
    server.container().DSTCPServerTransport1().SignInThrottle = {2, std::chrono::minutes(1)};
    server.start();
    const auto attempt = [&](const std::string& password) {
        client::ClientConnection c;
        try {
            c.open(server.options(kUser, password));
            return std::string("admitted");
        } catch (const client::RemoteError& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(attempt(kPassword), "admitted");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(attempt("AbcdefghijKLMNOPqrstuvwX"), service::kRejectedCredentialsMessage);
    }
    // The answer to this attempt is held back for up to a minute. A raw client can send it and
    // move on, where attempt() would block until the refusal came.
    RawClient third(server.port());
    third.sendRaw(third.frameFor(
        {1, protocol::Authenticate{kUser, "AbcdefghijKLMNOPqrstuvwX", "tcp/ip"}}, kCipherKey));
    EXPECT_TRUE(server.waitForLog(
        "Failed transport sign-ins from 127.0.0.1: its next attempt must wait 60000 ms"));
    EXPECT_EQ(attempt(kPassword), "admitted");
    // Every attempt was evaluated: the log holds all five.
    const std::string log = server.authenticationLog();
    // One right, two wrong, the held-back wrong one and the last right one make five. Stepping
    // `at` on after each match keeps find from returning the same place again.
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = log.find("Authentication Result", at)) != std::string::npos;
         ++at) {
        ++lines;
    }
    EXPECT_EQ(lines, 5u);
}

// An attempt's two lines are written whole or not at all: a write cut short (here by the file
// size limit, as by a full disk) is cut back, so the attempts after it still pair up.
TEST(AuthenticationLog, AWriteCutShortLeavesNoPartOfTheAttempt) {
    const std::filesystem::path folder = freshFolder("torn-log");
    FixedClock clock(Timestamp{Date{2019, 7, 22}, Time{14, 5, 9}, 0});
    service::AuthenticationLog log(folder, clock);
    log.record("first", [] { return true; });
    const auto size = std::filesystem::file_size(log.path());

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing past the size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write fails with an error instead, and the log can react to it.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    // The first line for "second" takes 57 bytes: 19 for the time, 30 for the label, 6 for the
    // name and 2 for the line end. With 40 allowed, the write stops inside it. Only the soft limit
    // is lowered, so it can be raised again afterwards.
    limited.rlim_cur = size + 40;  // room for part of the first line only
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    try {
        log.record("second", [] { return false; });
        ADD_FAILURE() << "written";
    } catch (const EOSError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot write the authentication log", 0), 0u)
            << e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Limit and signal handling belong to the whole process, so both are put back before the next
    // record and before other tests run.
    std::signal(SIGXFSZ, previousHandler);

    log.record("third", [] { return false; });
    std::ifstream in(log.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // "third" follows "first" directly, so nothing of "second" stayed behind.
    EXPECT_EQ(text.str(), pair("first", true) + pair("third", false));
    std::filesystem::remove_all(folder);
}

// A torn line that something else left (a crash, another program) is ended before the next
// attempt, and a device that takes nothing (a full disk) fails the attempt with its message.
TEST(AuthenticationLog, ATornLineIsEndedAndAFullDeviceIsReported) {
    const std::filesystem::path folder = freshFolder("torn-log");
    FixedClock clock(Timestamp{Date{2019, 7, 22}, Time{14, 5, 9}, 0});
    // The file ends in the middle of a time stamp, without a line end. The log must keep that
    // fragment and close it with CR LF, so that the next attempt starts on a line of its own.
    std::ofstream(folder / "KavixServer.log", std::ios::binary) << pair("first", true) << "2019-07";
    service::AuthenticationLog log(folder, clock);
    log.record("next", [] { return true; });
    std::ifstream in(log.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), pair("first", true) + "2019-07\r\n" + pair("next", true));

    const std::filesystem::path full = freshFolder("full-log");
    // /dev/full can be opened, but every write to it fails with "No space left on device", so this
    // stands for a full disk without filling one.
    std::filesystem::create_symlink("/dev/full", full / "KavixServer.log");
    service::AuthenticationLog onFullDisk(full, clock);
    try {
        onFullDisk.record("guest", [] { return true; });
        ADD_FAILURE() << "written";
    } catch (const EOSError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot write the authentication log KavixServer.log: No space left on device");
    }
    // Remembered (for readiness) until an attempt is written again.
    EXPECT_TRUE(onFullDisk.lastWriteFailed());
    // Only the link is removed, not the device. The next record can succeed only if the log opens
    // its path again, now creating an ordinary file there.
    std::filesystem::remove(full / "KavixServer.log");
    onFullDisk.record("guest", [] { return true; });
    EXPECT_FALSE(onFullDisk.lastWriteFailed());
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(full);
}

TEST(AuthenticationLog, EscapesWhatCouldBreakALine) {
    // Each row is a raw name and its logged form. Backslashes are doubled so that a typed "\n"
    // differs from an escaped line feed. Valid UTF-8 such as the u-umlaut stays, while invalid
    // bytes and the control character C2 85 are written as hex. A name of 300 characters is cut to
    // 256 and marked with dots. The row with a NUL gives its length, since the string would
    // otherwise end there.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"guest", "guest"},
        {"", ""},
        {" Guest ", " Guest "},
        {"a\rb\nc\td", "a\\rb\\nc\\td"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[2J\x7f", "\\x1B[2J\\x7F"},
        {"J\xC3\xBCrgen", "J\xC3\xBCrgen"},
        {"bad\xFF\xC3", "bad\\xFF\\xC3"},
        {"overlong\xC0\xAF", "overlong\\xC0\\xAF"},
        {"nel\xC2\x85", "nel\\xC2\\x85"},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
        {std::string(300, 'a'), std::string(256, 'a') + "..."},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(service::AuthenticationLog::escapeUser(in), out) << in;
    }
}

}  // namespace
}  // namespace kavix::testing
