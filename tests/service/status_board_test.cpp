// The status board's session rows: the transport's part and the module's part of one record,
// and what a connection's report counts.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/errors.h"
#include "service/connection_report.h"
#include "service/status_board.h"

namespace kavix::service {
namespace {

// Two writers fill one row: the handle writes the module's part, the board the transport's part by
// id. The row has to outlive the module and go only at closed(id).
TEST(StatusBoardRows, TheModulePartLivesFromAttachToDetachOnTheTransportsRow) {
    StatusBoard board;
    const std::uint64_t id = board.open("10.1.2.3", 40000);
    const SessionRowHandle handle(board, id);
    ASSERT_EQ(board.sessions().size(), 1u);
    EXPECT_FALSE(board.sessions()[0].module) << "no module yet";

    ModuleReport report;
    report.serviceConnected = true;
    report.serviceDatabase = "DEMOA";
    handle.attach(report);
    report.userConnected = true;
    report.signIn.session_username = "GROWER";
    report.openStatements = {"SQLDS_0004_AttendanceTeam"};
    handle.update(report);
    // Goes through the board after the module's last update, so the checks below show that neither
    // writer wipes out the other's part.
    board.signedIn(id, "TRANSPORT");

    const SessionRow row = board.sessions().at(0);
    EXPECT_EQ(row.address, "10.1.2.3");
    EXPECT_EQ(row.port, 40000);
    EXPECT_EQ(row.transportUser, "TRANSPORT");
    ASSERT_TRUE(row.module);
    EXPECT_EQ(row.module->signIn.session_username, "GROWER");
    EXPECT_EQ(row.module->openStatements, report.openStatements);
    // Two, because the last report has both serviceConnected and userConnected set. After detach
    // the count must be 0 although the row still stands.
    EXPECT_EQ(board.databaseConnectionsOpen(), 2u);

    handle.detach();
    EXPECT_FALSE(board.sessions().at(0).module) << "released with the module";
    EXPECT_EQ(board.databaseConnectionsOpen(), 0u);
    EXPECT_EQ(board.sessions().at(0).transportUser, "TRANSPORT") << "the connection goes on";
    board.closed(id);
    EXPECT_TRUE(board.sessions().empty());

    // Without a board a handle reports nowhere.
    const SessionRowHandle none;
    // An empty handle tests false, and the three calls after it must return without throwing.
    EXPECT_FALSE(none);
    none.attach(report);
    none.update(report);
    none.detach();
}

// Results are compared by index, so lastErrors() has to list the errors in the order they were
// offered.
TEST(StatusBoardRows, AnOfferedErrorIsListedWithItsKindAndHandling) {
    struct Case {
        std::exception_ptr error;
        bool reported;
        std::string errorClass;
        std::string message;
        std::string handling;
    };
    // A standard exception without a class of its own is listed as "Exception" with its what()
    // text; the thrown int 42 has no text and becomes "Unknown error". The flag alone decides the
    // handling: true gives "reported", false "known".
    const Case cases[] = {
        {std::make_exception_ptr(EDatabaseError("no table")), true, "EDatabaseError", "no table",
         "reported"},
        {std::make_exception_ptr(std::runtime_error("plain")), false, "Exception", "plain",
         "known"},
        {std::make_exception_ptr(42), true, "Exception", "Unknown error", "reported"},
    };
    StatusBoard board;
    for (const Case& k : cases) board.error(k.error, k.reported);
    const auto errors = board.lastErrors();
    // Must stop the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(errors.size(), std::size(cases));
    for (std::size_t i = 0; i < errors.size(); ++i) {
        SCOPED_TRACE(cases[i].message);
        EXPECT_EQ(errors[i].errorClass, cases[i].errorClass);
        EXPECT_EQ(errors[i].message, cases[i].message);
        EXPECT_EQ(errors[i].handling, cases[i].handling);
    }
}

// Whatever a connection went through, its end gives back what it counted, once.
TEST(ConnectionReports, AClosedConnectionLeavesNoCountsBehind) {
    // Declared outside the blocks so that it outlives both reports and can be read after their
    // destructors.
    StatusBoard board;
    {
        ConnectionReport report(&board);
        const SessionRowHandle row = report.opened("127.0.0.1", 40001);
        EXPECT_TRUE(row);
        EXPECT_EQ(board.metrics.connectionsOpen.load(), 1);
        report.signedIn("TRANSPORT");
        EXPECT_EQ(board.metrics.sessionsSignedIn.load(), 1);
        // The start puts the call on the row; the end clears it and raises the row's request count
        // to 1.
        report.requestStarted(protocol::ListProviders{});
        EXPECT_EQ(board.sessions().at(0).currentCall.empty(), false);
        report.requestEnded(true, std::chrono::milliseconds(1));
        EXPECT_TRUE(board.sessions().at(0).currentCall.empty());
        EXPECT_EQ(board.sessions().at(0).requests, 1u);
        report.received(10);
        report.sent(20);
        // Takes back the open and signed-in counts, while the byte totals of 10 and 20 stay, as
        // they add up over connections.
        report.closed();
        EXPECT_TRUE(board.sessions().empty());
        EXPECT_EQ(board.metrics.connectionsOpen.load(), 0);
        EXPECT_EQ(board.metrics.sessionsSignedIn.load(), 0);
        EXPECT_EQ(board.metrics.bytesReceived.load(), 10u);
        EXPECT_EQ(board.metrics.bytesSent.load(), 20u);
    }  // and the destructor closes nothing twice
    // Giving the count back a second time would have moved it off 0.
    EXPECT_EQ(board.metrics.connectionsOpen.load(), 0);
    {
        // The row handle is discarded at once, so removing the row is left to the report's
        // destructor.
        ConnectionReport report(&board);
        (void)report.opened("127.0.0.1", 40002);
        report.signedIn("TRANSPORT");
    }  // ended without a close: the destructor gives the counts back
    EXPECT_TRUE(board.sessions().empty());
    EXPECT_EQ(board.metrics.connectionsOpen.load(), 0);
    EXPECT_EQ(board.metrics.sessionsSignedIn.load(), 0);

    // With no board, opened() returns an empty handle and the later calls have nothing to count.
    ConnectionReport unobserved(nullptr);
    EXPECT_FALSE(unobserved.opened("127.0.0.1", 40003));
    unobserved.signedIn("TRANSPORT");
    unobserved.closed();
}

}  // namespace
}  // namespace kavix::service
