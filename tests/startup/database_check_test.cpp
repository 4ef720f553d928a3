#include <gtest/gtest.h>

#include "methods_server.h"
#include "startup/database_check.h"

namespace kavix::startup {
namespace {

using kavix::testing::MethodsServer;
using kavix::testing::queryDirect;

TEST(AccountOf, TextAfterTheFirstSemicolonCutTrimmedUpperCase) {
    EXPECT_EQ(accountOf("Passed;demosvc"), "DEMOSVC");
    EXPECT_EQ(accountOf("Passed;growerservice"), "GROWERSERV");  // 12 letters cut to 10
    EXPECT_EQ(accountOf("Passed; ab ;x"), "AB ;X");
    EXPECT_EQ(accountOf("Passed;"), "");
    // Characters, not bytes: a two-byte character is never cut in half.
    EXPECT_EQ(accountOf("Passed;abcdefghi\u00e4xyz"), "ABCDEFGHI\u00e4");
    EXPECT_EQ(accountOf("Passed;\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"),
              "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4");
}

DatabaseCheckOptions options(const std::string& database) {
    DatabaseCheckOptions o;
    o.database = database;
    o.portText = "56565";
    o.versionText = "1.2.3.4";
    o.computerName = "GH1";
    o.lookup = [](diagnostics::TIPInfo&) { return false; };
    return o;
}

TEST(DatabaseCheck, PassedSignInLogsTheRecordAndReadsTheSystemValues) {
    MethodsServer server;
    client::ClientConnection connection;
    connection.open(server.options());
    const auto outcome = runDatabaseCheck(connection, options(" demoa "));
    EXPECT_TRUE(outcome.signIn.passed());
    EXPECT_EQ(outcome.account, "DEMOSVC");
    EXPECT_EQ(outcome.logAnswer, "Passed.");
    EXPECT_GT(outcome.systemValues, 0u);
    const std::string record =
        "Kavix Server Started;Unknown:56565;GH1;N/A;N/A;N/A;N/A;Lat:N/A;Lon:N/A;";
    EXPECT_EQ(outcome.record, record);
    const auto rows = queryDirect(
        "DEMOA",
        "SELECT USERNAME, MODULE, VERSION FROM SITEBASE.MODLOG WHERE ACTION = '" + record + "'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].toText(), "DEMOSVC");
    EXPECT_EQ(rows[0][1].toInt64(), 2000);
    EXPECT_EQ(rows[0][2].toText(), "OS/1.2.3.4");
    EXPECT_NE(describe("DEMOA", outcome).find("DEMOSVC signed in"), std::string::npos);
}

TEST(DatabaseCheck, FailedOrRaisingSignInStopsBeforeTheLog) {
    MethodsServer server;
    client::ClientConnection connection;
    connection.open(server.options());
    const auto outcome = runDatabaseCheck(connection, options("NOSUCHDB"));
    EXPECT_FALSE(outcome.signIn.passed());
    EXPECT_TRUE(outcome.record.empty());
    EXPECT_EQ(outcome.systemValues, 0u);
    const std::string line = describe("NOSUCHDB", outcome);
    EXPECT_TRUE(line.find("Connection to server failed") != std::string::npos ||
                line.find("sign-in raised an error") != std::string::npos)
        << line;
    if (outcome.signIn.error) {
        EXPECT_EQ(outcome.signIn.answer, "Exception.");
    }
}

TEST(DatabaseCheck, ClosedConnectionCannotMakeTheMethodClient) {
    client::ClientConnection closed;
    EXPECT_THROW(runDatabaseCheck(closed, options("DEMOA")), Exception);
}

}  // namespace
}  // namespace kavix::startup
