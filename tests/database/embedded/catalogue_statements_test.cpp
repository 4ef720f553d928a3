// The catalogue's statement texts, byte for byte from catalogue/sql, prepared and run on an
// embedded database: result names and types as DB2 describes them, then results on a small site.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "common/errors.h"
#include "tests/database/embedded/embedded_fixture.h"

namespace kavix::db::testing {
namespace {

// Maps each statement's file name without its extension to its text, so SQLDS_0003_GetMenu.sql is
// found as SQLDS_0003_GetMenu. Files are read in binary mode so that line ends reach the parser
// unchanged. A missing folder throws from the directory iterator.
std::map<std::string, std::string> catalogueTexts() {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(KAVIX_CATALOGUE_SQL_DIR)) {
        if (entry.path().extension() != ".sql") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out[entry.path().stem().string()] = ss.str();
    }
    return out;
}

// Markers as they stand in the text, upper case.
std::vector<std::string> markersOf(const std::string& sql) {
    std::vector<std::string> out;
    // Static, so the expression is compiled once and not for each catalogue text.
    static const std::regex marker(":([A-Za-z_][A-Za-z0-9_]*)");
    for (auto it = std::sregex_iterator(sql.begin(), sql.end(), marker);
         it != std::sregex_iterator(); ++it) {
        std::string n = (*it)[1];
        // The cast is needed because toupper is undefined for a negative char.
        for (auto& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out.push_back(n);
    }
    return out;
}

class CatalogueStatements : public EmbeddedFixture {
  protected:
    // The test framework builds a new fixture object for each test, so the files are read again
    // each time.
    const std::map<std::string, std::string> texts_ = catalogueTexts();
    // Throws std::out_of_range for a name that has no file, so a misspelt name fails the test
    // instead of running an empty statement.
    const std::string& sql(const std::string& name) { return texts_.at(name); }
    // Returns the number of rows changed, which the tests compare with 1.
    long run(const std::string& name, const std::vector<Value>& params) {
        return exec(sql(name), params);
    }
    // Gives each row as one line with the columns parted by a bar. In the expectations below a
    // dash stands for null, and nothing between two bars for an empty string.
    std::vector<std::string> read(const std::string& name, const std::vector<Value>& params = {}) {
        return texts(sql(name), params);
    }
};

TEST_F(CatalogueStatements, AllThirtyOnePrepareWithTheirMarkers) {
    // Fatal, because the loop below would pass without checking anything if the folder held no
    // texts.
    ASSERT_EQ(texts_.size(), 31u);
    for (const auto& [name, text] : texts_) {
        SCOPED_TRACE(name);
        // Declared outside the macro, whose statement runs in a block of its own.
        std::unique_ptr<PreparedStatement> st;
        ASSERT_NO_THROW(st = conn_->prepare(text));
        EXPECT_EQ(st->parameterNames(), markersOf(text));
        // A text counts as a query when none of these words occurs anywhere in it. A new catalogue
        // query must therefore keep them out of its names and comments too, or it will be expected
        // to have no result columns.
        bool query =
            text.find("insert") == std::string::npos && text.find("INSERT") == std::string::npos &&
            text.find("update") == std::string::npos && text.find("delete") == std::string::npos;
        EXPECT_EQ(st->columns().empty(), !query);
        if (query) {
            // Runs on the empty database; only the aggregates without GROUP BY give a row.
            std::vector<Value> nulls(st->parameterNames().size());
            // Each marker is bound to null, which still has to run without an error.
            auto cursor = st->open(nulls);
            Row r;
            bool any = cursor->next(r);
            // An aggregate without GROUP BY returns one row even over an empty table. The
            // comparison works both ways: these four must give a row and the other queries must
            // not.
            std::set<std::string> oneRow = {"SQLDS_0005_MainMenuStats", "SQLDS_0007_MainMenuStats2",
                                            "S0016_NewIPID", "S0018_NewIPMPhotoID"};
            EXPECT_EQ(any, oneRow.count(name) == 1);
        }
    }
}

struct Col {
    const char* name;
    SqlType type;
    int size;  // strings and decimals
    // Checked in one direction only. True demands a column that cannot be null, while false leaves
    // the matter open.
    bool required;
};

constexpr SqlType I = SqlType::Integer;
constexpr SqlType V = SqlType::Varchar;
constexpr SqlType C = SqlType::Char;
constexpr SqlType TS = SqlType::Timestamp;

// Shared by the four worker lists, so all of them must describe the same columns. NAME is 41 long:
// 20 for the first name, 1 for the blank and 20 for the last name. HOURS_WORKED is text because
// the statement formats the number. This must stay above kDescribed, which copies it when the
// file's globals are initialised in order.
const std::vector<Col> kWorkers = {{"EMPLOYEE", I, 0, true},   {"NAME", V, 41, true},
                                   {"TEAMNAME", V, 30, true},  {"SHIFTNAME", V, 30, true},
                                   {"PUNCHES", I, 0, true},    {"HOURS_WORKED", V, 254, true},
                                   {"SECS_WORKED", I, 0, true}};

// Expected name, type, length and required state by statement. Derived lengths follow from their
// parts: PORTION joins a phase name of 8, the separator " / " of 3 and an activity name of 30,
// which makes 41. HOURSWORKED may be null because a sum over no rows is null, while the two counts
// beside it are required.
const std::map<std::string, std::vector<Col>> kDescribed = {
    {"SQLDS_0000_System",
     {{"KEY", I, 0, false}, {"VALUE", V, 254, false}, {"TIMESTAMP", TS, 0, false}}},
    {"SQLDS_0001_Workers", kWorkers},
    {"SQLDS_0001_Workers_Present", kWorkers},
    {"SQLDS_0001_Workers_Absent", kWorkers},
    {"SQLDS_0001_Workers_Check", kWorkers},
    {"SQLDS_0004_AttendanceTeam",
     {{"LASTNAME", V, 20, true},
      {"FIRSTNAME", V, 20, true},
      {"EMPLOYEE", I, 0, true},
      {"STARTING", TS, 0, false},
      {"ACTIVITY", I, 0, false},
      {"ACTIVITYNAME", V, 30, true},
      {"GHNAME", C, 8, false},
      {"PHNAME", C, 8, false},
      {"PATH", I, 0, false},
      {"VARIETYNAME", V, 30, false}}},
    {"SQLDS_0005_MainMenuStats",
     {{"WORKERS", I, 0, true},
      {"ACTIVITIES", I, 0, true},
      {"HOURSWORKED", SqlType::Decimal, 31, false}}},
    {"SQLDS_0006_ActiveTeamList",
     {{"TEAMCOUNT", I, 0, false},
      {"PRESENTCOUNT", I, 0, false},
      {"FINISHCOUNT", I, 0, false},
      {"TEAM", I, 0, false},
      {"TEAMNAME", V, 30, false}}},
    {"SQLDS_0007_MainMenuStats2", {{"PRESENTCOUNT", I, 0, false}, {"FINISHCOUNT", I, 0, false}}},
    {"SQLDS_0008_ActivityChart",
     {{"PUNCHES", I, 0, true},
      {"PHASENAME", C, 8, false},
      {"ACTIVITYNAME", V, 30, false},
      {"PORTION", V, 41, false}}},
    {"SQLDS_0009_RawPunches",
     {{"STARTING", TS, 0, true},
      {"STARTTIME", SqlType::Time, 0, true},
      {"ACTIVITY", I, 0, true},
      {"ACTIVITYNAME", V, 30, false},
      {"GHNAME", C, 8, false},
      {"PHNAME", C, 8, false},
      {"PATH", I, 0, true},
      {"STATION", I, 0, true},
      {"MODIFIER", C, 32, true},
      {"TIMETYPE", I, 0, true},
      {"GHN", I, 0, false},
      {"PHN", I, 0, false}}},
    {"S0022_WorkHistory",
     {{"STARTING", TS, 0, false},
      {"STARTTIME", SqlType::Time, 0, false},
      {"ACTIVITY", I, 0, false},
      {"ACTIVITYNAME", V, 254, false},
      {"GHNAME", V, 8, false},
      {"PHNAME", V, 8, false},
      {"PATH", I, 0, false},
      {"STATION", I, 0, false},
      {"MODIFIER", V, 32, true},
      {"TIMETYPE", I, 0, true},
      {"GHN", I, 0, false},
      {"PHN", I, 0, false},
      {"HOURS_WORKED", V, 254, false}}},
    {"S0023_WorkerNotes",
     {{"EMPLOYEE", I, 0, true},
      {"NOTEDATE", SqlType::Date, 0, false},
      {"COMMENT", V, 500, true},
      {"MODIFIED", TS, 0, true},
      {"MODIFIER", C, 8, true}}},
};

// For these statements only the names and their order are compared; types and lengths are left
// unchecked.
const std::map<std::string, std::vector<std::string>> kNames = {
    {"SQLDS_0003_GetMenu",
     {"MGROUP", "MNAME", "MODULE", "NAME", "CLIENTMODULE", "ICON", "SORT1", "SORT2", "EMAIL1",
      "EMAIL2", "EMAIL3", "EMAIL4", "EMAIL5", "EMPLOYEE"}},
    {"SQLDS_0010_WorkerInfo", {"EMPLOYEE",        "NAME",
                               "TEAMNAME",        "TEAM",
                               "SHIFT",           "TEAMDATE",
                               "SHIFTNAME",       "SHIFTDATE",
                               "TOTAL_HOURS",     "TOTAL_DAYS",
                               "FIRST_PUNCH",     "LAST_PUNCH",
                               "DEF_ACTIVITY",    "DEF_ACTIVITYNAME",
                               "DEF_CLOCK",       "DEF_CLOCK_NAME",
                               "DEF_CLOCK_PHASE", "DEF_PH",
                               "DEF_GH",          "DEF_PATH",
                               "PHOTOPRESENT",    "START",
                               "FINISH"}},
    {"S0026_WorkerPhotos", {"LOGO_NUM", "LOGO_DATA", "MODIFIED", "MODIFIER"}},
    {"S0017_LastPunch",
     {"EMPLOYEE", "STARTING", "GREENHOUSE", "PHASE", "PATH", "ACTIVITY", "NAME"}},
    {"Q0014_ActivityList", {"ACTIVITY", "NAME", "WORKCOUNT"}},
    {"S0021_Labour_Lookups", {"GROUPTYPE", "LOOKUP", "SORTORDER", "RESPONSE"}},
    {"SQLDS_0012_IPM_LOOKUPS", {"GROUPTYPE", "LOOKUP", "SORTORDER", "RESPONSE"}},
    {"S0016_NewIPID", {"LASTID"}},
    {"S0018_NewIPMPhotoID", {"LASTID"}},
};

TEST_F(CatalogueStatements, ResultColumnsAsDb2DescribesThem) {
    for (const auto& [name, cols] : kDescribed) {
        SCOPED_TRACE(name);
        // The description comes from preparing alone; nothing is run and no values are bound.
        auto st = conn_->prepare(sql(name));
        // Fatal, since the loop indexes the columns by the expected count and would run past the
        // end of a shorter list.
        ASSERT_EQ(st->columns().size(), cols.size());
        for (std::size_t i = 0; i < cols.size(); ++i) {
            const ColumnDesc& d = st->columns()[i];
            EXPECT_EQ(d.name, cols[i].name);
            EXPECT_EQ(d.type, cols[i].type) << d.name << " is " << sqlTypeName(d.type);
            // A size of 0 means that the length is not compared, as for integers and timestamps.
            if (cols[i].size) {
                EXPECT_EQ(d.size, cols[i].size) << d.name;
            }
            if (cols[i].required) {
                EXPECT_FALSE(d.nullable) << d.name;
            }
        }
    }
    // Col has no place for a scale, so the one decimal column is checked here. The 19 decimals
    // appear again in the value 1.5000000000000000000 further down.
    EXPECT_EQ(conn_->prepare(sql("SQLDS_0005_MainMenuStats"))->columns()[2].scale, 19);
    for (const auto& [name, names] : kNames) {
        SCOPED_TRACE(name);
        std::vector<std::string> got;
        auto st = conn_->prepare(sql(name));
        for (const auto& c : st->columns()) got.push_back(c.name);
        EXPECT_EQ(got, names);
    }
}

// A small site: two workers of team 7 with punches and worked time on 2024-02-28 (the clock
// stands at 2024-02-29 10:20:30).
class CatalogueOnSite : public CatalogueStatements {
  protected:
    void SetUp() override {
        // Must come first, because the seed statements run on the database that the base fixture
        // sets up.
        CatalogueStatements::SetUp();
        // Worker 1 has three workdata rows on the day: two of timetype 0 without a duration, which
        // the lists count as 2 punches, and one of timetype 1 with 27000 seconds, which is 7.50
        // hours. Worker 2 has none, so that absence can be tested. Employee 3 belongs to the same
        // team but has status 0 and must not appear in the lists.
        const char* seed[] = {
            "insert into lbr2.employee (employee, firstname, lastname, status, sitebase_account, "
            "defaultactivity, "
            "defaultstation) values (1, 'Ann', 'Lee', 1, 'USER1', 10, 5), (2, 'Bob', 'Ray', 1, "
            "null, 10, 5), "
            "(3, 'Cy', 'Doe', 0, null, 10, 5)",
            "insert into lbr2.team values (7, 'Team Seven')",
            "insert into lbr2.shift values (1, 'Day', '06:00:00', '14:00:00')",
            "insert into lbr2.employeeteam values (1, 7, '2024-01-01'), (2, 7, '2024-01-01'), (3, "
            "7, '2024-01-01')",
            "insert into lbr2.employeeshift values (1, 1, '2024-01-01'), (2, 1, '2024-01-01'), (3, "
            "1, '2024-01-01')",
            "insert into lbr2.activity values (10, 'Picking', 1, 1), (11, 'Finish', 1, 2)",
            "insert into lbr2.phase values (3, 'PH3', 'Phase three')",
            "insert into lbr2.greenhouse values (4, 2024, 'GH4', 'Greenhouse four')",
            "insert into sitebase.moduleaccess values ('USER1', -5, 7)",
            "insert into lbr2.workdata (employee, starting, startdate, activity, phase, "
            "greenhouse, fiscalyear, path, "
            "timetype, station, modifier, duration_secs) values "
            "(1, '2024-02-28 07:00:00', '2024-02-28', 10, 3, 4, 2024, 12, 0, 5, 'USER1', null), "
            "(1, '2024-02-28 13:00:00', '2024-02-28', 11, 3, 4, 2024, 12, 0, 5, 'USER1', null), "
            "(1, '2024-02-28 07:00:00', '2024-02-28', 10, 3, 4, 2024, 12, 1, 5, 'USER1', 27000)",
            "insert into sitebase.luts values (124, 2, 2, 'second', '2024-01-02 00:00:00'), "
            "(124, 1, 1, 'first', '2024-01-01 00:00:00'), (124, -1, 0, 'hidden', null), (2, 5, 1, "
            "'Clock five', null)",
            "insert into sitebase.period values (2024, 9, '2024-02-26', '2024-03-03', 'WKS')",
        };
        for (const char* s : seed) exec(s);
    }
};

TEST_F(CatalogueOnSite, WorkerListsCountPunchesAndFormatHours) {
    Date d{2024, 2, 28};
    // The statement has a separate marker for each use of the day, so the same date is bound four
    // times before the user name.
    std::vector<Value> p = {Value(d), Value(d), Value(d), Value(d), Value("USER1")};
    // 27000 seconds divided by 3600 gives 7.5, shown with two decimals and padded on the left to
    // six characters. The worker without rows is still listed, with zeros rather than nulls.
    EXPECT_EQ(read("SQLDS_0001_Workers", p),
              (std::vector<std::string>{"1|Ann Lee|Team Seven|Day|2|  7.50|27000",
                                        "2|Bob Ray|Team Seven|Day|0|  0.00|0"}));
    // Present and Absent must divide the full list between them, so each worker appears in exactly
    // one of the two.
    EXPECT_EQ(read("SQLDS_0001_Workers_Present", p),
              std::vector<std::string>{"1|Ann Lee|Team Seven|Day|2|  7.50|27000"});
    EXPECT_EQ(read("SQLDS_0001_Workers_Absent", p),
              std::vector<std::string>{"2|Bob Ray|Team Seven|Day|0|  0.00|0"});
    EXPECT_TRUE(read("SQLDS_0001_Workers_Check", p).empty());
    // The lookup value 2 in group 204 is matched with the employee number, so one worker remains
    // in a list that had two.
    exec("insert into sitebase.luts values (204, 2, 0, 'left out', null)");
    EXPECT_EQ(read("SQLDS_0001_Workers", p).size(), 1u);
}

// The rows of group 124 are inserted with lookup 2 before 1 and must come back in ascending order.
// Lookup -1 is dropped, and so is the row of group 2.
TEST_F(CatalogueOnSite, SystemValuesLeaveOutNegativeLookups) {
    EXPECT_EQ(read("SQLDS_0000_System"),
              (std::vector<std::string>{"1|first|2024-01-01 00:00:00.000000",
                                        "2|second|2024-01-02 00:00:00.000000"}));
}

TEST_F(CatalogueOnSite, AttendanceTakesTheLastPunchOfTheDay) {
    Date d{2024, 2, 28};
    // Worker 1 punched at 07:00 and 13:00, and only the later row may appear. Worker 2 has no
    // punch but keeps a line, with ABSENT as the activity name and null in the other punch
    // columns. The greenhouse and phase names are CHAR(8) and keep their trailing blanks.
    EXPECT_EQ(read("SQLDS_0004_AttendanceTeam", {Value(d), Value(d), Value(d), Value(7)}),
              (std::vector<std::string>{
                  "Lee|Ann|1|2024-02-28 13:00:00.000000|11|Finish|GH4     |PH3     |12|-",
                  "Ray|Bob|2|-|-|ABSENT|-|-|-|-"}));
}

TEST_F(CatalogueOnSite, TeamListAndStatistics) {
    Date d{2024, 2, 28};
    std::vector<Value> p = {Value(d), Value(d), Value(d), Value("USER1")};
    // Two workers in the team, one of them present and one finished. It is the same worker in both
    // counts, because the last punch of the day is Finish.
    EXPECT_EQ(read("SQLDS_0006_ActiveTeamList", p), std::vector<std::string>{"2|1|1|7|Team Seven"});
    EXPECT_EQ(read("SQLDS_0007_MainMenuStats2", p), std::vector<std::string>{"1|1"});
    // The first date is the day after the punches and the other two are the day itself. Only the
    // last punch counts, so Finish appears once and the earlier Picking not at all.
    EXPECT_EQ(read("SQLDS_0008_ActivityChart",
                   {Value(Date{2024, 2, 29}), Value(d), Value(d), Value("USER1")}),
              std::vector<std::string>{"1|PH3     |Finish|PH3 / Finish"});
    // Statistics of today (the clock's date): nothing yet, then one punch.
    EXPECT_EQ(read("SQLDS_0005_MainMenuStats"), std::vector<std::string>{"0|0|-"});
    exec(
        "insert into lbr2.workdata (employee, starting, startdate, activity, path, timetype, "
        "station, modifier, "
        "duration_secs) values (2, current timestamp, current date, 10, 1, 0, 5, 'USER1', 5400)");
    // 5400 seconds divided by 3600 is 1.5, written out with the 19 decimals of the described
    // column.
    EXPECT_EQ(read("SQLDS_0005_MainMenuStats"),
              std::vector<std::string>{"1|1|1.5000000000000000000"});
}

TEST_F(CatalogueOnSite, WorkHistoryAddsADaySummaryUnderTheDateName) {
    // The summary row has timetype 2, carries the date in the activity name column and comes
    // before the detail row of that day. The detail is the timetype 1 row; the two punches of
    // timetype 0 are not listed. USER1 is followed by 27 blanks because the modifier is a CHAR(32)
    // column, and the blanks survive the union.
    EXPECT_EQ(read("S0022_WorkHistory", {Value(1), Value(1), Value(0)}),
              (std::vector<std::string>{
                  "-|-|-|2024-Feb-28-Wed|||-|-||2|0|0|  7.50",
                  "2024-02-28 07:00:00.000000|07:00:00|10|Picking|GH4     |PH3     |12|5|USER1" +
                      std::string(27, ' ') + "|1|4|3|  7.50"}));
    // With 2 instead of 0 as the last value one of the two rows is left out.
    EXPECT_EQ(read("S0022_WorkHistory", {Value(1), Value(1), Value(2)}).size(), 1u);
}

TEST_F(CatalogueOnSite, NotesAreAddedListedAndDeleted) {
    EXPECT_EQ(run("S0024_AddWorkerNote",
                  {Value(1), Value("Late"), Value(Date{2024, 2, 29}), Value("USER1")}),
              1);
    // Reads typed values instead of text, since the delete below binds them again.
    auto notes = rows(sql("S0023_WorkerNotes"), {Value(1)});
    ASSERT_EQ(notes.size(), 1u);
    // The time of change comes from the server clock, in whole seconds; no value was bound for it.
    EXPECT_EQ(notes[0][3].toText(), "2024-02-29 10:20:30.000000");
    EXPECT_EQ(notes[0][4].toText(), "USER1   ");
    // The note is found again by the values read from it, including the modifier padded to eight
    // characters and the time of change. One changed row shows that these values survive being
    // read and bound again unchanged.
    EXPECT_EQ(run("S0025_DelWorkerNote", {Value(1), notes[0][1], notes[0][3], notes[0][4]}), 1);
    EXPECT_TRUE(read("S0023_WorkerNotes", {Value(1)}).empty());
}

TEST_F(CatalogueOnSite, PunchesAreAddedToggledAndFoundAgain) {
    Date d{2024, 2, 29};
    Timestamp at{d, Time{9, 0, 0}, 0};
    // Values go by position, in the order of the markers in the text. The date is repeated because
    // several markers need it, and the default-constructed values are nulls.
    std::vector<Value> p = {Value(2),  Value(at), Value(d), Value(),   Value(),       Value(d),
                            Value(d),  Value(d),  Value(d), Value(10), Value(4),      Value(3),
                            Value(12), Value(1),  Value(7), Value(5),  Value("USER1")};
    EXPECT_EQ(run("S0015_AddPunch", p), 1);
    // Fiscal year 2024 and week 9 are not bound. They come from the seeded period row for
    // 2024-02-26 to 2024-03-03, which contains the date of the punch.
    EXPECT_EQ(texts("select fiscalyear, weekno, duration_time, units, modifier from lbr2.workdata "
                    "where employee = 2"),
              std::vector<std::string>{"2024|9|00:00:00|0.000|USER1" + std::string(27, ' ')});
    // The last punch is looked up by account name, and worker 2 was seeded without one.
    exec("update lbr2.employee set sitebase_account = 'USER2' where employee = 2");
    EXPECT_EQ(read("S0017_LastPunch", {Value("USER2")}),
              std::vector<std::string>{"2|2024-02-29 09:00:00.000000|4|3|12|10|Picking"});
    EXPECT_EQ(run("S0011_LabourToggle", {Value(1), Value(2), Value(at), Value(10), Value(0)}), 1);
    // Without skill rows the worker has no activities to offer, even though punches exist.
    EXPECT_EQ(read("Q0014_ActivityList", {Value(2)}), std::vector<std::string>{});
    exec("insert into lbr2.skill values (2, 10), (2, 11)");
    // The count covers the punches of all workers, not just this one. Picking has the two seeded
    // rows of worker 1 and the new row of worker 2, which makes 3, and Finish has the one seeded
    // row.
    EXPECT_EQ(read("Q0014_ActivityList", {Value(2)}),
              (std::vector<std::string>{"10|Picking|3", "11|Finish|1"}));
}

TEST_F(CatalogueOnSite, LookupUnionsAreOrderedAsAWhole) {
    exec("insert into lbr2.paths values (12, 'Path twelve', 2024, 9, 3, 4)");
    // Rows from different tables are mixed by one final order, with the highest group first. The
    // greenhouse row with 1001 therefore stands between the phase row with 1002 and the lookup row
    // of group 2.
    EXPECT_EQ(read("S0021_Labour_Lookups"),
              (std::vector<std::string>{"1007|12|12|Path twelve", "1002|3|0|Phase three",
                                        "1001|4|0|Greenhouse four", "2|5|1|Clock five"}));
}

TEST_F(CatalogueOnSite, AccessLogGetsTheServerTime) {
    // Five values are bound for a table of six columns; the second column is filled from the
    // clock, here with its microseconds.
    EXPECT_EQ(run("SQLDS_0002_Log",
                  {Value("USER1"), Value(2000), Value("start"), Value("1.0.0.1"), Value(15)}),
              1);
    EXPECT_EQ(texts("select * from sitebase.modlog"),
              std::vector<std::string>{"USER1|2024-02-29 10:20:30.123456|2000|start|1.0.0.1|15"});
}

TEST_F(CatalogueOnSite, ObservationsAndPhotosRoundTrip) {
    // With no observation in the range the lower bound 5000 comes back. Once 5001 is stored the
    // same call returns 5001, so the result is the last number in use and not the next free one.
    EXPECT_EQ(read("S0016_NewIPID", {Value(5000), Value(5000), Value(5999)}),
              std::vector<std::string>{"5000"});
    // The markers are asked from the statement itself, so that values can be set by name although
    // binding goes by position.
    const auto names = conn_->prepare(sql("SQLDS_0013_IPM_ADD"))->parameterNames();
    ASSERT_EQ(names.size(), 55u);
    std::vector<Value> ipm(names.size());
    // Finds the position of a marker by its name. The name must be one of the statement's, in
    // upper case; otherwise the search ends at names.end() and the index lies one past the last
    // value. The other positions stay null.
    auto at = [&](const char* n) -> Value& {
        return ipm[static_cast<std::size_t>(std::find(names.begin(), names.end(), n) -
                                            names.begin())];
    };
    at("IPMID") = Value(5001);
    at("IPMREF") = Value("REF");
    at("DATA1") = Value(Decimal::parse("1.5"));
    at("USERNAME6") = Value("USER1");
    EXPECT_EQ(run("SQLDS_0013_IPM_ADD", ipm), 1);
    EXPECT_EQ(read("S0016_NewIPID", {Value(5000), Value(5000), Value(5999)}),
              std::vector<std::string>{"5001"});
    EXPECT_EQ(texts("select data1, ipmstamp from lbr2.ipm"),
              std::vector<std::string>{"1.500|2024-02-29 10:20:30.000000"});
    // One mebibyte, 1048576 bytes. Since 7 is odd, i * 7 runs through all 256 byte values in every
    // block of 256, zero included, so a photo cut at a zero byte or handled as text would not
    // compare equal.
    Blob big(1 << 20);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(run("S0019_IPMAddPhoto", {Value(1), Value(big), Value(Blob{1, 2}), Value("USER1")}),
              1);
    EXPECT_EQ(run("S0020_IPMAddPhotoID", {Value(1), Value(5001), Value("USER1")}), 1);
    EXPECT_EQ(read("S0018_NewIPMPhotoID", {Value(0), Value(0), Value(10)}),
              std::vector<std::string>{"1"});
    exec("insert into sitebase.logos values (1, :D, current timestamp, 'USER1')", {Value(big)});
    auto photos = rows(sql("S0026_WorkerPhotos"), {Value(1)});
    ASSERT_EQ(photos.size(), 1u);
    // Compares the bytes themselves, not a text form of them.
    EXPECT_EQ(photos[0][1].get<Blob>(), big);
}

TEST_F(CatalogueOnSite, MenuSortsByDigitsOfTheGroupSort) {
    // The third value is the sort number: Admin has 1 and Main has 2, the reverse of their group
    // numbers, so sorting by the wrong column would show.
    exec("insert into sitebase.mgroup values (1, 'Main', 2), (2, 'Admin', 1)");
    exec(
        "insert into sitebase.module values (100, 'Workers', 1, 10, 3), (101, 'Hidden', 1, 1000, "
        "4)");
    // Module 100 is in both groups and must be listed once under each. Module 101 is in group 1
    // and USER1 has an access row for it, yet it must not appear; its fourth value is 1000 where
    // module 100 has 10.
    exec("insert into sitebase.modulegroup values (1, 100), (2, 100), (1, 101)");
    exec(
        "insert into sitebase.access (username, module, email1) values ('USER1', 100, 'a@b'), "
        "('USER1', 101, null)");
    // The sort key is the group's sort number padded to ten digits and followed by the group name.
    // The zeros make text order agree with number order; without them 10 would sort before 2. The
    // last column is the employee number that belongs to the account USER1.
    EXPECT_EQ(read("SQLDS_0003_GetMenu", {Value("USER1")}),
              (std::vector<std::string>{"2|Admin|100|Workers|10|3|0000000001Admin|1|a@b|-|-|-|-|1",
                                        "1|Main|100|Workers|10|3|0000000002Main|2|a@b|-|-|-|-|1"}));
}

}  // namespace
}  // namespace kavix::db::testing
