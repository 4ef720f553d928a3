// Sessions on PostgreSQL sites: each account's own rights, a server restart under a session,
// and many sessions writing at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "client/client_connection.h"
#include "client/remote_error.h"
#include "methods_server.h"
#include "tests/support/pg_site.h"

namespace kavix::testing {
namespace {

using protocol::Param;

// Adds the class name that the server expects before a method, so the tests give the bare method
// name. The answer is the method's own text; an error that the server sends is thrown as
// RemoteError instead.
std::string call(client::ClientConnection& c, const std::string& method,
                 std::vector<Value> inputs) {
    return c.callMethod("TServerMethods1." + method, std::move(inputs));
}

// Returns the answer unchecked: a test can assert on it, and a worker thread can turn a bad one
// into an exception. The last input is the address that the client claims to have.
std::string userSignIn(client::ClientConnection& c, const std::string& database,
                       const std::string& user, const std::string& password = kDemoPassword) {
    return call(c, "KAVIX_AuthenticationTest",
                {Value(database), Value(user), Value(password), Value("Local Server")});
}

Param in(const std::string& name, Value v) {
    // The type has to be read before v is moved into the parameter. For in("ENDING", Value()) it
    // is whatever type an empty Value reports, so a NULL goes out without a date type.
    const ValueType type = v.type();
    return Param{name, type, 0, protocol::ParamDirection::Input, std::move(v)};
}

// Drops the result, so a refusal shows only as the exception that executeProvider throws.
void execute(client::ClientConnection& c, const std::string& provider, std::vector<Param> params) {
    protocol::ExecuteProvider e;
    e.provider = provider;
    e.params = std::move(params);
    c.executeProvider(e);
}

// Date and modifier are the same for every note, so a test can find its own rows by the text
// alone; that is why the texts below carry the process id.
std::vector<Param> note(std::int32_t employee, const std::string& text) {
    return {in("EMPLOYEE", Value(employee)), in("COMMENT", Value(text)),
            in("NOTEDATE", Value(Date{2019, 7, 22})), in("MODIFIER", Value("TEST"))};
}

// A punch without an end. The day is taken from the start: 2019-07-22 06:03:10 goes to STARTING as
// it is, and 2019-07-22 to all five STARTDATE parameters, which must agree.
std::vector<Param> punch(std::int32_t employee, const Timestamp& at, const std::string& modifier) {
    const Date day = at.date;
    return {in("EMPLOYEE1", Value(employee)),
            in("STARTING", Value(at)),
            in("STARTDATE", Value(day)),
            in("ENDING", Value()),
            in("ENDDATE", Value()),
            in("STARTDATE2", Value(day)),
            in("STARTDATE3", Value(day)),
            in("STARTDATE4", Value(day)),
            in("STARTDATE5", Value(day)),
            in("ACTIVITY", Value(std::int32_t{101})),
            in("GREENHOUSE", Value(std::int32_t{1})),
            in("PHASE", Value(std::int32_t{1})),
            in("PATH", Value(std::int32_t{101})),
            in("SHIFT", Value(std::int32_t{1})),
            in("TEAM", Value(std::int32_t{1})),
            in("STATION", Value(std::int32_t{1})),
            in("MODIFIER", Value(modifier))};
}

// Runs a request that must fail and returns its message. Another error kind is recorded but the
// text still comes back; an exception that is no RemoteError passes through. When nothing fails
// the result is empty, so the caller's search in the text fails too.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const client::RemoteError& e) {
        EXPECT_EQ(e.kind(), "EDatabaseError");
        return e.what();
    }
    ADD_FAILURE() << "the request did not fail";
    return {};
}

// Asks DEMOA directly, past the server and its accounts, so the number shows what was really
// written. The statement must give a number in the first column of its first row.
std::int64_t count(const std::string& sql) {
    return queryDirect("DEMOA", sql).at(0).at(0).toInt64();
}

TEST(PostgresSessions, EachSessionWorksUnderItsOwnAccountsRights) {
    MethodsServer server;
    client::ClientConnection grower, clerk;
    grower.open(server.options());
    clerk.open(server.options());
    ASSERT_EQ(userSignIn(grower, "DEMOA", "grower"), "Passed.");
    ASSERT_EQ(userSignIn(clerk, "DEMOA", "clerk"), "Passed.");

    // The process id keeps rows of other test runs on the same cluster out of the count below.
    const std::string tag = "rights " + std::to_string(::getpid());
    execute(grower, "D0024_AddWorkerNote", note(1001, tag));
    const std::string refused =
        failureOf([&] { execute(clerk, "D0024_AddWorkerNote", note(1001, tag)); });
    // The text must be the database's own refusal. PostgreSQL folds unquoted names to lower case,
    // hence employeenote here and EMPLOYEENOTE in the query below.
    EXPECT_NE(refused.find("permission denied for table employeenote"), std::string::npos)
        << refused;
    // One row is the grower's: 0 would mean that it was lost, 2 that the clerk's insert got
    // through as well.
    EXPECT_EQ(count("SELECT COUNT(*) FROM LBR2.EMPLOYEENOTE WHERE COMMENT = '" + tag + "'"), 1);

    // The clerk still reads, and may write the access log; the refusal ended nothing.
    protocol::ReadProvider r;
    r.provider = "D0023_WorkerNotes";
    r.params = std::vector<Param>{in("EMPLOYEE", Value(std::int32_t{1001}))};
    r.rowCount = -1;
    EXPECT_FALSE(clerk.readProvider(r).rows.empty());
    EXPECT_EQ(call(clerk, "KAVIX_LogAccess",
                   {Value("CLERK"), Value(std::int32_t{2001}), Value(tag), Value("1.0"),
                    Value(std::int32_t{1})}),
              "Passed.");

    // A service account reads the system values but no worker.
    client::ClientConnection service;
    service.open(server.options());
    // No user has signed in on this session, so the system read below can only work on the service
    // connection.
    ASSERT_EQ(call(service, "KAVIX_AuthenticationServer", {Value("DEMOA"), Value("x")}),
              "Passed;demosvc");
    r.provider = "DSP_0000_System";
    // The request object is used again; the EMPLOYEE parameter of the notes read must not go along
    // to this provider.
    r.params.reset();
    EXPECT_FALSE(service.readProvider(r).rows.empty());
    // Notes are read on the user connection, so the service account signs in there too. Without
    // this the read would fail for want of a sign-in, not for want of rights.
    ASSERT_EQ(userSignIn(service, "DEMOA", "demosvc"), "Passed.");
    r.provider = "D0023_WorkerNotes";
    r.params = std::vector<Param>{in("EMPLOYEE", Value(std::int32_t{1001}))};
    const std::string noRead = failureOf([&] { service.readProvider(r); });
    EXPECT_NE(noRead.find("permission denied"), std::string::npos) << noRead;
}

TEST(PostgresSessions, SixteenSessionsWritingAtOnceLoseNothing) {
    MethodsServer server;
    // 16 sessions with 25 rounds each make 400 rows in each of the two tables.
    constexpr int kSessions = 16, kEach = 25;
    const std::string tag = "load" + std::to_string(::getpid());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < kSessions; ++s) {
        // s is copied because the loop goes on changing it; the rest is taken by reference and
        // outlives the threads, which are joined before the counts.
        threads.emplace_back([&, s] {
            try {
                client::ClientConnection c;
                c.open(server.options());
                // A throw ends this session's work and reaches the one handler that counts failed
                // sessions.
                if (userSignIn(c, "DEMOA", "grower") != "Passed.") throw Exception("sign-in");
                const std::string modifier = tag + "-" + std::to_string(s);
                for (int i = 0; i < kEach; ++i) {
                    // Session and round make the start unique: session 3, round 10 starts at
                    // 06:03:10. Both numbers stay below 60, as minutes and seconds must.
                    const Timestamp at{Date{2019, 7, 22}, Time{6, s, i}, 0};
                    // The remainder gives eight employees for sixteen sessions, so two sessions
                    // write for the same one at once: 3 and 11 both use 1103.
                    execute(c, "D0015_AddPunch", punch(1100 + s % 8, at, modifier));
                    execute(c, "D0024_AddWorkerNote",
                            note(1100 + s % 8, modifier + " note " + std::to_string(i)));
                }
            } catch (const std::exception& e) {
                // The exception must end here: one that left the thread's function would terminate
                // the whole test program.
                ++failures;
                ADD_FAILURE() << "session " << s << ": " << e.what();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // The hyphen before the percent sign ends the process id, so load12 does not also count the
    // rows of load123.
    EXPECT_EQ(count("SELECT COUNT(*) FROM LBR2.WORKDATA WHERE MODIFIER LIKE '" + tag + "-%'"),
              kSessions * kEach);
    EXPECT_EQ(count("SELECT COUNT(*) FROM LBR2.EMPLOYEENOTE WHERE COMMENT LIKE '" + tag + "-%'"),
              kSessions * kEach);
    // The plain count would miss one note lost and another stored twice: that is still 400 rows,
    // but 399 different texts.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT COMMENT) FROM LBR2.EMPLOYEENOTE WHERE COMMENT LIKE '" +
                    tag + "-%'"),
              kSessions * kEach);
}

TEST(PostgresSessions, ARestartFailsTheNextRequestAndTheServerGoesOn) {
    // The restart cuts every connection to the cluster, so this test has one to itself. It is
    // declared before the server and therefore outlives it.
    test::PrivateCluster cluster;
    const test::PgServer& pg = cluster.server();
    FixedClock clock(kDemoNow);
    ASSERT_EQ(test::runPgAdmin(pg, {"create", "SITE"}, clock).code, 0);
    for (const auto& [user, role] : {std::pair{"SITESVC", "service"}, {"WORKER", "writer"}}) {
        const auto r = test::runPgAdmin(pg, {"account", "add", "SITE", user, "--role", role}, clock,
                                        {}, std::string(kDemoPassword) + "\n");
        ASSERT_EQ(r.code, 0) << r.err;
    }
    Settings settings = test::pgSettings(pg);
    settings.serviceAccounts = {{{"SITE"}, "SITESVC", kDemoPassword}};
    MethodsServer server(settings);

    client::ClientConnection c;
    c.open(server.options());
    ASSERT_EQ(userSignIn(c, "SITE", "worker"), "Passed.");
    protocol::ReadProvider r;
    r.provider = "D0023_WorkerNotes";
    r.params = std::vector<Param>{in("EMPLOYEE", Value(std::int32_t{1}))};
    r.rowCount = -1;
    // The new site has no notes yet: an empty answer without an error shows that the account may
    // read and that its link works before the restart.
    EXPECT_TRUE(c.readProvider(r).rows.empty());

    // A session whose service connection has served: it meets the broken link on that one.
    client::ClientConnection service;
    service.open(server.options());
    ASSERT_EQ(call(service, "KAVIX_AuthenticationServer", {Value("SITE"), Value("x")}),
              "Passed;SITESVC");
    protocol::ReadProvider system;
    system.provider = "DSP_0000_System";
    system.rowCount = -1;
    service.readProvider(system);

    cluster.restart();
    auto linkFailure = [](const std::function<void()>& request) {
        try {
            request();
        } catch (const client::RemoteError& e) {
            // State and message are joined so that one comparison of the start checks both.
            return e.sqlState() + " " + e.what();
        }
        return std::string("no failure");
    };
    // Both connections of a session tell a broken link alike.
    const std::string message = linkFailure([&] { c.readProvider(r); });
    // rfind with position 0 looks only at the beginning, so 0 means that the message starts with
    // this text.
    EXPECT_EQ(message.rfind("08S01 FATAL:  terminating connection", 0), 0u) << message;
    const std::string serviceMessage = linkFailure([&] { service.readProvider(system); });
    EXPECT_EQ(serviceMessage.rfind("08S01 FATAL:  terminating connection", 0), 0u)
        << serviceMessage;
    // The request after it connects again under the session's sign-in.
    EXPECT_TRUE(c.readProvider(r).rows.empty());

    // The same session signs in again; a new session works from the start.
    ASSERT_EQ(userSignIn(c, "SITE", "worker"), "Passed.");
    EXPECT_TRUE(c.readProvider(r).rows.empty());
    client::ClientConnection fresh;
    fresh.open(server.options());
    EXPECT_EQ(call(fresh, "KAVIX_AuthenticationServer", {Value("SITE"), Value("x")}),
              "Passed;SITESVC");
    ASSERT_EQ(userSignIn(fresh, "SITE", "WORKER"), "Passed.");
    execute(fresh, "D0024_AddWorkerNote", note(1, "after the restart"));

    // That connect is a sign-in to the database like the first: a password changed meanwhile
    // refuses it.
    ASSERT_EQ(test::runPgAdmin(pg, {"account", "password", "SITE", "WORKER"}, clock, {},
                               "changed-password\n")
                  .code,
              0);
    // The open link would keep working with the old password; the restart breaks it, so the
    // session has to connect again.
    cluster.restart();
    // This request only meets the broken link. The next one connects with the password remembered
    // from the sign-in, which is no longer right.
    failureOf([&] { fresh.readProvider(r); });
    const std::string refused = failureOf([&] { fresh.readProvider(r); });
    EXPECT_NE(refused.find("password authentication failed"), std::string::npos) << refused;
}

}  // namespace
}  // namespace kavix::testing
