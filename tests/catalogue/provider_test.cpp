// The provider operations and the connection life cycle, on a real database.
#include <gtest/gtest.h>

#include "case_database.h"
#include "catalogue/catalogue.h"
#include "common/errors.h"

namespace kavix::catalogue {
namespace {

using cases::TableRows;

// The fixed clock stands at this moment. It falls on kDay, so a method filling dates from kNow and
// a client sending kDay mean the same day.
const Timestamp kNow{{2019, 7, 22}, {10, 0, 0}, 0};
const Date kDay{2019, 7, 22};

// The row counts in the tests rest on this data: three lookups, employees 1 and 2 in team 7,
// employee 3 in team 8, and two logos. The nulls among the logos matter to the change set tests,
// which have to find a row by its original values even where one of them is null.
std::vector<TableRows> fixture() {
    return {
        {"SITEBASE.LUTS",
         {"GROUPTYPE", "LOOKUP", "SORTORDER", "RESPONSE"},
         {{124, 0, 1, "one"}, {124, 1, 2, "two"}, {124, 2, 3, "three"}}},
        {"LBR2.EMPLOYEE",
         {"EMPLOYEE", "FIRSTNAME", "LASTNAME", "STATUS"},
         {{1, "Ann", "Lee", 1}, {2, "Bob", "Kay", 1}, {3, "Cid", "Moe", 1}}},
        {"LBR2.EMPLOYEETEAM",
         {"EMPLOYEE", "TEAM", "STARTDATE"},
         {{1, 7, Date{2019, 1, 1}}, {2, 7, Date{2019, 1, 1}}, {3, 8, Date{2019, 1, 1}}}},
        {"SITEBASE.LOGOS",
         {"LOGO_NUM", "LOGO_DATA", "MODIFIED", "MODIFIER"},
         {{1, Blob{1, 2, 3}, Timestamp{{2019, 1, 1}, {0, 0, 0}, 0}, Value()},
          {2, Blob{4}, Value(), "adm"}}},
    };
}

class ProviderTest : public ::testing::Test {
  protected:
    // Both connections get the same database and account but stay closed here, so a test can
    // observe when and by whom each one is connected.
    void SetUp() override {
        db_.load(fixture());
        for (SqlConnection* c : {&service_, &user_}) signIn(*c);
    }
    void signIn(SqlConnection& c) {
        c.setDatabase(db_.database());
        c.setUserName(db_.user());
        c.setPassword(db_.password());
    }
    // A row count of -1 asks for everything in one answer. Without params the statement keeps the
    // values it already holds.
    std::vector<Row> readAll(Provider& p, std::optional<std::vector<Param>> params = {}) {
        return p.read({std::move(params), -1, std::nullopt}).rows;
    }
    // Tests reach into this list by position: index 0 is a date and index 3, the last, is TEAM.
    std::vector<Param> teamParams(int team) {
        return {{"RUNDATE1", ParamType::Date, 0, kDay},
                {"RUNDATE2", ParamType::Date, 0, kDay},
                {"RUNDATE3", ParamType::Date, 0, kDay},
                {"TEAM", ParamType::Integer, 0, std::int32_t{team}}};
    }
    // What a data-request method does: close, fill by name, open.
    void prepareAttendance(int team) {
        // This goes through the statement and not the provider, which later finds it already open
        // and has to treat it as opened by somebody else.
        SqlStatement& s = catalogue_.statement("SQLDS_0004_AttendanceTeam");
        s.close();
        s.setParam("TEAM", ParamType::Integer, std::int32_t{team});
        for (const char* n : {"RUNDATE1", "RUNDATE2", "RUNDATE3"})
            s.setParam(n, ParamType::Date, kNow);
        s.open();
    }
    std::vector<std::int64_t> employees(const std::vector<Row>& rows) {
        // Column 0 of the attendance rows is the employee number; the order of the rows is kept,
        // so the tests check sorting as well.
        std::vector<std::int64_t> out;
        for (const Row& r : rows) out.push_back(r[0].toInt64());
        return out;
    }
    std::int64_t count(const std::string& sql) {
        // The query bypasses the catalogue and its providers, so it shows what the tables hold and
        // not what a provider reports. A count(*) yields exactly one row, which is why the result
        // of next is not looked at.
        auto cursor = user_.session().prepare(sql)->open({});
        Row r;
        cursor->next(r);
        return r[0].toInt64();
    }

    // The order of these members matters: each one is built from those above it, and destruction
    // runs the other way, so the catalogue goes before its connections, and these before the
    // database.
    FixedClock clock_{kNow};
    cases::CaseDatabase db_{clock_};
    SqlConnection service_{"SQLConnection1", db_.driver(), db_.settings().connectionDefaults};
    SqlConnection user_{"SQLConnection2", db_.driver(), db_.settings().connectionDefaults};
    Catalogue catalogue_{service_, user_};
};

TEST_F(ProviderTest, ReadOpensItselfAndClosesAtTheEnd) {
    // This provider belongs to the service connection, so reading it must leave the user
    // connection closed.
    Provider& p = catalogue_.provider("DSP_0000_System");
    EXPECT_FALSE(service_.isConnected());
    ReadResult r = p.read({std::nullopt, -1, std::nullopt});
    EXPECT_TRUE(service_.isConnected());  // connected on first use
    EXPECT_FALSE(user_.isConnected());
    EXPECT_EQ(r.rows.size(), 3u);
    EXPECT_TRUE(r.atEnd);
    EXPECT_FALSE(p.statement().isOpen());
}

TEST_F(ProviderTest, PacketsContinueWhereTheLastEnded) {
    Provider& p = catalogue_.provider("DSP_0000_System");
    // Three rows in packets of two: the first answer has two and leaves the statement open, the
    // second has the remaining one. Coming up short is what tells the provider that the end is
    // reached, and it closes the statement.
    ReadResult a = p.read({std::nullopt, 2, std::nullopt});
    EXPECT_EQ(a.rows.size(), 2u);
    EXPECT_FALSE(a.atEnd);
    EXPECT_TRUE(p.statement().isOpen());
    ReadResult b = p.read({std::nullopt, 2, std::nullopt});
    ASSERT_EQ(b.rows.size(), 1u);
    EXPECT_EQ(b.rows[0][1].toText(), "three");
    EXPECT_TRUE(b.atEnd);
    EXPECT_FALSE(p.statement().isOpen());
    // The field list comes with a later packet too, not just with the first.
    EXPECT_EQ(b.fields.size(), 3u);
}

TEST_F(ProviderTest, AFullLastPacketNeedsOneMoreRequest) {
    Provider& p = catalogue_.provider("DSP_0000_System");
    // Three rows asked and three delivered: the packet is full, so the end is not reported yet.
    // The next request finds no rows, reports the end and closes, and the one after that starts
    // from the first row.
    EXPECT_FALSE(p.read({std::nullopt, 3, std::nullopt}).atEnd);
    ReadResult r = p.read({std::nullopt, 3, std::nullopt});
    EXPECT_TRUE(r.rows.empty());
    EXPECT_TRUE(r.atEnd);
    EXPECT_EQ(p.read({std::nullopt, 3, std::nullopt}).rows.size(), 3u);  // anew
}

TEST_F(ProviderTest, ZeroRowsAskedGivesTheFieldsOnly) {
    Provider& p = catalogue_.provider("DSP_0000_System");
    // No row is used up by such a request and the end is not reported, so the read that follows
    // still delivers all three.
    ReadResult r = p.read({std::nullopt, 0, std::nullopt});
    EXPECT_EQ(r.fields.size(), 3u);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_FALSE(r.atEnd);
    EXPECT_EQ(p.read({std::nullopt, -1, std::nullopt}).rows.size(), 3u);
}

TEST_F(ProviderTest, ReadingAnInsertFailsAndWritesNothing) {
    Provider& p = catalogue_.provider("DSP_0002_Log");
    // All five parameters get values, so the failure comes from asking an insert for rows and not
    // from a missing value.
    std::vector<Param> row{{"USERNAME", ParamType::String, 0, "KAVIX"},
                           {"MODULE", ParamType::Integer, 0, std::int32_t{1}},
                           {"ACTION", ParamType::String, 0, "a"},
                           {"VERSION", ParamType::String, 0, "1"},
                           {"PROCESSTIME", ParamType::Integer, 0, std::int32_t{1}}};
    EXPECT_THROW(p.read({row, -1, std::nullopt}), EDatabaseError);
    EXPECT_FALSE(p.statement().isOpen());
    EXPECT_EQ(count("select count(*) from SITEBASE.MODLOG"), 0);
}

TEST_F(ProviderTest, AMethodPreparedStatementServesEveryReadAnew) {
    // Who opened the statement decides what happens at the end of a read: one that the provider
    // opened is closed, while one opened by a method is kept for further reads with the same
    // values.
    prepareAttendance(7);
    EXPECT_GT(catalogue_.heldRows().held(), 0u);  // the method's rows wait for the read
    Provider& p = catalogue_.provider("DSP_0004_AttendanceTeam");
    EXPECT_EQ(employees(readAll(p)), (std::vector<std::int64_t>{2, 1}));
    EXPECT_TRUE(p.statement().isOpen());  // run again, not closed
    // It runs when the next read asks for rows, not at the end of this one: nothing is held.
    EXPECT_EQ(catalogue_.heldRows().held(), 0u);
    EXPECT_EQ(employees(readAll(p)), (std::vector<std::int64_t>{2, 1}));
    // In packets too: the end of the second packet runs it again.
    EXPECT_EQ(p.read({std::nullopt, 1, std::nullopt}).rows.size(), 1u);
    // One of the two rows went out with the packet before, so asking for five gives the other one
    // and reaches the end.
    ReadResult last = p.read({std::nullopt, 5, std::nullopt});
    EXPECT_EQ(last.rows.size(), 1u);
    EXPECT_TRUE(p.statement().isOpen());
}

TEST_F(ProviderTest, OtherParametersReplaceTheMethodsValues) {
    // The method opened the statement for team 7. Sending team 8 differs from the held values, so
    // the provider closes it and opens it with its own, and from then on the rule for statements
    // opened by the provider applies.
    prepareAttendance(7);
    Provider& p = catalogue_.provider("DSP_0004_AttendanceTeam");
    EXPECT_EQ(employees(readAll(p, teamParams(8))), (std::vector<std::int64_t>{3}));
    EXPECT_FALSE(p.statement().isOpen());  // the provider opened it, so it closed it
    EXPECT_EQ(p.statement().paramByName("TEAM").value.toInt64(), 8);
    EXPECT_EQ(employees(readAll(p)), (std::vector<std::int64_t>{3}));  // values stay
}

TEST_F(ProviderTest, EqualParametersDoNotRestartAnOpenStatement) {
    Provider& p = catalogue_.provider("DSP_0004_AttendanceTeam");
    // A client may send its parameters with each packet. Since the values equal the held ones, the
    // second packet continues with employee 1; a restart would have given 2 and 1 again.
    EXPECT_EQ(p.read({teamParams(7), 1, std::nullopt}).rows.size(), 1u);
    ReadResult rest = p.read({teamParams(7), 5, std::nullopt});
    EXPECT_EQ(employees(rest.rows), (std::vector<std::int64_t>{1}));
}

TEST_F(ProviderTest, AFailedReadLeavesTheStatementClosedAndUsable) {
    Provider& p = catalogue_.provider("DSP_0004_AttendanceTeam");
    auto bad = teamParams(7);
    // A text that is no date cannot become the value of a Date parameter, so the read fails with a
    // conversion error; the good read afterwards shows that nothing of the failed one lingers.
    bad[0].value = "no date";
    EXPECT_THROW(p.read({bad, -1, std::nullopt}), EConvertError);
    EXPECT_FALSE(p.statement().isOpen());
    EXPECT_EQ(readAll(p, teamParams(7)).size(), 2u);
}

TEST_F(ProviderTest, TooFewParameterValuesFailTheOpen) {
    Provider& p = catalogue_.provider("DSP_0004_AttendanceTeam");
    auto few = teamParams(7);
    // This drops TEAM, leaving three values for four markers.
    few.pop_back();
    EXPECT_THROW(p.read({few, -1, std::nullopt}), EDatabaseError);
}

TEST_F(ProviderTest, StatementTextIsRefusedByEveryOperationAndChangesNothing) {
    // One statement is opened beforehand, so the loop covers an open statement as well as closed
    // ones.
    prepareAttendance(7);
    for (const std::string& name : catalogue_.providerNames()) {
        SCOPED_TRACE(name);
        Provider& p = catalogue_.provider(name);
        // This is a copy of the parameters, not a reference, so it can be compared with the state
        // after the four operations.
        const auto before = p.statement().params();
        const bool open = p.statement().isOpen();
        const std::string text = "delete from LBR2.EMPLOYEE";
        for (auto op : {0, 1, 2, 3}) {
            try {
                // Team 9 differs from the prepared team 7: if the values were taken over before
                // the text is refused, the comparison of the parameters below would show it.
                if (op == 0) p.read({teamParams(9), -1, text});
                if (op == 1) p.execute({std::nullopt, text});
                if (op == 2) p.parameters(text);
                if (op == 3) p.applyUpdates({{}, {}, -1, text});
                ADD_FAILURE() << "accepted, operation " << op;
            } catch (const EDatabaseError& e) {
                // The same message is expected from read-only providers for applyUpdates, so the
                // text has to be refused before the read-only check.
                EXPECT_STREQ(e.what(), "CommandText changes are not allowed");
            }
        }
        EXPECT_TRUE(sameParams(before, p.statement().params()));
        EXPECT_EQ(open, p.statement().isOpen());
    }
    // The refused text would have emptied this table; its three rows are still there.
    EXPECT_EQ(count("select count(*) from LBR2.EMPLOYEE"), 3);
}

// The provider keeps where its latest read stands: a restarted read starts at the first row,
// closing what it opened and running a method's statement again; a statement opened anew since
// the read stopped is not run again.
TEST_F(ProviderTest, ARestartedReadStartsAtTheFirstRow) {
    Provider& system = catalogue_.provider("DSP_0000_System");
    EXPECT_EQ(system.read({std::nullopt, 2, std::nullopt}).rows.size(), 2u);
    // The last member asks for a restart. Without it this read would continue and deliver just the
    // third row.
    ReadResult again = system.read({std::nullopt, -1, std::nullopt, true});
    EXPECT_EQ(again.rows.size(), 3u);
    EXPECT_FALSE(system.statement().isOpen());

    prepareAttendance(7);
    Provider& team = catalogue_.provider("DSP_0004_AttendanceTeam");
    EXPECT_EQ(employees(team.read({std::nullopt, 1, std::nullopt}).rows),
              (std::vector<std::int64_t>{2}));
    // After one row of team 7 has gone out, the restart delivers employee 2 a second time and then
    // employee 1.
    EXPECT_EQ(employees(team.read({std::nullopt, -1, std::nullopt, true}).rows),
              (std::vector<std::int64_t>{2, 1}));
    EXPECT_TRUE(team.statement().isOpen());  // the method's statement, run again

    EXPECT_EQ(team.read({std::nullopt, 1, std::nullopt}).rows.size(), 1u);
    prepareAttendance(8);  // a method opens it anew meanwhile
    // Taken after the method's second open, so the difference below counts just what the provider
    // does. Had the restart run the fresh statement before reading it, the count would have grown
    // by two.
    const std::uint64_t opens = team.statement().openCount();
    EXPECT_EQ(employees(team.read({std::nullopt, 5, std::nullopt, true}).rows),
              (std::vector<std::int64_t>{3}));
    EXPECT_EQ(team.statement().openCount(), opens + 1);  // once, at the end of the read
}

// Rows read ahead of the client count against the session's limit: within it a packet read
// works as ever and gives its bytes back as the rows are delivered; beyond it the read fails with
// an error that names the setting, and the statement is closed. A method's prepared rows count
// the same way.
TEST_F(ProviderTest, RowsHeldBetweenPacketsStayWithinTheSessionsLimit) {
    const std::string setting = "\"MaxPendingReadBytes\"";
    // Room for N and a half rows of the three (key, text, time stamp): the rows of an answer and
    // those left for the next packet count together.
    const std::size_t row = heldBytes(Row{std::int32_t{1}, "three", Value()});
    // The extra half row keeps each limit away from an exact multiple, so the shorter texts of the
    // other rows do not change which cases fail.
    const auto rows = [row](int n) { return row * n + row / 2; };
    struct Case {
        std::size_t limit;
        int packet;
        bool fails;
    };
    // All three rows count, wherever they are. With room for two and a half, a packet of two still
    // fails, because the third row waits for the next packet; with room for three and a half, both
    // a packet of two and a full read fit.
    for (const Case c :
         {Case{100000, 1, false}, Case{rows(1), 1, true}, Case{rows(1), -1, true},
          Case{rows(2), 2, true}, Case{rows(3), 2, false}, Case{rows(3), -1, false}}) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.packet));
        // The limit is given to the catalogue, so each case builds its own over the same two
        // connections.
        Catalogue session(service_, user_, c.limit);
        Provider& p = session.provider("DSP_0000_System");
        try {
            ReadResult first = p.read({std::nullopt, c.packet, std::nullopt});
            EXPECT_FALSE(c.fails) << "read beyond the limit";
            // Rows stay held exactly when a packet left some behind: a packet of one or two leaves
            // two or one, while a full read leaves none.
            EXPECT_EQ(session.heldRows().held() > 0, c.packet > 0);
            if (c.packet > 0) {
                ReadResult rest = p.read({std::nullopt, -1, std::nullopt});
                EXPECT_EQ(first.rows.size() + rest.rows.size(), 3u);
            } else {
                EXPECT_EQ(first.rows.size(), 3u);
            }
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(c.fails) << e.what();
            EXPECT_NE(std::string(e.what()).find(setting), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::to_string(c.limit)), std::string::npos);
        }
        // Success and failure meet here: either way the statement is closed and the session's
        // count is back at zero, or later reads would have less room than the limit promises.
        EXPECT_FALSE(p.statement().isOpen());
        EXPECT_EQ(session.heldRows().held(), 0u);
        if (c.fails) {
            // The failing cases have room for at most two and a half rows, so a packet of three
            // has to fail again, and once more without leaving anything counted.
            EXPECT_THROW(p.read({std::nullopt, 3, std::nullopt}), EDatabaseError);
            EXPECT_EQ(session.heldRows().held(), 0u);
        } else {
            EXPECT_EQ(p.read({std::nullopt, 3, std::nullopt}).rows.size(), 3u);  // usable
        }
    }

    Catalogue tight(service_, user_, rows(1));
    SqlStatement& prepared = tight.statement("SQLDS_0000_System");
    // Opening the statement directly already reads rows ahead, so the limit applies here without
    // any provider.
    EXPECT_THROW(prepared.open(), EDatabaseError);
    EXPECT_FALSE(prepared.isOpen());
    EXPECT_EQ(tight.heldRows().held(), 0u);
}

// The answers that all sessions build at once stay within the server's budget: a read that cannot
// get its share fails naming the setting, and reads again once the share is free. Rows left
// waiting between requests hold none of it, so an idle session holds up nobody.
TEST_F(ProviderTest, AnswersShareTheServersBudget) {
    const std::size_t row = heldBytes(Row{std::int32_t{1}, "three", Value()});
    ReadBudget server(row * 4);
    // The session limits are far above three rows, so a refusal in this test can come only from
    // the shared budget.
    Catalogue first(service_, user_, 100000, &server);
    Catalogue second(service_, user_, 100000, &server);
    Provider& a = first.provider("DSP_0000_System");
    Provider& b = second.provider("DSP_0000_System");
    ASSERT_EQ(a.read({std::nullopt, 1, std::nullopt}).rows.size(), 1u);  // two rows wait in `a`
    EXPECT_GT(first.heldRows().held(), 0u);
    EXPECT_EQ(server.used(), 0u);
    // Two of the budget's four rows are taken directly. The remaining two are too few for the
    // three rows that `b` asks for.
    ASSERT_TRUE(server.take(row * 2));  // another session's answer, being built meanwhile
    try {
        b.read({std::nullopt, -1, std::nullopt});
        ADD_FAILURE() << "read beyond the server's budget";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("\"MaxServerPendingReadBytes\""), std::string::npos)
            << e.what();
        EXPECT_EQ(e.sqlState(), "57011");
    }
    EXPECT_EQ(second.heldRows().held(), 0u);
    // Only the share taken by hand is left: whatever the failed read had claimed was given back.
    EXPECT_EQ(server.used(), row * 2);
    server.give(row * 2);
    EXPECT_EQ(b.read({std::nullopt, -1, std::nullopt}).rows.size(), 3u);
    // The two rows waiting in `a` survived the other session's failure, and the read goes on after
    // the row delivered first.
    EXPECT_EQ(a.read({std::nullopt, -1, std::nullopt, false}).rows.size(), 2u);
    EXPECT_EQ(server.used(), 0u);
}

TEST_F(ProviderTest, ReadOnlyProvidersRefuseChangeSets) {
    for (const std::string& name : catalogue_.providerNames()) {
        Provider& p = catalogue_.provider(name);
        if (!p.entry().readOnly) continue;
        SCOPED_TRACE(name);
        ChangeSet cs;
        // The same one-value row goes to each read-only provider, whatever fields it delivers; the
        // exact message shows that the refusal is about the provider and not about the row.
        cs.rows.push_back({ChangeKind::Delete, {Value(std::int32_t{1})}, {}});
        try {
            p.applyUpdates(cs);
            ADD_FAILURE() << "accepted";
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "Cannot apply updates to a ReadOnly provider");
        }
    }
}

TEST_F(ProviderTest, ParametersShowNamesTypesAndCurrentValues) {
    Provider& p = catalogue_.provider("DSP_0002_Log");
    auto params = p.parameters();
    ASSERT_EQ(params.size(), 5u);
    EXPECT_EQ(params[0].name, "USERNAME");
    EXPECT_EQ(params[0].type, ParamType::String);
    EXPECT_EQ(params[0].size, 32);
    // No value has been set yet, but name, type and size are known from the catalogue.
    EXPECT_TRUE(params[0].value.isNull());
    readAll(catalogue_.provider("DSP_0004_AttendanceTeam"), teamParams(8));
    // The values sent with a read remain in the statement after it is closed, and this is how a
    // client can ask for them.
    EXPECT_EQ(catalogue_.provider("DSP_0004_AttendanceTeam").parameters()[3].value.toInt64(), 8);
}

TEST_F(ProviderTest, ExecuteRunsOnceWithTheSentValues) {
    Provider& p = catalogue_.provider("D0024_AddWorkerNote");
    std::vector<Param> note{{"EMPLOYEE", ParamType::Integer, 0, std::int32_t{1}},
                            {"COMMENT", ParamType::WideString, 0, "Grüße"},
                            {"NOTEDATE", ParamType::Date, 0, kDay},
                            {"MODIFIER", ParamType::String, 0, "kim"}};
    // One call inserts one row. The second call sends no parameters and repeats the insert with
    // the same values, hence two notes.
    p.execute({note, std::nullopt});
    p.execute({std::nullopt, std::nullopt});  // the held values again
    EXPECT_EQ(count("select count(*) from LBR2.EMPLOYEENOTE"), 2);
}

ChangeSet logoChanges(int maxErrors) {
    ChangeSet cs;
    cs.maxErrors = maxErrors;
    // Equal to the time stamp in the fixture: an update finds its row by comparing the original
    // values, so a different one here would turn row 0 into a failure.
    const Value modified = Timestamp{{2019, 1, 1}, {0, 0, 0}, 0};
    // Row 1 is found although its MODIFIER is null; its picture is replaced.
    cs.rows.push_back({ChangeKind::Update,
                       {std::int32_t{1}, Blob{1, 2, 3}, modified, Value()},
                       {std::int32_t{1}, Blob{9, 9}, modified, "kim"}});
    // An insert has no original values, so its first list is empty. The quotes and the semicolon
    // in the text must be stored as they are.
    cs.rows.push_back(
        {ChangeKind::Insert, {}, {std::int32_t{5}, Blob{5}, Value(), "o'neil\"; drop"}});
    // Changed by somebody else meanwhile: not found.
    cs.rows.push_back({ChangeKind::Delete, {std::int32_t{2}, Blob{4}, Value(), "other"}, {}});
    return cs;
}

TEST_F(ProviderTest, ChangeSetWithinTheAllowedErrorsIsCommitted) {
    Provider& p = catalogue_.provider("D0026_WorkerPhotos");
    // Of the three rows, just the delete fails, as logo 2 was last modified by adm and not by
    // other. One failure with one allowed still commits the update and the insert.
    ApplyResult r = p.applyUpdates(logoChanges(1));
    EXPECT_TRUE(r.committed);
    ASSERT_EQ(r.errors.size(), 1u);
    // Errors carry the zero-based position of the row in the change set; the delete is the third
    // row.
    EXPECT_EQ(r.errors[0].row, 2u);
    EXPECT_EQ(r.errors[0].message, "Record not found or changed by another user");
    EXPECT_EQ(count("select count(*) from SITEBASE.LOGOS where MODIFIER = 'kim'"), 1);
    EXPECT_EQ(count("select count(*) from SITEBASE.LOGOS where MODIFIER = 'o''neil\"; drop'"), 1);
    // Two logos plus the inserted one; the failed delete removed nothing.
    EXPECT_EQ(count("select count(*) from SITEBASE.LOGOS"), 3);
}

TEST_F(ProviderTest, ChangeSetWithTooManyErrorsIsRolledBack) {
    Provider& p = catalogue_.provider("D0026_WorkerPhotos");
    // The same single failure now exceeds the allowance of zero, so the update and the insert,
    // which went through, are undone as well.
    ApplyResult r = p.applyUpdates(logoChanges(0));
    EXPECT_FALSE(r.committed);
    EXPECT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(count("select count(*) from SITEBASE.LOGOS where MODIFIER = 'kim'"), 0);
    EXPECT_EQ(count("select count(*) from SITEBASE.LOGOS"), 2);
}

TEST_F(ProviderTest, AnyNumberOfErrorsAllowed) {
    Provider& p = catalogue_.provider("D0026_WorkerPhotos");
    // A maxErrors of -1 sets no upper bound. The failing delete is added a second time, giving two
    // errors, and the change set is committed all the same.
    ChangeSet cs = logoChanges(-1);
    cs.rows.push_back(cs.rows.back());
    ApplyResult r = p.applyUpdates(cs);
    EXPECT_TRUE(r.committed);
    EXPECT_EQ(r.errors.size(), 2u);
}

// A row whose original values match two rows fails and leaves both as they were, whatever the
// change set's allowance; the other rows stay only when the change set is committed.
TEST_F(ProviderTest, ARowMatchingTwoRowsFailsWithoutATrace) {
    const std::string dup = "select count(*) from SITEBASE.LOGOS where MODIFIER = 'dup'";
    const std::string kept = "select count(*) from SITEBASE.LOGOS where LOGO_NUM = 3";
    const std::string added = "select count(*) from SITEBASE.LOGOS where LOGO_NUM = 6";
    struct Case {
        int maxErrors;
        bool committed;
    };
    // Rows 0 and 2 fail: allowing fewer than two failures leaves nothing, row 1 included.
    for (const Case c : {Case{-1, true}, Case{0, false}, Case{1, false}, Case{2, true}}) {
        SCOPED_TRACE(c.maxErrors);
        // Two identical rows are written outside the change set, so they are there whether it is
        // committed or rolled back.
        auto insert = user_.session().prepare(
            "insert into SITEBASE.LOGOS (LOGO_NUM, MODIFIER) values (3, 'dup')");
        insert->execute({});
        insert->execute({});
        Provider& p = catalogue_.provider("D0026_WorkerPhotos");
        ChangeSet cs;
        cs.maxErrors = c.maxErrors;
        // These original values fit both rows, nulls included, so neither the update nor the
        // delete can tell which one is meant.
        const Row both{std::int32_t{3}, Value(), Value(), "dup"};
        cs.rows.push_back({ChangeKind::Update, both, {std::int32_t{3}, Value(), Value(), "one"}});
        cs.rows.push_back({ChangeKind::Insert, {}, {std::int32_t{6}, Value(), Value(), "new"}});
        cs.rows.push_back({ChangeKind::Delete, both, {}});
        const ApplyResult r = p.applyUpdates(cs);
        EXPECT_EQ(r.committed, c.committed);
        ASSERT_FALSE(r.errors.empty());
        EXPECT_EQ(r.errors[0].row, 0u);
        EXPECT_EQ(r.errors[0].message, "Record not unique: 2 rows matched");
        // Counting by MODIFIER would reveal an update that took effect on either row, and counting
        // by number a delete.
        EXPECT_EQ(count(dup), 2);
        EXPECT_EQ(count(kept), 2);
        EXPECT_EQ(count(added), c.committed ? 1 : 0);
        // With no failure allowed, the test asks only about the first error; in the other cases
        // both failures must be reported, even when an allowance of 1 leads to a rollback.
        if (c.maxErrors != 0) {
            ASSERT_EQ(r.errors.size(), 2u);
            EXPECT_EQ(r.errors[1].row, 2u);
        }
        // The rows outlive the case, so they are removed by hand; otherwise the next case would
        // match four rows instead of two.
        user_.session().prepare("delete from SITEBASE.LOGOS where LOGO_NUM in (3, 6)")->execute({});
    }
}

TEST_F(ProviderTest, ChangeSetColumnsMustBeDeliveredFields) {
    Provider& p = catalogue_.provider("D0026_WorkerPhotos");
    ChangeSet cs;
    // The second name is not a field of the provider. It contains a double quote, so copied into a
    // statement as it stands it would end the quoted column name and change the condition.
    cs.fieldNames = {"LOGO_NUM", "LOGO_NUM\" = 1 or \"X"};
    cs.rows.push_back({ChangeKind::Delete, {std::int32_t{1}, std::int32_t{1}}, {}});
    EXPECT_THROW(p.applyUpdates(cs), EDatabaseError);
    EXPECT_EQ(count("select count(*) from SITEBASE.LOGOS"), 2);
    // With a field list, just the named columns are compared: logo 2 is found by its number alone.
    // Without one, as in logoChanges, the rows carry all four fields in order.
    cs.fieldNames = {"LOGO_NUM"};
    cs.rows = {{ChangeKind::Delete, {std::int32_t{2}}, {}}};
    EXPECT_TRUE(p.applyUpdates(cs).committed);
    EXPECT_EQ(count("select count(*) from SITEBASE.LOGOS"), 1);
}

TEST_F(ProviderTest, AStatementOverANestedTableHasNoTableToUpdate) {
    ChangeSet cs;
    cs.rows.push_back({ChangeKind::Delete, {std::int32_t{0}, std::int32_t{0}}, {}});
    // This provider is not among the read-only ones, so the error comes from the statement having
    // no table to change.
    EXPECT_THROW(catalogue_.provider("DSP_0007_MainMenuStats2").applyUpdates(cs), EDatabaseError);
}

TEST(SqlConnectionTest, PlaceholdersReachNoDatabase) {
    FixedClock clock(kNow);
    cases::CaseDatabase db(clock);
    // No sign-in data is set on this connection, so it still has the values it was built with.
    SqlConnection c("SQLConnection2", db.driver(), {});
    EXPECT_FALSE(c.isConnected());
    EXPECT_NE(c.database(), db.database());
    EXPECT_THROW(c.connect(), EDatabaseError);
    EXPECT_FALSE(c.isConnected());
    // A statement on a closed connection tries to connect it, and that failure is its own.
    Catalogue catalogue(c, c);
    EXPECT_THROW(catalogue.provider("DSP_0000_System").read({}), EDatabaseError);
    EXPECT_FALSE(catalogue.statement("SQLDS_0000_System").isOpen());
}

TEST_F(ProviderTest, ClosingTheConnectionClosesItsStatements) {
    prepareAttendance(7);
    SqlStatement& s = catalogue_.statement("SQLDS_0004_AttendanceTeam");
    EXPECT_TRUE(s.isOpen());
    // Closing the connection also closes the statement that the method left open, but its
    // parameter values stay: the read after the new sign-in finds team 7 again.
    user_.close();
    EXPECT_FALSE(s.isOpen());
    EXPECT_FALSE(user_.isConnected());
    user_.close();  // nothing happens
    // A new sign-in, then a read runs the statement anew with its held values.
    signIn(user_);
    user_.connect();
    EXPECT_EQ(employees(readAll(catalogue_.provider("DSP_0004_AttendanceTeam"))),
              (std::vector<std::int64_t>{2, 1}));
}

TEST_F(ProviderTest, AFailedSignInLeavesTheConnectionClosed) {
    // The first connect works, so the later failure is due to the changed password alone.
    user_.connect();
    user_.close();
    user_.setPassword("wrong");
    try {
        user_.connect();
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        // The text of the database's own refusal has to survive in the error that the caller sees.
        EXPECT_NE(std::string(e.what()).find(db_.refusedSignIn()), std::string::npos) << e.what();
    }
    EXPECT_FALSE(user_.isConnected());
}

// Every connect asks the gate first and tells it the outcome, whoever makes it: the connection's
// own connect or a statement that finds the connection closed. A refusal is the connect's error,
// and the engine is not asked.
TEST_F(ProviderTest, EveryConnectPassesTheGate) {
    struct Gate final : ConnectGate {
        bool refuse = false;
        std::vector<std::string> seen;
        void admit(SqlConnection& c) override {
            // Recorded before a refusal is thrown, so a refused attempt leaves an admit entry
            // without an outcome.
            seen.push_back("admit " + c.userName());
            if (refuse) throw EAuthenticationError("must wait");
        }
        void connected(const SqlConnection& c, bool ok) noexcept override {
            seen.push_back((ok ? "connected " : "refused ") + c.userName());
        }
    } gate;
    SqlConnection gated("SQLConnection2", db_.driver(), {}, &gate);
    EXPECT_THROW(gated.connect(), EDatabaseError);  // no database yet: not a sign-in
    signIn(gated);
    gated.setPassword("wrong");
    EXPECT_THROW(gated.connect(), EDatabaseError);
    Catalogue other(service_, gated);
    // The password is still wrong; this time it is the statement that opens the connection, and it
    // goes through the gate like a direct connect.
    EXPECT_THROW(readAll(other.provider("DSP_0004_AttendanceTeam"), teamParams(1)), EDatabaseError);
    gate.refuse = true;
    // The sign-in data is right again, so the failure that follows can come only from the gate,
    // whose exception reaches the reader with its type unchanged.
    signIn(gated);
    EXPECT_THROW(readAll(other.provider("DSP_0004_AttendanceTeam"), teamParams(1)),
                 EAuthenticationError);
    gate.refuse = false;
    EXPECT_NO_THROW(readAll(other.provider("DSP_0004_AttendanceTeam"), teamParams(1)));
    EXPECT_TRUE(gated.isConnected());
    const std::string user = db_.user();
    // In order: the direct connect and the first read are both admitted and refused by the engine,
    // the refusing gate leaves a lone admit, and the last read is admitted and connected. The
    // attempt without a database left no entry.
    EXPECT_EQ(gate.seen, (std::vector<std::string>{
                             "admit " + user, "refused " + user, "admit " + user, "refused " + user,
                             "admit " + user, "admit " + user, "connected " + user}));
}

TEST_F(ProviderTest, EachSessionHasItsOwnStatements) {
    SqlConnection otherUser("SQLConnection2", db_.driver(), {});
    signIn(otherUser);
    // The two catalogues share the service connection but not the user connection, and a statement
    // opened in one must not appear open in the other.
    Catalogue other(service_, otherUser);
    prepareAttendance(7);
    EXPECT_FALSE(other.statement("SQLDS_0004_AttendanceTeam").isOpen());
    EXPECT_NE(&other.statement("SQLDS_0004_AttendanceTeam"),
              &catalogue_.statement("SQLDS_0004_AttendanceTeam"));
}

TEST_F(ProviderTest, ProviderNamesInTableOrderOnTheirConnections) {
    auto names = catalogue_.providerNames();
    ASSERT_EQ(names.size(), 31u);
    EXPECT_EQ(names.front(), "DSP_0000_System");
    EXPECT_EQ(names.back(), "D0026_WorkerPhotos");
    for (const auto& n : names) {
        Provider& p = catalogue_.provider(n);
        // Compared by address below: the statement has to use the very connection object that the
        // entry's role points to.
        SqlConnection& expected =
            p.entry().connection == ConnectionRole::Service ? service_ : user_;
        EXPECT_EQ(&p.statement().connection(), &expected) << n;
    }
    // An unknown name gives a null pointer from findProvider and an exception from provider, so
    // callers of the first have to check.
    EXPECT_EQ(catalogue_.findProvider("DSP_0099_Nothing"), nullptr);
    EXPECT_THROW(catalogue_.provider("DSP_0099_Nothing"), EDatabaseError);
}

}  // namespace
}  // namespace kavix::catalogue
