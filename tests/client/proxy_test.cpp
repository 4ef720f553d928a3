/*
 * Runs the client proxy, the client dataset and packet reads against a server with the real
 * methods. A proxy call prepares its command on first use and keeps it for later calls. Some
 * server methods set up the rows that a provider then hands out, so the order matters: sign in to
 * the server, sign in the user, call the method, then read its provider. What these calls leave
 * behind belongs to the connection's session and not to the proxy, which is why several proxies
 * and datasets can work on one connection.
 */
#include <gtest/gtest.h>

#include "client/client_dataset.h"
#include "client/proxy.h"
#include "common/errors.h"
#include "methods_server.h"

namespace kavix::testing {
namespace {

const Timestamp kRunDate{Date{2019, 7, 22}, Time{9, 30, 0}, 0};

TEST(Proxy, NeedsAnOpenConnection) {
    client::ClientConnection closed;
    // A null pointer and a connection that was never opened must fail alike, with the same text.
    for (client::ClientConnection* c : {static_cast<client::ClientConnection*>(nullptr), &closed}) {
        try {
            client::TServerMethods1Client proxy(c);
            ADD_FAILURE() << "created without an open connection";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(),
                         "Connection cannot be nil.  Make sure the connection has been opened.");
            // The plain base kind, not one of the derived errors.
            EXPECT_EQ(e.kind(), "Exception");
        }
        // Giving up instance ownership does not get round the check.
        EXPECT_THROW(client::TServerMethods1Client(c, false), Exception);
    }
}

// The server is declared before the connection: it exists when SetUp opens the connection, and it
// is destroyed after it, since members go in reverse order. Each test gets a fresh pair and so a
// fresh session.
class ProxyOnServer : public ::testing::Test {
  protected:
    void SetUp() override { connection.open(server.options()); }
    MethodsServer server;
    client::ClientConnection connection;
};

TEST_F(ProxyOnServer, EachMethodPreparesItsCommandOnceAndReusesIt) {
    client::TServerMethods1Client proxy(&connection);
    EXPECT_TRUE(proxy.instanceOwner());
    EXPECT_EQ(proxy.commandCount(), 0);
    // Asking for a command does not create it; before the first call there is none.
    EXPECT_EQ(proxy.command("KAVIX_AuthenticationServer"), nullptr);

    EXPECT_EQ(proxy.KAVIX_AuthenticationServer("demoa", "Local Server"), "Passed;demosvc");
    // Kept to compare addresses later: the same pointer after more calls means the command was
    // reused, not replaced by an equal one.
    const client::ServerMethodCommand* command = proxy.command("KAVIX_AuthenticationServer");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->CommandType, "DataSnap.ServerMethod");
    EXPECT_EQ(command->Text, "TServerMethods1.KAVIX_AuthenticationServer");
    EXPECT_EQ(command->prepareCount(), 1);
    ASSERT_EQ(command->Parameters().size(), 3u);
    EXPECT_EQ(command->Parameters()[0].name, "database");

    // Other arguments and another result, but the same prepared command.
    EXPECT_EQ(proxy.KAVIX_AuthenticationServer("DEMOB", "Local Server"), "Passed;demoaux");
    EXPECT_EQ(proxy.command("KAVIX_AuthenticationServer"), command);
    EXPECT_EQ(command->prepareCount(), 1);
    EXPECT_EQ(proxy.commandCount(), 1);

    // A failed call raises the server's error; the command stays and serves the next call.
    try {
        proxy.KAVIX_AuthenticationServer("nowhere", "Local Server");
        ADD_FAILURE() << "no error";
    } catch (const client::RemoteError& e) {
        EXPECT_EQ(e.kind(), "EDatabaseError");
    }
    EXPECT_EQ(proxy.command("KAVIX_AuthenticationServer"), command);
    EXPECT_EQ(proxy.KAVIX_AuthenticationServer("DEMOA", "Local Server"), "Passed;demosvc");
    EXPECT_EQ(command->prepareCount(), 1);

    // All eight methods: eight commands.
    EXPECT_EQ(proxy.KAVIX_AuthenticationTest("DEMOA", "grower", kDemoPassword, "Local Server"),
              "Passed.");
    EXPECT_EQ(proxy.KAVIX_RetrieveMenu("grower"), "Passed.");
    EXPECT_EQ(proxy.KAVIX_AttendanceTeam(1, kRunDate), "Passed.");
    EXPECT_EQ(proxy.KAVIX_ActiveTeamList("GROWER", kRunDate), "Passed.");
    EXPECT_EQ(proxy.KAVIX_ActivityChart("GROWER", kRunDate), "Passed.");
    EXPECT_EQ(proxy.KAVIX_MainMenuStats("GROWER", kRunDate), "Passed.");
    EXPECT_EQ(proxy.KAVIX_LogAccess("GROWER", 2001, "Opened", "2.1", 40), "Passed.");
    // The first method was called four times, one of them failing, and still counts as one
    // command.
    EXPECT_EQ(proxy.commandCount(), 8);
    // KAVIX_LogAccess ran after KAVIX_MainMenuStats but leaves the last activity as it was.
    EXPECT_EQ(server.session().lastActivity, "MainMenuStats(GROWER,2019-Jul-22)");
}

TEST_F(ProxyOnServer, ClientObjectsOnOneConnectionShareTheSession) {
    {
        // This proxy signs in and is destroyed at the end of the block. The second one writes to
        // the log without signing in, which works only because the sign-in stays with the session.
        client::TServerMethods1Client first(&connection, false);
        EXPECT_FALSE(first.instanceOwner());
        EXPECT_EQ(first.KAVIX_AuthenticationServer("DEMOA", "Local Server"), "Passed;demosvc");
    }
    client::TServerMethods1Client second(&connection);
    EXPECT_EQ(second.KAVIX_LogAccess("DEMOSVC", 2000, "Kavix Server Started;", "OS/1.0.0.1", 5),
              "Passed.");
    // With 0 as the last argument the method fails, but the error comes back as its result text
    // and is not thrown. Searching backwards from position 0 makes rfind a test for the beginning
    // of the text.
    const std::string noUser = second.KAVIX_LogAccess("DEMOSVC", 2001, "x", "1", 0);
    EXPECT_EQ(noUser.rfind("Error Class: EDatabaseError\nError Message: ", 0), 0u) << noUser;
    EXPECT_TRUE(connection.connected()) << "a client object never closes its connection";
    EXPECT_EQ(server.sessions().size(), 1u);
}

TEST_F(ProxyOnServer, ClientDataSetReadsPreparedRowsInPackets) {
    client::TServerMethods1Client proxy(&connection);
    ASSERT_EQ(proxy.KAVIX_AuthenticationServer("DEMOA", "Local Server"), "Passed;demosvc");
    client::DSProviderConnection providers(&connection, "TServerMethods1");
    client::ClientDataSet system(&providers);
    system.ProviderName = "DSP_0000_System";
    system.Open();
    ASSERT_EQ(system.Fields().size(), 3u);
    EXPECT_EQ(system.Fields()[0].column.name, "KEY");
    EXPECT_EQ(system.Fields()[1].column.name, "VALUE");
    EXPECT_EQ(system.Fields()[2].column.name, "TIMESTAMP");
    EXPECT_TRUE(system.endOfData());

    ASSERT_EQ(proxy.KAVIX_AuthenticationTest("DEMOA", "grower", kDemoPassword, "Local Server"),
              "Passed.");
    // The dataset below passes no parameters: this call decides the team and date whose rows the
    // provider gives, so it has to come before Open.
    ASSERT_EQ(proxy.KAVIX_AttendanceTeam(1, kRunDate), "Passed.");
    client::ClientDataSet all(&providers);
    all.ProviderName = "DSP_0004_AttendanceTeam";
    all.Open();
    // With two rows or fewer, the packet of two below could not show a read that is still
    // unfinished.
    ASSERT_GT(all.RecordCount(), 2u);

    client::ClientDataSet packets(&providers);
    packets.ProviderName = "DSP_0004_AttendanceTeam";
    packets.PacketRecords = 2;
    packets.Open();
    EXPECT_EQ(packets.RecordCount(), 2u);
    EXPECT_FALSE(packets.endOfData());
    // Appends the remaining packets to the two rows already there, so the result must equal the
    // read in one go.
    packets.FetchAll();
    EXPECT_EQ(packets.Rows(), all.Rows());
    EXPECT_EQ(packets.Fields(), all.Fields());
    EXPECT_GE(packets.fieldIndex("employee"), 0);

    // The console's menu test: one string parameter of its own.
    client::ClientDataSet menu(&providers);
    menu.ProviderName = "DSP_0003_GetMenu";
    menu.addParam("USERNAME", ValueType::String, Value("GROWER"));
    menu.Open();
    EXPECT_GT(menu.RecordCount(), 0u);
    menu.Close();
    EXPECT_FALSE(menu.Active());
    EXPECT_EQ(menu.RecordCount(), 0u);
    // Without this the new USERNAME would be added next to the old one.
    menu.clearParams();
    menu.addParam("USERNAME", ValueType::String, Value("NOBODY"));
    menu.Open();
    EXPECT_EQ(menu.RecordCount(), 0u);
    EXPECT_FALSE(menu.Fields().empty()) << "no rows is no failure";
}

// A packet read with the next packet asked for early gives the rows of one read, and asks for
// nothing after the last packet: a resume read afterwards finds no read left part-way and starts
// at the first row.
TEST_F(ProxyOnServer, PacketReadAsksAheadAndStopsAtTheEnd) {
    client::TServerMethods1Client proxy(&connection);
    ASSERT_EQ(proxy.KAVIX_AuthenticationServer("DEMOA", "Local Server"), "Passed;demosvc");
    ASSERT_EQ(proxy.KAVIX_AuthenticationTest("DEMOA", "grower", kDemoPassword, "Local Server"),
              "Passed.");
    ASSERT_EQ(proxy.KAVIX_AttendanceTeam(1, kRunDate), "Passed.");
    protocol::ReadProvider read;
    read.provider = "DSP_0004_AttendanceTeam";
    // The rows of one complete read, against which every packet size below is compared.
    const protocol::RowSet all = connection.readProvider(read);
    ASSERT_GT(all.rows.size(), 3u);

    // Small packets, one packet that holds exactly all rows, and -1 for no limit.
    for (const std::int64_t rowCount :
         {std::int64_t{1}, std::int64_t{2}, std::int64_t{3},
          static_cast<std::int64_t>(all.rows.size()), std::int64_t{-1}}) {
        read.rowCount = rowCount;
        // The check at the end of the previous pass left a read part-way after two rows; without
        // resume this pass starts at the first row again.
        read.resume = false;
        std::vector<Row> rows;
        std::size_t packets = 0;
        connection.readProviderPackets(read, [&](protocol::RowSet&& packet) {
            // Also holds for a last packet without rows: it still describes its fields.
            EXPECT_EQ(packet.fields, all.fields);
            ++packets;
            for (Row& r : packet.rows) rows.push_back(std::move(r));
        });
        EXPECT_EQ(rows, all.rows) << rowCount;
        // A full packet does not tell that it was the last, so a read that divides evenly ends
        // with an empty one. Six rows by two make 6 / 2 + 1 = 4 packets, the fourth empty; seven
        // rows also make 4, the fourth with one row.
        EXPECT_EQ(packets,
                  rowCount < 0 ? 1 : all.rows.size() / static_cast<std::size_t>(rowCount) + 1)
            << rowCount;

        protocol::ReadProvider again = read;
        again.rowCount = 2;
        // With resume set, a read left part-way would be continued, so getting the first two rows
        // shows that none was left.
        again.resume = true;
        const protocol::RowSet first = connection.readProvider(again);
        ASSERT_EQ(first.rows.size(), 2u);
        EXPECT_EQ(first.rows[0], all.rows[0]) << rowCount;
        EXPECT_EQ(first.rows[1], all.rows[1]) << rowCount;
    }

    // A refused read fails as one packet does; the connection and the session go on.
    read.rowCount = 0;
    EXPECT_THROW(connection.readProviderPackets(read, [](protocol::RowSet&&) {}),
                 client::RemoteError);
    read.provider = "DSP_9999_Nothing";
    // Back to a valid count, so that the unknown provider is the only reason for the refusal.
    read.rowCount = 2;
    EXPECT_THROW(connection.readProviderPackets(read, [](protocol::RowSet&&) {}),
                 client::RemoteError);
    EXPECT_EQ(proxy.KAVIX_AttendanceTeam(1, kRunDate), "Passed.");
    EXPECT_TRUE(connection.connected());
}

}  // namespace
}  // namespace kavix::testing
