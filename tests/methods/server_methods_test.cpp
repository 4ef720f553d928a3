/*
 * Tests TServerMethods1, partly on modules built directly with their own clock and log, partly
 * through client connections to a real loopback server. A session starts without a database: the
 * service sign-in connects one of its two connections, the user sign-in the other, and a later
 * request fails if the one it needs is not connected. A method fills the parameters of a statement
 * and opens it; a read of the matching provider then fetches the rows, from the start or resumed.
 * Results are compared with the server's board reports, its log and direct queries. The databases
 * are shared by the program's tests, so counted rows carry the process id.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

#include "catalogue/catalogue_entry.h"
#include "client/client_connection.h"
#include "client/remote_error.h"
#include "common/errors.h"
#include "methods_server.h"
#include "protocol/message_codec.h"

namespace kavix::testing {
namespace {

const Timestamp kRunDate{Date{2019, 7, 22}, Time{16, 45, 30}, 0};  // the time of day is ignored
const Timestamp kOtherDate{Date{2019, 7, 19}, Time{8, 0, 0}, 0};
// KAVIX_AuthenticationTest and KAVIX_LogAccess return a database failure as text that starts like
// this; the service sign-in and the data methods raise it as an error instead.
const std::string kErrorStart = "Error Class: EDatabaseError\nError Message: ";

// Adds the class name, so the cases below can name a method alone. Inputs go by position.
std::string call(client::ClientConnection& c, const std::string& method,
                 std::vector<Value> inputs) {
    return c.callMethod("TServerMethods1." + method, std::move(inputs));
}

// Answers "Passed;" and the account that was used. A database failure is thrown as RemoteError, so
// tests of a bad name wrap this in failure().
std::string serverSignIn(client::ClientConnection& c, const std::string& database) {
    return call(c, "KAVIX_AuthenticationServer", {Value(database), Value("Local Server")});
}

// A refused sign-in comes back as text and is not thrown. The address is only what the client says
// of itself.
std::string userSignIn(client::ClientConnection& c, const std::string& database,
                       const std::string& user, const std::string& password = kDemoPassword,
                       const std::string& address = "Local Server") {
    return call(c, "KAVIX_AuthenticationTest",
                {Value(database), Value(user), Value(password), Value(address)});
}

// Fills and opens the team's statement on the server; the rows have to be fetched with read()
// afterwards.
std::string attendance(client::ClientConnection& c, std::int32_t team, const Timestamp& day) {
    return call(c, "KAVIX_AttendanceTeam", {Value(team), Value(day)});
}

// Without parameters the provider uses the values it still holds, from a method or an earlier
// read. The defaults ask for all rows from the first one; resume continues a read that stopped
// part-way.
protocol::RowSet read(client::ClientConnection& c, const std::string& provider,
                      std::optional<std::vector<protocol::Param>> params = std::nullopt,
                      std::int64_t rows = -1, bool resume = false) {
    protocol::ReadProvider r;
    r.provider = provider;
    r.params = std::move(params);
    r.rowCount = rows;
    r.resume = resume;
    return c.readProvider(r);
}

// The same day goes into all three dates. TEAM comes last, at index 3, and the test of bad input
// relies on that place when it spoils the value.
std::vector<protocol::Param> attendanceParams(std::int32_t team, const Date& day) {
    using protocol::Param;
    return {Param{"RUNDATE1", ValueType::Date, 0, protocol::ParamDirection::Input, Value(day)},
            Param{"RUNDATE2", ValueType::Date, 0, protocol::ParamDirection::Input, Value(day)},
            Param{"RUNDATE3", ValueType::Date, 0, protocol::ParamDirection::Input, Value(day)},
            Param{"TEAM", ValueType::Int32, 0, protocol::ParamDirection::Input, Value(team)}};
}

// Looks in what the module reported on its board row, so it tells the server's view and not the
// client's.
bool isOpen(const service::ModuleReport& s, const std::string& statement) {
    return std::find(s.openStatements.begin(), s.openStatements.end(), statement) !=
           s.openStatements.end();
}

// The kind and message of a call that must fail.
template <class F>
std::pair<std::string, std::string> failure(F&& f) {
    // Only RemoteError counts as the expected failure; an exception of another type passes through
    // and fails the test.
    try {
        f();
    } catch (const client::RemoteError& e) {
        // Both texts are copied, because e ends with the handler.
        return {std::string(e.kind()), e.what()};
    }
    ADD_FAILURE() << "the call did not fail";
    // The empty pair lets the caller go on: its comparisons with a kind or message then fail as
    // well.
    return {};
}

// Each test gets its own server and one open session on which nobody has signed in. The client is
// declared after the server, so it is destroyed first, while the server still runs.
class ServerMethods : public ::testing::Test {
  protected:
    void SetUp() override { c.open(server.options()); }
    MethodsServer server;
    client::ClientConnection c;
};

// User sign-ins that keep failing from one peer address make it wait; the address that a
// client names does not matter, and waiting attempts are refused without trying the database.
TEST(ServerMethodsModule, RepeatedFailedSignInsFromOnePeerMustWait) {
    const std::filesystem::path folder = freshFolder("module");
    const Settings settings = methodsSettings(folder);
    FixedClock clock(kDemoNow);
    auto driver = db::makeDriver(settings, clock);
    std::vector<std::string> log;
    // One failure is free and the second starts the wait. Here attempts one and two are tried and
    // end in EDatabaseError; the third is refused.
    auto throttle = std::make_shared<service::FailedAttemptThrottle>(
        service::ThrottleOptions{1, std::chrono::minutes(1)});
    methods::ServerMethodsContext context{
        settings, clock, *driver, [&](const std::string& line) { log.push_back(line); }, throttle};
    methods::TServerMethods1 module(context, {"tcp/ip", "10.1.2.3", 40000, {}});
    // NODB is none of the demo databases, so every attempt that is tried fails. The two claimed
    // addresses differ, yet both failures count for 10.1.2.3.
    for (const char* claimed : {"Local Server", "elsewhere"}) {
        EXPECT_NE(module.KAVIX_AuthenticationTest("NODB", "scout", "guess", claimed)
                      .find("Error Class: EDatabaseError"),
                  std::string::npos);
    }
    // The error class tells a waiting attempt from a tried one: EAuthenticationError comes from
    // the throttle, EDatabaseError from the database.
    EXPECT_EQ(module.KAVIX_AuthenticationTest("NODB", "scout", "guess", "Local Server"),
              "Error Class: EAuthenticationError\nError Message: Too many failed sign-ins from "
              "10.1.2.3; try again in 60 s");
    ASSERT_FALSE(log.empty());
    // The last line is still the one about the wait that the second failure began: the refused
    // attempt put no other message after it.
    EXPECT_EQ(log.back(),
              "Failed user sign-ins from 10.1.2.3: its next attempt must wait 60000 ms");
    // Another module of the same server shares the throttle; another peer is not held up.
    methods::TServerMethods1 other(context, {"tcp/ip", "10.9.9.9", 40001, {}});
    EXPECT_NE(other.KAVIX_AuthenticationTest("NODB", "scout", "guess", "x").find("EDatabaseError"),
              std::string::npos);
    std::filesystem::remove_all(folder);
}

// The count is per account at that address: a colleague behind the same address (one NAT
// address for a whole site) is not held up by another user's failures.
TEST(ServerMethodsModule, FailedSignInsOfOneAccountHoldUpNoOtherAccount) {
    const std::filesystem::path folder = freshFolder("module");
    const Settings settings = methodsSettings(folder);
    FixedClock clock(kDemoNow);
    auto driver = db::makeDriver(settings, clock);
    auto throttle = std::make_shared<service::FailedAttemptThrottle>(
        service::ThrottleOptions{1, std::chrono::minutes(1)});
    // This throttle reaches both modules below through the one context, so they share its counts.
    methods::ServerMethodsContext context{settings, clock, *driver, {}, throttle};
    methods::TServerMethods1 module(context, {"tcp/ip", "10.1.2.3", 40000, {}});
    // With one free failure, the second of these two starts the wait for scout.
    for (int i = 0; i < 2; ++i) module.KAVIX_AuthenticationTest("NODB", "scout", "guess", "x");
    // Blanks and case are dropped before counting, so another spelling of the name gets no fresh
    // count.
    EXPECT_NE(module.KAVIX_AuthenticationTest("NODB", " Scout ", "guess", "x")
                  .find("Too many failed sign-ins from 10.1.2.3"),
              std::string::npos);
    // The same address with another port: a second connection from behind it.
    methods::TServerMethods1 colleague(context, {"tcp/ip", "10.1.2.3", 40001, {}});
    EXPECT_NE(colleague.KAVIX_AuthenticationTest("NODB", "ranger", "guess", "x")
                  .find("Error Class: EDatabaseError"),
              std::string::npos);
    // The database belongs to the key as well: scout waits for NODB but is still tried on OTHERDB.
    EXPECT_NE(colleague.KAVIX_AuthenticationTest("OTHERDB", "scout", "guess", "x")
                  .find("Error Class: EDatabaseError"),
              std::string::npos);
    std::filesystem::remove_all(folder);
}

// Guessing a password through the statements that connect with what a failed sign-in left on
// the user connection, or through KAVIX_LogAccess, is a sign-in like any other: counted, and
// refused at once, without a password check, while its peer and account wait. The right password
// is then answered as every wrong one is; once the wait is over it signs in.
// The gate is the same for every engine: on PostgreSQL each refused sign-in takes seconds, so the
// test runs on the embedded engine only.
#ifndef KAVIX_METHODS_ON_POSTGRESQL
TEST(ServerMethodsThrottle, GuessesThroughReadsAndTheAccessLogWaitAsSignInsDo) {
    // The throttle's time is set by the test, so the wait can be passed without sleeping. It is
    // atomic because the server's threads may read it while the test moves it on.
    std::atomic<std::int64_t> nowMs{0};
    auto throttle = std::make_shared<service::FailedAttemptThrottle>(
        service::ThrottleOptions{3, std::chrono::minutes(1), std::chrono::minutes(1)}, [&nowMs] {
            return service::FailedAttemptThrottle::TimePoint(std::chrono::milliseconds(nowMs));
        });
    MethodsServer server(std::nullopt, throttle);
    client::ClientConnection c;
    c.open(server.options());
    // Turns both outcomes into text, a row count or the error's kind and message, so that one
    // comparison covers them.
    const auto readMenu = [&]() -> std::string {
        try {
            return std::to_string(read(c, "DSP_0003_GetMenu").rows.size()) + " rows";
        } catch (const client::RemoteError& e) {
            return std::string(e.kind()) + "\n" + e.what();
        }
    };
    const auto logAccess = [&] {
        return call(c, "KAVIX_LogAccess",
                    {Value("GROWER"), Value(std::int32_t{2001}), Value("guess"), Value("1.0"),
                     Value(std::int32_t{1})});
    };
    // The database's own refusal (each engine words it its own way).
    const auto tried = [](const std::string& answer) {
        // A connection without a database also answers EDatabaseError, but there no password was
        // tried; its own message tells the two apart.
        return answer.find("EDatabaseError") != std::string::npos &&
               answer.find("has not signed in") == std::string::npos;
    };
    // Each channel tries the guess that the failed sign-in left, and counts: the fourth failure
    // makes the account wait.
    EXPECT_TRUE(tried(userSignIn(c, "DEMOA", "grower", "guess-0")));
    // Three failures are free. The sign-in was the first, this read is the second, the log call
    // the third and the next read the fourth, which starts the wait.
    EXPECT_TRUE(tried(readMenu()));
    EXPECT_TRUE(tried(logAccess()));
    EXPECT_TRUE(tried(readMenu()));

    const std::string waits = "Too many failed sign-ins from 127.0.0.1; try again in 60 s";
    const std::string notSignedIn =
        "The session has not signed in: SQLConnection2 has no database yet";
    // The guess is refused, not tried, and dropped from the connection.
    EXPECT_EQ(readMenu(), "EAuthenticationError\n" + waits);
    // The refused read took the guess away, so from here on there is nothing left to try. The
    // message must stay that of a session without a sign-in, however often it is repeated.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(readMenu(), "EDatabaseError\n" + notSignedIn);
        EXPECT_EQ(logAccess(), kErrorStart + notSignedIn);
    }
    client::ClientConnection other;  // another session from the same peer
    other.open(server.options());
    for (int i = 1; i <= 30; ++i) {
        // The right password comes in the middle, at 15. Its answer must equal those around it, or
        // a client could learn during the wait that it was right.
        const std::string password = i == 15 ? kDemoPassword : "guess-" + std::to_string(i);
        SCOPED_TRACE(password);
        // Blank and case vary here and in the other session's call; all spellings must fall on the
        // one waiting account.
        EXPECT_EQ(userSignIn(c, "DEMOA", " Grower", password),
                  "Error Class: EAuthenticationError\nError Message: " + waits);
        EXPECT_EQ(readMenu(), "EDatabaseError\n" + notSignedIn);
        EXPECT_EQ(logAccess(), kErrorStart + notSignedIn);
        EXPECT_EQ(userSignIn(other, " demoa ", "GROWER", password),
                  "Error Class: EAuthenticationError\nError Message: " + waits);
    }
    // Nothing refused was tried (a tried failure would have been counted and logged) or reported.
    const auto lines = server.logLines();
    // Only the fourth failure may have written this line. Had any of the later attempts been
    // tried, it would have failed and written another.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("Failed user sign-ins from 127.0.0.1") !=
                                       std::string::npos;
                            }),
              1);
    for (const std::string& e : server.offeredErrors()) {
        EXPECT_EQ(e.find("Too many failed sign-ins"), std::string::npos) << e;
    }
    // The wait over, the right password signs in, and the statements connect with it.
    nowMs += 61000;
    EXPECT_EQ(userSignIn(c, "DEMOA", "grower"), "Passed.");
    // Fills the user name that the menu statement needs, so that the read below finds rows and a
    // count of 0 would be a failure.
    ASSERT_EQ(call(c, "KAVIX_RetrieveMenu", {Value("grower")}), "Passed.");
    const std::string menu = readMenu();
    EXPECT_NE(menu.find(" rows"), std::string::npos) << menu;
    EXPECT_NE(menu, "0 rows");
}
#endif

// Monitoring a module makes nothing: after a request it has made the one statement it used.
TEST(ServerMethodsModule, AMonitoredModuleMakesOnlyTheStatementsItUses) {
    const std::filesystem::path folder = freshFolder("module");
    const Settings settings = methodsSettings(folder);
    FixedClock clock(kDemoNow);
    auto driver = db::makeDriver(settings, clock);
    service::StatusBoard board;
    const std::uint64_t row = board.open("127.0.0.1", 40000);
    // The module gets the board and the row opened above and puts its reports there. No throttle
    // is passed, since nothing here fails.
    methods::TServerMethods1 module({settings, clock, *driver, {}},
                                    {"tcp/ip", "127.0.0.1", 40000, {board, row}});
    ASSERT_EQ(module.KAVIX_AuthenticationTest("DEMOA", "grower", kDemoPassword, "x"), "Passed.");
    // Takes the method from the module's table and invokes it with plain values, the form in which
    // a client's inputs arrive.
    const auto attendanceTeam = module.methods().find("KAVIX_AttendanceTeam");
    ASSERT_NE(attendanceTeam, module.methods().end());
    EXPECT_EQ(attendanceTeam->second.invoke({Value(std::int32_t{1}), Value(kRunDate)}), "Passed.");
    // The sign-in before it made no statement, so the one counted is that of the attendance call.
    EXPECT_EQ(module.catalogue().madeStatements(), 1u);
    const auto sessions = board.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_TRUE(sessions[0].module);
    EXPECT_EQ(sessions[0].module->openStatements,
              std::vector<std::string>{"SQLDS_0004_AttendanceTeam"});
    std::filesystem::remove_all(folder);
}

TEST(ServerMethodsModule, StartsEmptyAndTraceActivityRecordsOnlyTheTime) {
    const std::filesystem::path folder = freshFolder("module");
    const Settings settings = methodsSettings(folder);
    FixedClock clock(kDemoNow);
    auto driver = db::makeDriver(settings, clock);
    std::vector<std::string> log;
    methods::TServerMethods1 module(
        {settings, clock, *driver, [&](const std::string& line) { log.push_back(line); }},
        {"tcp/ip", "127.0.0.1", 40000, {}});
    // Building a module connects nothing, and its state equals a default one with an identifier of
    // zeros.
    EXPECT_FALSE(module.SQLConnection1().isConnected());
    EXPECT_FALSE(module.SQLConnection2().isConnected());
    EXPECT_EQ(module.state(), service::SignInState{});
    EXPECT_EQ(module.state().session_guid, service::Guid{});

    // An empty text, an ordinary one, one with a line feed, and one with the line separator U+2028
    // in UTF-8 and a backslash at the end.
    for (const std::string text :
         {"", "AttendanceTeam(7,2019-Jul-22)", "two\nlines", "two\xE2\x80\xA8lines\\"}) {
        module.TraceActivity(text);
        // Starts from an empty state with the time alone filled in, so any other field that the
        // call wrote would break the comparison.
        service::SignInState expected;
        expected.session_accessed = "\"2019-Jul-22 14:05:09\"";
        EXPECT_EQ(module.state(), expected);
        // The stored value includes its quotation marks: 20 characters of date and time and 2
        // quotes.
        EXPECT_EQ(module.state().session_accessed.size(), 22u);
    }
    // One line for each of the four texts, also for the empty one.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[1].find("AttendanceTeam(7,2019-Jul-22)"), std::string::npos);
    // A client's text cannot break a log line: escaped as the authentication log escapes names.
    EXPECT_NE(log[2].find("two\\nlines"), std::string::npos) << log[2];
    // A backslash is doubled, so an escape in the log can be told from the same characters typed
    // by a client.
    EXPECT_NE(log[3].find("two\\u2028lines\\\\"), std::string::npos) << log[3];
    std::filesystem::remove_all(folder);
}

TEST_F(ServerMethods, ServiceSignInFindsTheGroupOfTheNormalisedNameAndTheLastGroupDecides) {
    struct Case {
        std::string database;
        std::string answer;
        std::string connectedTo;
        std::string account;
    };
    // The sign-ins run one after another on the same session, so each must replace the database
    // and account of the one before. " oldb" becomes OLDB, is found in the second group, and its
    // alias leads to DEMOB with demoaux.
    const std::vector<Case> cases = {
        {"  demoa \t", "Passed;demosvc", "DEMOA", "demosvc"},
        {"DEMOB", "Passed;demoaux", "DEMOB", "demoaux"},  // in both groups: the second decides
        {" oldb", "Passed;demoaux", "DEMOB", "demoaux"},  // alias source
        {"DemoA", "Passed;demosvc", "DEMOA", "demosvc"},  // back to the first group
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.database);
        EXPECT_EQ(serverSignIn(c, k.database), k.answer);
        const auto s = server.session();
        EXPECT_TRUE(s.serviceConnected);
        EXPECT_EQ(s.serviceDatabase, k.connectedTo);
        EXPECT_EQ(s.serviceUser, k.account);
        // Only a user sign-in fills the sign-in state; here it must still equal an empty one.
        EXPECT_EQ(s.signIn, service::SignInState{}) << "the service sign-in writes no state";
    }
}

// The good sign-in comes first on purpose: it leaves a working account on the connection, which
// the next name must not be able to use.
TEST_F(ServerMethods, ANameInNoGroupNeverBorrowsAnEarlierAccount) {
    ASSERT_EQ(serverSignIn(c, "DEMOA"), "Passed;demosvc");
    // DEMOZ is in neither group and has no alias.
    const auto [kind, message] = failure([&] { serverSignIn(c, " demoz "); });
    EXPECT_EQ(kind, "EDatabaseError");
    EXPECT_FALSE(message.empty());
    const auto s = server.session();
    EXPECT_FALSE(s.serviceConnected);
    EXPECT_EQ(s.serviceDatabase, " demoz ") << "the name stays as given";
    // The account of the first sign-in is gone, replaced by the placeholder.
    EXPECT_EQ(s.serviceUser, catalogue::SqlConnection::kPlaceholderUserName);
    // The session goes on.
    EXPECT_EQ(serverSignIn(c, "demob"), "Passed;demoaux");
}

TEST_F(ServerMethods, UserSignInRecordsTheSessionOnlyWhenItConnects) {
    const std::string wrong = userSignIn(c, "DEMOA", "grower", "not-the-password");
    EXPECT_EQ(wrong.rfind(kErrorStart, 0), 0u) << wrong;
    // Longer than the fixed start means that a message follows it.
    EXPECT_GT(wrong.size(), kErrorStart.size());
    // The lines of the answer are parted by a line feed alone.
    EXPECT_EQ(wrong.find('\r'), std::string::npos);
    // The answer goes to the client and must not repeat the password it was given.
    EXPECT_EQ(wrong.find("not-the-password"), std::string::npos);
    EXPECT_EQ(server.session().signIn, service::SignInState{});
    EXPECT_FALSE(server.session().userConnected);

    EXPECT_EQ(userSignIn(c, " demoa ", "Grower", kDemoPassword, "  10.1.2.3 Site "), "Passed.");
    const auto first = server.session();
    EXPECT_TRUE(first.userConnected);
    EXPECT_EQ(first.signIn.session_database, "DEMOA");
    EXPECT_EQ(first.signIn.session_username, "GROWER");
    EXPECT_EQ(first.signIn.session_ipaddress, "10.1.2.3 Site");
    // Written with a numeric month and without quotes, unlike session_accessed, which reads
    // "2019-Jul-22" inside quotation marks.
    EXPECT_EQ(first.signIn.session_started, "2019-07-22 14:05:09");
    EXPECT_NE(first.signIn.session_guid, service::Guid{});
    // In a standard GUID the upper four bits of byte 6 hold the version: 0x4A shifted right by 4
    // gives 4.
    EXPECT_EQ(first.signIn.session_guid[6] >> 4, 4) << "a random (version 4) identifier";

    // A failed sign-in after a good one keeps the good one's state and leaves the connection shut.
    const std::string again = userSignIn(c, "DEMOA", "planner", "wrong");
    EXPECT_EQ(again.rfind(kErrorStart, 0), 0u) << again;
    const auto afterFailure = server.session();
    EXPECT_EQ(afterFailure.signIn, first.signIn);
    EXPECT_FALSE(afterFailure.userConnected);

    // Each sign-in draws a new identifier; the alias source is recorded, its target connected.
    EXPECT_EQ(userSignIn(c, "oldb ", "planner"), "Passed.");
    const auto second = server.session();
    EXPECT_EQ(second.signIn.session_database, "OLDB");
    EXPECT_EQ(second.signIn.session_username, "PLANNER");
    EXPECT_EQ(second.userDatabase, "DEMOB");
    EXPECT_NE(second.signIn.session_guid, first.signIn.session_guid);
}

TEST_F(ServerMethods, LogAccessUsesTheServiceTwinForTheServerModuleOnly) {
    ASSERT_EQ(serverSignIn(c, "DEMOA"), "Passed;demosvc");
    // Process id and port make the text unique to this test's server, so the searches below find
    // no rows of other runs.
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(server.port());
    const std::string action = "Kavix Server Started;" + tag + ";;N/A;N/A;N/A;N/A;Lat:N/A;Lon:N/A;";
    auto logAccess = [&](const std::string& user, std::int32_t module, const std::string& what) {
        return call(c, "KAVIX_LogAccess",
                    {Value(user), Value(module), Value(what), Value("OS/1.0.0.1"),
                     Value(std::int32_t{12})});
    };
    // Reads past the server. The columns are then checked by position: 0 is the user, 2 the
    // module, 4 the version and 5 the process time.
    auto rowsOf = [&](const std::string& what) {
        return queryDirect("DEMOA", "SELECT * FROM SITEBASE.MODLOG WHERE ACTION = '" + what + "'");
    };
    // Module 2000 is written on the service connection and so passes before any user has signed
    // in. Module 2001 needs the user connection: the next call fails and must leave no row.
    EXPECT_EQ(logAccess("DEMOSVC", 2000, action), "Passed.");
    const std::string noUser = logAccess("DEMOSVC", 2001, "menu " + tag);
    EXPECT_EQ(noUser.rfind(kErrorStart, 0), 0u) << noUser;
    EXPECT_TRUE(rowsOf("menu " + tag).empty());
    const auto startUp = rowsOf(action);
    ASSERT_EQ(startUp.size(), 1u);
    EXPECT_EQ(startUp[0].at(0), Value("DEMOSVC"));
    EXPECT_EQ(startUp[0].at(2).toInt64(), 2000);
    EXPECT_EQ(startUp[0].at(4), Value("OS/1.0.0.1"));
    EXPECT_EQ(startUp[0].at(5).toInt64(), 12);

    // The call that failed before now passes with the same module number, because the user
    // connection exists.
    ASSERT_EQ(userSignIn(c, "DEMOA", "scout"), "Passed.");
    EXPECT_EQ(logAccess("SCOUT", 2001, "menu " + tag), "Passed.");
    const auto menu = rowsOf("menu " + tag);
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].at(0), Value("SCOUT"));
    EXPECT_EQ(menu[0].at(2).toInt64(), 2001);
}

TEST_F(ServerMethods, DataRequestsNeedTheUserConnection) {
    ASSERT_EQ(serverSignIn(c, "DEMOA"), "Passed;demosvc");
    // A service sign-in alone is not enough for a data method. The failure is raised as an error
    // here and not returned as text.
    const auto [kind, message] = failure([&] { attendance(c, 1, kRunDate); });
    EXPECT_EQ(kind, "EDatabaseError");
    EXPECT_FALSE(server.session().userConnected);
    ASSERT_EQ(userSignIn(c, "DEMOA", "grower"), "Passed.");
    EXPECT_EQ(attendance(c, 1, kRunDate), "Passed.");
}

TEST_F(ServerMethods, AMethodsPreparedRowsAreReadAgainAndOtherParametersReplaceThem) {
    ASSERT_EQ(userSignIn(c, "DEMOA", "grower"), "Passed.");
    const std::string provider = "DSP_0004_AttendanceTeam";
    // These reads send their own parameters and serve as the yardstick. If both teams had the same
    // rows, the comparisons below could not tell whose rows came back, so that is ruled out first.
    const auto team2 = read(c, provider, attendanceParams(2, kRunDate.date));
    const auto team1 = read(c, provider, attendanceParams(1, kRunDate.date));
    ASSERT_FALSE(team1.rows.empty());
    ASSERT_NE(team1.rows, team2.rows);

    ASSERT_EQ(attendance(c, 1, kRunDate), "Passed.");
    EXPECT_TRUE(isOpen(server.session(), "SQLDS_0004_AttendanceTeam"));
    EXPECT_EQ(server.session().lastActivity, "AttendanceTeam(1,2019-Jul-22)");
    EXPECT_EQ(server.session().signIn.session_accessed, "\"2019-Jul-22 14:05:09\"");
    // No parameters are sent, so these reads serve the rows that the method prepared. Reading
    // twice shows that each starts at the first row and uses nothing up.
    const auto first = read(c, provider);
    const auto second = read(c, provider);
    EXPECT_EQ(first.rows, team1.rows);
    EXPECT_EQ(second.rows, team1.rows);
    EXPECT_TRUE(first.endOfData);
    EXPECT_TRUE(isOpen(server.session(), "SQLDS_0004_AttendanceTeam"))
        << "a prepared statement stays prepared";

    // Packets: a new read starts over, a resumed one continues.
    const auto part = read(c, provider, std::nullopt, 2);
    // A team may have fewer rows than the packet asks for, hence the smaller of the two numbers.
    ASSERT_EQ(part.rows.size(), std::min<std::size_t>(2, team1.rows.size()));
    const auto whole = read(c, provider);
    EXPECT_EQ(whole.rows, team1.rows);
    auto packets = read(c, provider, std::nullopt, 3);
    auto rows = packets.rows;
    // Goes on until the server reports the end: seven rows would come as 3, 3 and 1. Without
    // resume each packet would start at the first row again and the loop might never finish.
    while (!packets.endOfData) {
        packets = read(c, provider, std::nullopt, 3, true);
        rows.insert(rows.end(), packets.rows.begin(), packets.rows.end());
    }
    EXPECT_EQ(rows, team1.rows);

    // The parameters the method filled, then a read with other values.
    const auto params = c.providerParameters(provider);
    ASSERT_EQ(params.size(), 4u);
    // The method was given a date with the time 16:45:30; the statement holds the day alone.
    EXPECT_EQ(params[0].value, Value(kRunDate.date));
    EXPECT_EQ(params[3].value, Value(std::int32_t{1}));
    EXPECT_EQ(read(c, provider, attendanceParams(2, kRunDate.date)).rows, team2.rows);
    // A read with its own values overwrites those of the method for good: the plain read after it
    // still gives team 2.
    EXPECT_EQ(read(c, provider).rows, team2.rows) << "the method's rows are gone";

    // A second call with other values leaves the statement with those.
    ASSERT_EQ(attendance(c, -1, kOtherDate), "Passed.");
    EXPECT_EQ(server.session().lastActivity, "AttendanceTeam(-1,2019-Jul-19)");
    EXPECT_TRUE(read(c, provider).rows.empty());
    const auto lines = server.logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("AttendanceTeam(-1,2019-Jul-19)") != std::string::npos;
    }));
}

// A packet of no rows would never reach the end: refused. "resume" with nothing to continue
// (no earlier read, or one that reached the end) starts at the first row. An execution reports
// the rows it changed.
TEST_F(ServerMethods, PacketEdgesAndRowsAffected) {
    ASSERT_EQ(userSignIn(c, "DEMOA", "grower"), "Passed.");
    const std::string provider = "DSP_0004_AttendanceTeam";
    try {
        // Only the exact message is accepted: the client must learn that the row count was wrong
        // and which counts are allowed.
        read(c, provider, attendanceParams(1, kRunDate.date), 0);
        ADD_FAILURE() << "a packet of no rows was served";
    } catch (const client::RemoteError& e) {
        EXPECT_STREQ(e.what(), "A packet read needs a row count of at least 1, or -1 for all rows");
    }
    const auto all = read(c, provider, attendanceParams(1, kRunDate.date));
    ASSERT_FALSE(all.rows.empty());
    // The read before it reached the end, so there is nothing to continue and all rows come again.
    EXPECT_EQ(read(c, provider, std::nullopt, -1, true).rows, all.rows);

    using protocol::Param;
    const auto in = protocol::ParamDirection::Input;
    protocol::ExecuteProvider note;
    note.provider = "D0024_AddWorkerNote";
    note.params =
        std::vector<Param>{Param{"EMPLOYEE", ValueType::Int32, 0, in, Value(std::int32_t{1})},
                           Param{"COMMENT", ValueType::String, 0, in, Value("counted")},
                           Param{"NOTEDATE", ValueType::Date, 0, in, Value(kRunDate.date)},
                           Param{"MODIFIER", ValueType::String, 0, in, Value("GROWER")}};
    EXPECT_EQ(c.executeProvider(note).rowsAffected, 1);
}

// Zero bytes and an empty text are values, not NULL: stored as they were, and an empty text read
// back as one.
TEST_F(ServerMethods, EmptyBlobsAndTextsAreNotNull) {
    ASSERT_EQ(userSignIn(c, "DEMOA", "grower"), "Passed.");
    // Gives a number from 1000000 to 1999999, clear of the employees that other tests use and
    // different between processes whose ids differ in the last six digits.
    const std::int32_t id = 1000000 + static_cast<std::int32_t>(::getpid() % 1000000);
    using protocol::Param;
    const auto in = protocol::ParamDirection::Input;
    protocol::ExecuteProvider photo;
    photo.provider = "D0019_IPMAddPhoto";
    // One blob is empty and the other holds a single byte, so the check below also shows that the
    // two are not mixed up.
    photo.params = std::vector<Param>{Param{"PHOTO_ID", ValueType::Int32, 0, in, Value(id)},
                                      Param{"PHOTO", ValueType::Blob, 0, in, Value(Blob{})},
                                      Param{"PHOTO_TN", ValueType::Blob, 0, in, Value(Blob{7})},
                                      Param{"MODIFIER", ValueType::String, 0, in, Value("")}};
    EXPECT_EQ(c.executeProvider(photo).rowsAffected, 1);
    // Compares the whole row as the database holds it, without the server's reading code in
    // between. A NULL would differ from the empty values expected here.
    EXPECT_EQ(queryDirect("DEMOA",
                          "SELECT PHOTO, PHOTO_TN, MODIFIER FROM LBR2.IPM_PHOTOS WHERE "
                          "PHOTO_ID = " +
                              std::to_string(id)),
              (std::vector<Row>{{Value(Blob{}), Value(Blob{7}), Value("")}}));

    protocol::ExecuteProvider note;
    note.provider = "D0024_AddWorkerNote";
    note.params =
        std::vector<Param>{Param{"EMPLOYEE", ValueType::Int32, 0, in, Value(id)},
                           Param{"COMMENT", ValueType::String, 0, in, Value("")},
                           Param{"NOTEDATE", ValueType::Date, 0, in, Value(kRunDate.date)},
                           Param{"MODIFIER", ValueType::String, 0, in, Value("GROWER")}};
    EXPECT_EQ(c.executeProvider(note).rowsAffected, 1);
    const auto notes =
        read(c, "D0023_WorkerNotes",
             std::vector<Param>{Param{"EMPLOYEE", ValueType::Int32, 0, in, Value(id)}})
            .rows;
    // The employee number is new, so the note just written is the only one.
    ASSERT_EQ(notes.size(), 1u);
    // Column 2 of this provider is the note's text.
    EXPECT_EQ(notes[0].at(2), Value(""));
}

TEST_F(ServerMethods, EachMethodFillsItsStatementAndNamesItsActivity) {
    ASSERT_EQ(userSignIn(c, "DEMOA", "grower"), "Passed.");
    struct Case {
        std::string method;
        std::vector<Value> inputs;
        std::vector<std::string> statements;
        std::string provider;
        std::string username;  // the USERNAME the statement holds
        std::string activity;
        // False where the call passes but the statement finds nothing.
        bool rows = true;  // a lower-case name matches no rights: it is passed on unchanged
    };
    // RetrieveMenu trims the name and puts it in upper case for the statement but logs it as
    // given, blanks included. The other methods pass the name on as it came. MainMenuStats opens
    // two statements, of which the second is read below.
    const std::vector<Case> cases = {
        {"KAVIX_RetrieveMenu",
         {Value("  grower ")},
         {"SQLDS_0003_GetMenu"},
         "DSP_0003_GetMenu",
         "GROWER",
         "RetrieveMenu(  grower )"},
        {"KAVIX_ActiveTeamList",
         {Value("grower"), Value(kRunDate)},
         {"SQLDS_0006_ActiveTeamList"},
         "DSP_0006_ActiveTeamList",
         "grower",
         "ActiveTeamList(grower,2019-Jul-22)",
         false},
        {"KAVIX_ActivityChart",
         {Value("GROWER"), Value(kRunDate)},
         {"SQLDS_0008_ActivityChart"},
         "DSP_0008_ActivityChart",
         "GROWER",
         "ActivityChart(GROWER,2019-Jul-22)"},
        {"KAVIX_MainMenuStats",
         {Value("GROWER"), Value(kRunDate)},
         {"SQLDS_0005_MainMenuStats", "SQLDS_0007_MainMenuStats2"},
         "DSP_0007_MainMenuStats2",
         "GROWER",
         "MainMenuStats(GROWER,2019-Jul-22)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.method);
        EXPECT_EQ(call(c, k.method, k.inputs), "Passed.");
        const auto s = server.session();
        for (const auto& st : k.statements) EXPECT_TRUE(isOpen(s, st)) << st;
        EXPECT_EQ(s.lastActivity, k.activity);
        // Without this flag a provider that lost its USERNAME parameter would pass the loop
        // unchecked.
        bool found = false;
        for (const auto& p : c.providerParameters(k.provider)) {
            if (p.name == "USERNAME") {
                found = true;
                EXPECT_EQ(p.value, Value(k.username));
            } else if (p.name.rfind("RUNDATE", 0) == 0) {
                // The time of day must be gone from every date parameter.
                EXPECT_EQ(p.value, Value(kRunDate.date));
            }
        }
        EXPECT_TRUE(found);
        const auto rows = read(c, k.provider);
        EXPECT_EQ(rows.rows.empty(), !k.rows);
        // The column list must be there even when there are no rows, as for "grower" in lower
        // case.
        EXPECT_FALSE(rows.fields.empty());
    }
    // The menu of the user: read twice, the same rows.
    EXPECT_EQ(read(c, "DSP_0003_GetMenu").rows, read(c, "DSP_0003_GetMenu").rows);
}

// A client's read may leave a parameter of another type than the method means (an integer
// USERNAME, say): the method fills the type with the value, and works as in a fresh session.
TEST_F(ServerMethods, MethodsFillTheTypesOfTheirParametersWhateverAClientLeftThere) {
    // This session never sends a parameter of a wrong type, so its rows show what each method
    // should give.
    client::ClientConnection fresh;
    fresh.open(server.options());
    for (auto* session : {&c, &fresh})
        ASSERT_EQ(userSignIn(*session, "DEMOA", "grower"), "Passed.");
    // The type follows the value, so an integer is really declared as one on the wire and does not
    // arrive as a badly filled text or date.
    const auto param = [](const char* name, Value v) {
        const ValueType type = v.type();
        return protocol::Param{name, type, 0, protocol::ParamDirection::Input, std::move(v)};
    };
    // Three of the providers take the same four parameters.
    const auto teamDay = [&](Value day, Value user) {
        return std::vector<protocol::Param>{param("RUNDATE1", day), param("RUNDATE2", day),
                                            param("RUNDATE3", day), param("USERNAME", user)};
    };
    struct Case {
        std::string provider;
        std::vector<protocol::Param> sent;
        std::string method;
        std::vector<Value> inputs;
    };
    const std::vector<Case> cases = {
        {"DSP_0003_GetMenu",
         {param("USERNAME", Value(std::int32_t{42}))},
         "KAVIX_RetrieveMenu",
         {Value("GROWER")}},
        {"DSP_0004_AttendanceTeam",
         {param("RUNDATE1", Value(std::int32_t{7})), param("RUNDATE2", Value(std::int32_t{7})),
          param("RUNDATE3", Value(std::int32_t{7})), param("TEAM", Value("one"))},
         "KAVIX_AttendanceTeam",
         {Value(std::int32_t{1}), Value(kRunDate)}},
        {"DSP_0006_ActiveTeamList",
         teamDay(Value(std::int32_t{7}), Value(std::int32_t{42})),
         "KAVIX_ActiveTeamList",
         {Value("GROWER"), Value(kRunDate)}},
        {"DSP_0008_ActivityChart",
         teamDay(Value(std::int32_t{7}), Value(std::int32_t{42})),
         "KAVIX_ActivityChart",
         {Value("GROWER"), Value(kRunDate)}},
        {"DSP_0007_MainMenuStats2",
         teamDay(Value("day"), Value(std::int32_t{42})),
         "KAVIX_MainMenuStats",
         {Value("GROWER"), Value(kRunDate)}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.provider);
        try {
            read(c, k.provider, k.sent);  // answered or refused, its values stay
        } catch (const client::RemoteError&) {
        }
        ASSERT_EQ(call(c, k.method, k.inputs), "Passed.");
        ASSERT_EQ(call(fresh, k.method, k.inputs), "Passed.");
        const auto rows = read(c, k.provider).rows;
        // Equal rows alone could both be empty, so the next check asks for at least one.
        EXPECT_EQ(rows, read(fresh, k.provider).rows);
        EXPECT_FALSE(rows.empty());
    }
}

// An empty change set asks for nothing: every writable provider accepts it, also one whose
// statement has no single table to write back to; a read-only one refuses it as it refuses any.
TEST_F(ServerMethods, AnEmptyChangeSetIsAcceptedByEveryWritableProvider) {
    // Some providers work on the service connection and others on the user's, so both are signed
    // in before the walk through the catalogue.
    ASSERT_EQ(serverSignIn(c, "DEMOA"), "Passed;demosvc");
    ASSERT_EQ(userSignIn(c, "DEMOA", "grower"), "Passed.");
    // Walks the server's own list, so a provider added later is tested without a change here.
    for (const catalogue::CatalogueEntry& e : catalogue::catalogueEntries()) {
        SCOPED_TRACE(e.provider);
        protocol::ApplyUpdates changes;
        changes.provider = e.provider;
        changes.maxErrors = -1;
        if (e.readOnly) {
            EXPECT_EQ(failure([&] { c.applyUpdates(changes); }).second,
                      "Cannot apply updates to a ReadOnly provider");
            continue;
        }
        const protocol::ApplyResult r = c.applyUpdates(changes);
        EXPECT_EQ(r.errorCount, 0);
        EXPECT_TRUE(r.failed.empty());
    }
}

// Names the server does not have and values of the wrong type are the client's mistakes: it is
// told, and nothing is offered to the error notification.
TEST_F(ServerMethods, BadInputIsAnsweredAndNotReported) {
    ASSERT_EQ(userSignIn(c, "DEMOA", "grower"), "Passed.");
    // Only the value is changed: the parameter still declares an integer but carries a text.
    auto badTeam = attendanceParams(1, kRunDate.date);
    badTeam[3].value = Value("one");
    struct Case {
        const char* name;
        std::function<void()> request;
        std::string kind;
    };
    // Names that do not exist and a missing input give the plain Exception; a value that cannot be
    // converted gives EConvertError.
    const std::vector<Case> cases = {
        {"unknown method", [&] { call(c, "KAVIX_Nothing", {}); }, "Exception"},
        {"unknown class", [&] { c.callMethod("TOther.KAVIX_RetrieveMenu", {Value("x")}); },
         "Exception"},
        {"unknown provider", [&] { read(c, "DSP_9999_Nothing"); }, "Exception"},
        {"unknown provider's parameters", [&] { c.providerParameters("DSP_9999_Nothing"); },
         "Exception"},
        {"input of the wrong type",
         [&] {
             call(c, "KAVIX_AttendanceTeam", {Value("one"), Value(kRunDate)});
         },
         "EConvertError"},
        {"too few inputs", [&] { call(c, "KAVIX_AttendanceTeam", {Value(std::int32_t{1})}); },
         "Exception"},
        {"provider value of the wrong type", [&] { read(c, "DSP_0004_AttendanceTeam", badTeam); },
         "EConvertError"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(failure(k.request).first, k.kind);
    }
    // Prints each unexpected report first, because the check after it would only say that the list
    // is not empty.
    for (const auto& e : server.offeredErrors()) ADD_FAILURE() << e;
    EXPECT_TRUE(server.offeredErrors().empty());
    // A fault of the server's is still offered.
    (void)failure([&] { serverSignIn(c, "DEMOZ"); });
    // Exactly one: the failed service sign-in is offered, and nothing from the cases above was.
    EXPECT_EQ(server.offeredErrors().size(), 1u);
}

TEST_F(ServerMethods, ASecondSignInClosesTheUserStatements) {
    ASSERT_EQ(userSignIn(c, "DEMOA", "grower"), "Passed.");
    ASSERT_EQ(attendance(c, 1, kRunDate), "Passed.");
    // Kept to compare with the read after the second sign-in; the demo database must give both
    // users the same rows for team 1.
    const auto all = read(c, "DSP_0004_AttendanceTeam").rows;
    (void)read(c, "DSP_0004_AttendanceTeam", std::nullopt, 1);  // left part-way
    ASSERT_TRUE(isOpen(server.session(), "SQLDS_0004_AttendanceTeam"));

    ASSERT_EQ(userSignIn(c, "DEMOA", "planner"), "Passed.");
    // Both the statement that the method opened and the read left part-way must be gone, since
    // they belonged to the connection that was replaced.
    EXPECT_TRUE(server.session().openStatements.empty());
    // The read runs the statement anew with the values it still holds.
    EXPECT_EQ(read(c, "DSP_0004_AttendanceTeam").rows, all);
    EXPECT_TRUE(server.session().openStatements.empty()) << "a read closes what it opened";
}

TEST_F(ServerMethods, TwoSessionsAreIsolated) {
    client::ClientConnection other;
    other.open(server.options());
    ASSERT_EQ(userSignIn(c, "DEMOA", "grower"), "Passed.");
    ASSERT_EQ(userSignIn(other, "DEMOB", "planner"), "Passed.");
    ASSERT_EQ(attendance(c, 1, kRunDate), "Passed.");
    ASSERT_EQ(attendance(other, 2, kRunDate), "Passed.");
    const auto mine = read(c, "DSP_0004_AttendanceTeam").rows;
    const auto theirs = read(other, "DSP_0004_AttendanceTeam").rows;
    // The right-hand read sends team 1 itself, so it does not depend on what the session kept.
    EXPECT_EQ(mine, read(c, "DSP_0004_AttendanceTeam", attendanceParams(1, kRunDate.date)).rows);
    EXPECT_NE(mine, theirs);

    // A failed sign-in in one session changes nothing in the other.
    EXPECT_EQ(userSignIn(other, "DEMOB", "planner", "bad").rfind(kErrorStart, 0), 0u);
    const auto sessions = server.sessions();
    ASSERT_EQ(sessions.size(), 2u);
    // The order of the board's rows is not relied on: the session is found by its user name, and
    // the other one is whichever is left.
    const auto& a = sessions[0].signIn.session_username == "GROWER" ? sessions[0] : sessions[1];
    const auto& b = &a == &sessions[0] ? sessions[1] : sessions[0];
    EXPECT_EQ(a.signIn.session_username, "GROWER");
    EXPECT_TRUE(a.userConnected);
    EXPECT_EQ(a.userDatabase, "DEMOA");
    EXPECT_EQ(b.signIn.session_username, "PLANNER");
    EXPECT_FALSE(b.userConnected);
    EXPECT_NE(a.signIn.session_guid, b.signIn.session_guid);
}

TEST_F(ServerMethods, MethodParameterListsAndUnknownProviders) {
    struct Case {
        std::string method;
        std::vector<std::pair<std::string, ValueType>> inputs;
    };
    const auto S = ValueType::String, I = ValueType::Int32, T = ValueType::Timestamp;
    const std::vector<Case> cases = {
        {"KAVIX_AuthenticationTest",
         {{"database", S}, {"username", S}, {"password", S}, {"ipaddress", S}}},
        {"KAVIX_AuthenticationServer", {{"database", S}, {"ipaddress", S}}},
        {"KAVIX_RetrieveMenu", {{"KavixUser", S}}},
        {"KAVIX_AttendanceTeam", {{"team", I}, {"rundate", T}}},
        {"KAVIX_ActiveTeamList", {{"username", S}, {"rundate", T}}},
        {"KAVIX_ActivityChart", {{"username", S}, {"rundate", T}}},
        {"KAVIX_MainMenuStats", {{"username", S}, {"rundate", T}}},
        {"KAVIX_LogAccess",
         {{"username", S}, {"module", I}, {"action", S}, {"version", S}, {"processtime", I}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.method);
        const auto params = c.methodParameters("TServerMethods1." + k.method);
        // One more than the inputs: the method's text result is listed as the last parameter.
        ASSERT_EQ(params.size(), k.inputs.size() + 1);
        // Place, name and type are all compared, so a swapped or renamed input fails here even if
        // the types still fit.
        for (std::size_t i = 0; i < k.inputs.size(); ++i) {
            EXPECT_EQ(params[i].name, k.inputs[i].first);
            EXPECT_EQ(params[i].type, k.inputs[i].second);
            EXPECT_EQ(params[i].direction, protocol::ParamDirection::Input);
        }
        EXPECT_EQ(params.back().direction, protocol::ParamDirection::Result);
        EXPECT_EQ(params.back().type, ValueType::String);
    }
    // The number of providers the server exports; adding or removing one means changing it here.
    EXPECT_EQ(c.listProviders().size(), 31u);
    const auto [kind, message] = failure([&] { read(c, "DSP_9999_Nothing"); });
    EXPECT_EQ(message, "Provider not exported: DSP_9999_Nothing");

    // Change sets reach the provider, which refuses them when it is read-only.
    ASSERT_EQ(serverSignIn(c, "DEMOA"), "Passed;demosvc");
    const auto before = read(c, "DSP_0000_System").rows;
    protocol::ApplyUpdates changes;
    changes.provider = "DSP_0000_System";
    changes.fieldNames = {"KEY", "VALUE", "TIMESTAMP"};
    changes.rows.push_back(
        {protocol::ChangeKind::Insert, {}, {Value(std::int32_t{99}), Value("x"), Value()}});
    const auto refused = failure([&] { c.applyUpdates(changes); });
    EXPECT_EQ(refused.second, "Cannot apply updates to a ReadOnly provider");
    // The refusal has to be complete: the rows equal those read before it.
    EXPECT_EQ(read(c, "DSP_0000_System").rows, before);
}

// A statement text is refused by the provider, once, with one error class, whichever
// operation carries it; the read left part-way goes on after it.
TEST_F(ServerMethods, StatementTextsAreRefusedAsDatabaseErrors) {
    ASSERT_EQ(userSignIn(c, "DEMOA", "grower"), "Passed.");
    const std::string provider = "DSP_0004_AttendanceTeam";
    const auto all = read(c, provider, attendanceParams(1, kRunDate.date));
    // With a single row the packet of one below would already be the whole result, and nothing
    // would be left to resume.
    ASSERT_GE(all.rows.size(), 2u);
    // Leaves the read standing after its first row while the two refused requests pass.
    const auto first = read(c, provider, std::nullopt, 1);
    // The text travels once in a read and once in an execution; both must fail with the same class
    // and message.
    const std::function<void()> calls[] = {
        [&] {
            protocol::ReadProvider r;
            r.provider = provider;
            r.commandText = "DELETE FROM LBR2.EMPLOYEE";
            c.readProvider(r);
        },
        [&] {
            c.executeProvider({"D0024_AddWorkerNote", std::nullopt, "DROP TABLE X"});
        },
    };
    for (const auto& call : calls) {
        const auto [kind, message] = failure(call);
        EXPECT_EQ(kind, "EDatabaseError");
        EXPECT_EQ(message, "CommandText changes are not allowed");
    }
    // Takes up the rows after the first. Put together they must equal the full result: a refusal
    // that closed or restarted the read would lose or repeat rows.
    auto rest = read(c, provider, std::nullopt, -1, true);
    rest.rows.insert(rest.rows.begin(), first.rows.begin(), first.rows.end());
    EXPECT_EQ(rest.rows, all.rows);
}

// Each account works within the role that kavix-admin gave it, whichever session prepared a
// statement first: the reader CLERK reads and adds to the access log but writes no note, the
// service account reads no worker, GROWER writes; a refusal ends only its request.
TEST_F(ServerMethods, EachAccountWorksWithinItsRole) {
    using protocol::Param;
    const auto in = protocol::ParamDirection::Input;
    const std::string tag = "role " + std::to_string(::getpid());
    protocol::ExecuteProvider note;
    note.provider = "D0024_AddWorkerNote";
    note.params =
        std::vector<Param>{Param{"EMPLOYEE", ValueType::Int32, 0, in, Value(std::int32_t{1001})},
                           Param{"COMMENT", ValueType::String, 0, in, Value(tag)},
                           Param{"NOTEDATE", ValueType::Date, 0, in, Value(kRunDate.date)},
                           Param{"MODIFIER", ValueType::String, 0, in, Value("TEST")}};
    protocol::ReadProvider notes;
    notes.provider = "D0023_WorkerNotes";
    notes.params =
        std::vector<Param>{Param{"EMPLOYEE", ValueType::Int32, 0, in, Value(std::int32_t{1001})}};
    notes.rowCount = -1;
    // Checks kind and state and returns the message for a closer look. As in failure(), a request
    // that succeeds is recorded and gives an empty text.
    const auto refusal = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const client::RemoteError& e) {
            EXPECT_EQ(e.kind(), "EDatabaseError");
            // 42501 is the standard SQL state for missing privileges, so it holds for either
            // engine although their messages differ.
            EXPECT_EQ(e.sqlState(), "42501") << e.what();
            return e.what();
        }
        ADD_FAILURE() << "the request did not fail";
        return {};
    };
    // Counts past the server. The expected numbers follow the grower's inserts: 1 after the first,
    // still 1 after the clerk's refusal, 2 after the second.
    const auto written = [&] {
        return queryDirect("DEMOA",
                           "SELECT COUNT(*) FROM LBR2.EMPLOYEENOTE WHERE COMMENT = '" + tag + "'")
            .at(0)
            .at(0)
            .toInt64();
    };

    ASSERT_EQ(userSignIn(c, "DEMOA", "grower"), "Passed.");
    EXPECT_EQ(c.executeProvider(note).rowsAffected, 1);
    client::ClientConnection clerk;
    clerk.open(server.options());
    ASSERT_EQ(userSignIn(clerk, "DEMOA", "clerk"), "Passed.");
    const std::string refused = refusal([&] { clerk.executeProvider(note); });
#ifndef KAVIX_METHODS_ON_POSTGRESQL
    // The embedded engine names the account, the operation and the table. The PostgreSQL build
    // words this differently, so there only the state is compared.
    EXPECT_EQ(refused.rfind("[Kavix][Embedded] SQL0551N  \"CLERK\" ", 0), 0u) << refused;
    EXPECT_NE(refused.find("\"INSERT\" on object \"LBR2.EMPLOYEENOTE\""), std::string::npos)
        << refused;
#endif
    EXPECT_EQ(written(), 1);
    EXPECT_FALSE(clerk.readProvider(notes).rows.empty());
    EXPECT_EQ(call(clerk, "KAVIX_LogAccess",
                   {Value("CLERK"), Value(std::int32_t{2001}), Value(tag), Value("1.0"),
                    Value(std::int32_t{1})}),
              "Passed.");
    EXPECT_EQ(c.executeProvider(note).rowsAffected, 1);  // after the refusal, on the same handles
    EXPECT_EQ(written(), 2);

    client::ClientConnection service;
    service.open(server.options());
    ASSERT_EQ(serverSignIn(service, "DEMOA"), "Passed;demosvc");
    // The request is turned to the system values, which take no parameters, so the employee is
    // removed and set again further down.
    notes.provider = "DSP_0000_System";
    notes.params.reset();
    EXPECT_FALSE(service.readProvider(notes).rows.empty());
    // Worker notes need the user connection, so the service account signs in there as well and is
    // then stopped by its rights alone.
    ASSERT_EQ(userSignIn(service, "DEMOA", "demosvc"), "Passed.");
    notes.provider = "D0023_WorkerNotes";
    notes.params =
        std::vector<Param>{Param{"EMPLOYEE", ValueType::Int32, 0, in, Value(std::int32_t{1001})}};
    refusal([&] { service.readProvider(notes); });
}

// Rows that a read holds (its answer, and what a packet read leaves for later) stay within
// MaxPendingReadBytes, the answers that all sessions build at once within
// MaxServerPendingReadBytes, an answer within
// MaxFrameSize: a read that would pass one fails with an error naming it, before it reads on, and
// the session goes on.
TEST(ServerMethodsModule, AReadBeyondItsLimitsFailsNamingTheSetting) {
    const std::string provider = "DSP_0001_Workers";
    // Five parameters: the same day four times, then the user whose workers are listed. A name
    // without rights gives an empty answer, which is used below.
    const auto workers = [](const std::string& user) {
        using protocol::Param;
        const Value day(kRunDate.date);
        std::vector<Param> p;
        for (const char* n : {"STARTDATE1", "STARTDATE2", "STARTDATE3", "STARTDATE4"})
            p.push_back({n, ValueType::Date, 0, protocol::ParamDirection::Input, day});
        p.push_back(
            {"USERNAME1", ValueType::String, 0, protocol::ParamDirection::Input, Value(user)});
        return p;
    };
    protocol::RowSet all;
    {
        // A server with the usual limits supplies the full result. The block ends it before the
        // tight ones start.
        MethodsServer roomy;
        client::ClientConnection c;
        c.open(roomy.options());
        ASSERT_EQ(userSignIn(c, "DEMOA", "grower"), "Passed.");
        all = read(c, provider, workers("GROWER"));
        // Two conditions for the cases below: a packet of one must leave rows over, and the whole
        // answer must be larger than the 4096 bytes allowed in the last case.
        ASSERT_GE(all.rows.size(), 2u);
        ASSERT_GT(protocol::encodeAnswer({1, all}).size(), 4096u);
    }
    struct Case {
        const char* setting;
        std::function<void(Settings&)> tighten;
        std::int64_t packet;  // -1: all rows at once
    };
    // A limit of 1 byte is passed by any row, so these fail for a full read and for a packet of
    // one alike. The frame limit is still large enough for sign-ins and small packets.
    const Case cases[] = {
        {"MaxPendingReadBytes", [](Settings& s) { s.maxPendingReadBytes = 1; }, -1},
        {"MaxPendingReadBytes", [](Settings& s) { s.maxPendingReadBytes = 1; }, 1},
        {"MaxServerPendingReadBytes", [](Settings& s) { s.maxServerPendingReadBytes = 1; }, -1},
        {"MaxServerPendingReadBytes", [](Settings& s) { s.maxServerPendingReadBytes = 1; }, 1},
        {"MaxFrameSize", [](Settings& s) { s.maxFrameSize = 4096; }, -1},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.setting) + " " + std::to_string(t.packet));
        // Fresh settings for each case, so that only one limit is tight at a time.
        Settings settings = methodsSettings(std::filesystem::temp_directory_path());
        t.tighten(settings);
        MethodsServer server(settings);
        client::ClientConnection c;
        c.open(server.options());
        ASSERT_EQ(userSignIn(c, "DEMOA", "grower"), "Passed.");
        const auto [kind, message] =
            failure([&] { read(c, provider, workers("GROWER"), t.packet); });
        // The frame limit is reported with the plain Exception class, the two limits on pending
        // bytes as database errors.
        EXPECT_EQ(kind, t.setting == std::string("MaxFrameSize") ? "Exception" : "EDatabaseError");
        EXPECT_NE(message.find("(setting \"" + std::string(t.setting) + "\")"), std::string::npos)
            << message;
        // The failed read must not leave its statement open, or its rows would go on being held.
        EXPECT_FALSE(isOpen(server.session(), "SQLDS_0001_Workers"));
        // The session goes on: a read that holds nothing, and one that fits.
        EXPECT_TRUE(read(c, provider, workers("NOBODY")).rows.empty());
        // Only here can the grower's rows still be read: they fit in smaller packets, while a
        // limit of 1 byte would refuse even a single row.
        if (t.setting == std::string("MaxFrameSize")) {
            protocol::RowSet packets = read(c, provider, workers("GROWER"), 2);
            while (!packets.endOfData) {
                // Sends no parameters: the read goes on with the values of the first packet.
                auto more = read(c, provider, std::nullopt, 2, true);
                packets.rows.insert(packets.rows.end(), more.rows.begin(), more.rows.end());
                // The loop looks at packets, so the end has to be carried over from the newest
                // packet or it would never stop.
                packets.endOfData = more.endOfData;
            }
            // Other tests punch on the shared site meanwhile, so only who each row is (employee,
            // name, team, shift) must match; the punches and hours may have moved on.
            const auto who = [](const std::vector<Row>& rows) {
                std::vector<Row> out;
                // Copies the first four columns of each row; a row with fewer would be read past
                // its end.
                for (const Row& r : rows) out.emplace_back(r.begin(), r.begin() + 4);
                return out;
            };
            EXPECT_EQ(who(packets.rows), who(all.rows));
        }
    }
}

}  // namespace
}  // namespace kavix::testing
