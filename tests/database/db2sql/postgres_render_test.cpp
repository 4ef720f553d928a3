// The PostgreSQL and DB2 texts of DB2 statements, checked without a server: the constructs whose
// spelling carries DB2's meaning. Running them on a server is the catalogue cases' part.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "database/db2sql/translate.h"

namespace kavix::db::db2sql {
namespace {

// ? markers outside string literals.
int markers(const std::string& sql) {
    // Counts placeholders so that tests can compare their number with the values to bind.
    int n = 0;
    bool literal = false;
    for (char c : sql) {
        // A doubled quote inside a literal flips the state twice and so leaves it as it was: in
        // 'it''s ?' the question mark is still seen as text.
        if (c == '\'') literal = !literal;
        if (c == '?' && !literal) ++n;
    }
    return n;
}

// For checks on the text alone; parameters, columns and register positions are dropped.
std::string pg(const std::string& db2) {
    return translateSql(db2, Target::PostgreSql).sql;
}

// Compares the complete statement, so aliases, parentheses and blanks count as well.
TEST(PostgresRender, NamesAreLowerCaseQuotedAndMarkersTypedInOrder) {
    Translation t = translateSql(
        "select EMPLOYEE, FIRSTNAME from LBR2.EMPLOYEE where EMPLOYEE = :EMP and STATUS = :ST",
        Target::PostgreSql);
    // A bare ? has no type of its own, so each marker is cast to the type of the column it meets:
    // integer for EMPLOYEE and smallint for STATUS.
    EXPECT_EQ(t.sql,
              "SELECT t1.\"employee\" AS c1, t1.\"firstname\" AS c2 FROM \"lbr2\".\"employee\" AS "
              "t1 WHERE ((t1.\"employee\" = CAST(? AS integer)) AND (t1.\"status\" = CAST(? AS "
              "smallint)))");
    // Guards the two indexed accesses below. The list has the order of the markers, which lets a
    // caller bind by position.
    ASSERT_EQ(t.params.size(), 2u);
    EXPECT_EQ(t.params[0].name, "EMP");
    EXPECT_EQ(t.params[1].name, "ST");
    // The text calls this column c2; the DB2 name survives in the description.
    EXPECT_EQ(t.columns[1].name, "FIRSTNAME");
    // Each field holds the marker position of its special register, with 0 for one that the
    // statement does not use, so a sum of 0 rules out all three.
    EXPECT_EQ(t.currentDate + t.currentTime + t.currentTimestamp, 0);
}

// Values that the text needs more than once, or not in marker order, come in once each through
// a leading WITH; the ? markers stay one per value: the statement's, then the special registers.
TEST(PostgresRender, SpecialRegistersAreMarkersAfterTheStatementsOwn) {
    // Uses one parameter, the current date twice and the current time stamp once: four uses of
    // three values.
    Translation t = translateSql(
        "select STARTDATE from LBR2.WORKDATA where EMPLOYEE = :E and STARTDATE > current date - "
        "1 month and STARTDATE <= current date and ENDING < current timestamp",
        Target::PostgreSql);
    // The registers are not listed among the parameters; their positions are reported in fields of
    // their own.
    EXPECT_EQ(t.params.size(), 1u);
    EXPECT_EQ(t.currentTime, 0);
    EXPECT_EQ(t.currentDate + t.currentTimestamp, 5);  // 2 and 3, in the order first used
    // rfind with start 0 can match at the very beginning alone, so this is a test for a prefix.
    // The statement's own value has to be p1.
    EXPECT_EQ(t.sql.rfind("WITH kavix_params AS (SELECT CAST(? AS integer) AS p1, ", 0), 0u)
        << t.sql;
    // The name is built from the reported position, so the text and the Translation cannot
    // disagree about which marker takes the date.
    EXPECT_NE(t.sql.find("CAST(? AS date) AS p" + std::to_string(t.currentDate)),
              std::string::npos);
    EXPECT_NE(t.sql.find("CAST(? AS timestamp) AS p" + std::to_string(t.currentTimestamp)),
              std::string::npos);
    // One marker each for :E, the date and the time stamp, although the date is used twice.
    EXPECT_EQ(markers(t.sql), 3);
    // Uses in the statement read the value back from the WITH, which is what lets a single marker
    // serve both.
    EXPECT_NE(t.sql.find("(SELECT p" + std::to_string(t.currentDate) + " FROM kavix_params)"),
              std::string::npos);
}

// Each DB2 statement has to contain the given piece of PostgreSQL text somewhere; the rest of the
// statement is left open.
TEST(PostgresRender, SnippetsWithDb2Meaning) {
    // Several pieces make up for PostgreSQL's own rules. A cast to numeric(9,2) rounds, so trunc
    // comes first and 1.239 is stored as 1.23. Casting a number to integer rounds too, hence the
    // trunc around the seconds. extract(microseconds) includes the whole seconds, so 9.123456
    // gives 9123456 and mod 1000000 leaves 123456. Trailing blanks of a char(8) are lost when it
    // becomes text, so rpad puts them back before it is joined or measured.
    struct Case {
        const char* db2;
        // Matched character by character, so it relies on the numbering of the aliases: t1 for the
        // first table, t2 for the next, c1 for the first result column.
        const char* snippet;
    } cases[] = {
        // labelled durations: interval arithmetic keeps the month-end rule; DAYS stay days
        {"select STARTDATE - 1 month from LBR2.WORKDATA",
         "CAST((t1.\"startdate\" + make_interval(months => CAST((-(1)) AS integer))) AS date)"},
        {"select STARTDATE + 30 days from LBR2.WORKDATA",
         "(t1.\"startdate\" + CAST(30 AS integer))"},
        {"select STARTING + 90 minutes from LBR2.WORKDATA",
         "CAST((t1.\"starting\" + make_interval(mins => CAST(90 AS integer))) AS timestamp(6))"},
        // DECIMAL(31,19) division, cut rather than rounded
        {"select DURATION_SECS/3600.0 from LBR2.WORKDATA",
         "CAST(kavix_db2.dec_div(t1.\"duration_secs\",3600.0,19) AS numeric(31,19))"},
        {"select varchar_format(DURATION_SECS/3600.0,'90.00') from LBR2.WORKDATA",
         "kavix_db2.varchar_format_num(CAST(kavix_db2.dec_div("},
        {"select digits(EMPLOYEE) from LBR2.EMPLOYEE", "kavix_db2.digits(t1.\"employee\",10,0)"},
        // NULL is the highest value: last ascending, first descending
        {"select NAME from LBR2.ACTIVITY order by NAME desc, ACTIVITY",
         "ORDER BY 1 DESC NULLS FIRST,t1.\"activity\" ASC NULLS LAST"},
        // CHAR keeps its blanks in expressions; VARCHAR compares blank-padded
        {"select SHORTNAME || '|' from LBR2.PHASE", "(rpad(t1.\"shortname\",8) || '|')"},
        {"select SHORTNAME from LBR2.PHASE union select LONGNAME from LBR2.TEAM",
         "SELECT rpad(t1.\"shortname\",8) AS c1"},
        {"select PHASE from LBR2.PHASE where LONGNAME = 'Gamma'",
         "(CAST(t1.\"longname\" AS bpchar) = CAST('Gamma' AS bpchar))"},
        {"select PHASE from LBR2.PHASE where SHORTNAME = :S",
         "(t1.\"shortname\" = CAST(? AS bpchar))"},
        // TIME of a time stamp is cut to the second; DB2's string forms are read
        {"select time(STARTING) from LBR2.WORKDATA",
         "CAST(date_trunc('second',t1.\"starting\") AS time(0))"},
        {"select timestamp('2019-07-22-14.05.09') from sysibm.sysdummy1",
         "kavix_db2.timestamp_of('2019-07-22-14.05.09')"},
        {"select IBMREQD from sysibm.sysdummy1",
         "FROM (SELECT CAST('Y' AS char(1)) AS \"ibmreqd\") AS t1"},
        // a member with its own ORDER BY needs a correlation name
        {"select NAME from LBR2.ACTIVITY union (select LONGNAME from LBR2.TEAM order by LONGNAME)",
         "UNION SELECT * FROM (SELECT t2.\"longname\" AS c1 FROM \"lbr2\".\"team\" AS t2 ORDER BY "
         "1 "
         "ASC NULLS LAST) AS kavix_d1"},
        // assignment to DECIMAL(p,s) cuts extra fraction digits
        {"insert into LBR2.EMPLOYEE (EMPLOYEE, FIRSTNAME, LASTNAME, TOTAL_HOURS) values (:E, :F, "
         ":L, :H)",
         "CAST(trunc(CAST(? AS numeric),2) AS numeric(9,2))"},
        {"update LBR2.EMPLOYEE set TOTAL_HOURS = TOTAL_HOURS + 0.01 where EMPLOYEE = :E",
         "UPDATE \"lbr2\".\"employee\" AS t1 SET \"total_hours\"="},
        // AVG of DECIMAL(9,2): DECIMAL(31,24), exact
        {"select avg(TOTAL_HOURS) from LBR2.EMPLOYEE",
         "CAST(kavix_db2.dec_div(sum(t1.\"total_hours\"),count(t1.\"total_hours\"),24) AS "
         "numeric(31,24))"},
        // scalar functions for hand-written SQL
        {"select x'00FFab' from sysibm.sysdummy1", "decode('00FFAB','hex')"},
        {"select upper(SHORTNAME), lower(LONGNAME) from LBR2.PHASE",
         "upper(rpad(t1.\"shortname\",8)) AS c1, lower(t1.\"longname\") AS c2"},
        {"select length(SHORTNAME) from LBR2.PHASE", "octet_length(rpad(t1.\"shortname\",8))"},
        {"select trim(LONGNAME) from LBR2.PHASE", "btrim(t1.\"longname\",' ')"},
        {"select substr(LONGNAME, 2, 3) from LBR2.PHASE", "kavix_db2.substr(t1.\"longname\",2,3,"},
        {"select substr(LONGNAME, 2) from LBR2.PHASE", "kavix_db2.substr(t1.\"longname\",2,NULL,"},
        {"select floor(TOTAL_HOURS), ceiling(TOTAL_HOURS) from LBR2.EMPLOYEE",
         "floor(t1.\"total_hours\") AS c1, ceil(t1.\"total_hours\") AS c2"},
        {"select round(TOTAL_HOURS, 1) from LBR2.EMPLOYEE",
         "CAST(round(t1.\"total_hours\",1) AS numeric(31,2))"},
        {"select round(EMPLOYEE, -1) from LBR2.EMPLOYEE",
         "CAST(CAST(round(t1.\"employee\",(-1)) AS bigint) AS integer)"},
        {"select hour(STARTING), minute(STARTING), second(STARTING), microsecond(STARTING) from "
         "LBR2.WORKDATA",
         "CAST(extract(hour from t1.\"starting\") AS integer) AS c1, CAST(extract(minute from "
         "t1.\"starting\") AS integer) AS c2, CAST(trunc(extract(second from t1.\"starting\")) AS "
         "integer) AS c3, CAST(mod(CAST(extract(microseconds from t1.\"starting\") AS "
         "bigint),1000000) "
         "AS integer) AS c4"},
        {"select extract(second from STARTING) from LBR2.WORKDATA",
         "CAST(extract(second from t1.\"starting\") AS numeric(8,6))"},
        {"select extract(month from STARTDATE) from LBR2.WORKDATA",
         "CAST(extract(month from t1.\"startdate\") AS integer)"},
        {"select cast(STARTING as varchar(26)), cast(TOTAL_HOURS as char(10)) from LBR2.WORKDATA, "
         "LBR2.EMPLOYEE",
         "CAST(to_char(t1.\"starting\",'YYYY-MM-DD-HH24.MI.SS.US') AS varchar(26))"},
        {"select cast(TOTAL_HOURS as char(10)) from LBR2.EMPLOYEE",
         "CAST(CAST(trunc(CAST(t1.\"total_hours\" AS numeric),2) AS text) AS char(10))"},
        {"delete from LBR2.EMPLOYEENOTE where EMPLOYEE = :E",
         "DELETE FROM \"lbr2\".\"employeenote\" AS t1 WHERE (t1.\"employee\" = CAST(? AS "
         "integer))"},
    };
    // A missing piece does not end the loop; the message shows the source beside the full text it
    // gave.
    for (const auto& c : cases) {
        std::string sql = pg(c.db2);
        EXPECT_NE(sql.find(c.snippet), std::string::npos) << c.db2 << "\n  gave " << sql;
    }
}

// For DB2 the text is passed through with its line break and letter case, and named parameters
// turn into question marks. ':NOT' stands inside a literal and stays, while the closing semicolon
// and the blanks around it go.
TEST(Db2Render, TheStatementAsWrittenWithQuestionMarks) {
    Translation t = translateSql(
        "select EMPLOYEE, ':NOT' from LBR2.WORKDATA\nwhere EMPLOYEE = :EMP and STARTDATE < current "
        "date ;  ",
        Target::Db2);
    EXPECT_EQ(t.sql,
              "select EMPLOYEE, ':NOT' from LBR2.WORKDATA\nwhere EMPLOYEE = ? and STARTDATE < "
              "current date");
    ASSERT_EQ(t.params.size(), 1u);
    // The text has no cast for this target, but the type is still worked out from the column that
    // the parameter is compared with.
    EXPECT_EQ(t.params[0].type.type, SqlType::Integer);
    // The register stays in the text for the server to evaluate, so there is no position to report
    // and no value to bind.
    EXPECT_EQ(t.currentDate, 0);
    EXPECT_EQ(t.columns[0].name, "EMPLOYEE");
    // A marker without blanks around it must be found too, and none may be added.
    EXPECT_EQ(translateSql("delete from LBR2.EMPLOYEENOTE where EMPLOYEE=:E", Target::Db2).sql,
              "delete from LBR2.EMPLOYEENOTE where EMPLOYEE=?");
}

// Translates each catalogue statement for all three targets and compares the results with one
// another, so no expected texts have to be kept here.
TEST(PostgresRender, EveryCatalogueStatementRendersWithOneMarkerPerValue) {
    int files = 0;
    // Every entry of the directory is read as one statement, so it may hold nothing but statement
    // files.
    for (const auto& entry : std::filesystem::directory_iterator(KAVIX_CATALOGUE_SQL_DIR)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        // Adds the file name to any failure in this round of the loop; the checks themselves do
        // not mention it.
        SCOPED_TRACE(entry.path().filename().string());
        Translation p = translateSql(text.str(), Target::PostgreSql);
        Translation d = translateSql(text.str(), Target::Db2);
        Translation s = translateSql(text.str(), Target::Sqlite);
        // A position other than 0 means the register is used, and each used one adds a single
        // marker however often it occurs. Two parameters and a repeated current date make 3
        // markers.
        int specials = (p.currentDate != 0) + (p.currentTime != 0) + (p.currentTimestamp != 0);
        EXPECT_EQ(markers(p.sql), static_cast<int>(p.params.size()) + specials) << p.sql;
        // No registers are added here, because the DB2 text keeps them as written.
        EXPECT_EQ(markers(d.sql), static_cast<int>(d.params.size()));
        EXPECT_EQ(p.params.size(), s.params.size());
        // The result columns have to agree in number and name between PostgreSQL and SQLite, so
        // that code reading rows by name can work with either.
        EXPECT_EQ(p.columns.size(), s.columns.size());
        for (std::size_t i = 0; i < p.columns.size(); ++i)
            EXPECT_EQ(p.columns[i].name, s.columns[i].name);
        EXPECT_EQ(p.sql.find('\x01'), std::string::npos);
        ++files;
    }
    // With an empty directory the loop would check nothing and still pass. The number has to be
    // changed whenever a catalogue statement is added or removed.
    EXPECT_EQ(files, 31);
}

// Looks for samples of each kind of statement in the installer; their order is not checked.
TEST(PostgresInstaller, SchemasTablesKeysIndexesAndFunctions) {
    std::string all;
    // The installer's statements are joined with a semicolon after each, which the CREATE SCHEMA
    // samples below include in what they look for.
    for (const auto& s : postgresSchemaInstaller()) all += s + ";\n";
    // COLLATE "C" makes text compare by byte values and not by the server's locale. SUBSTR is
    // looked for twice because it has one version for text and one for bytea.
    for (const char* snippet : {
             "CREATE SCHEMA kavix_db2;",
             "CREATE SCHEMA \"lbr2\";",
             "CREATE SCHEMA \"sitebase\";",
             "CREATE TABLE \"lbr2\".\"employee\" (\"employee\" integer NOT NULL, \"firstname\" "
             "varchar(20) COLLATE \"C\" NOT NULL,",
             "\"total_hours\" numeric(9,2),",
             "PRIMARY KEY (\"employee\"))",
             "\"starting\" timestamp(6) NOT NULL",
             "CREATE INDEX \"workdata_employee_day\" ON \"lbr2\".\"workdata\" (\"employee\", "
             "\"startdate\", \"timetype\")",
             "CREATE FUNCTION kavix_db2.varchar_format_num(",
             "CREATE FUNCTION kavix_db2.varchar_format_ts(",
             "CREATE FUNCTION kavix_db2.dec_div(",
             "CREATE FUNCTION kavix_db2.digits(",
             "CREATE FUNCTION kavix_db2.time_of(",
             "CREATE FUNCTION kavix_db2.substr(s text,",
             "CREATE FUNCTION kavix_db2.substr(s bytea,",
         })
        EXPECT_NE(all.find(snippet), std::string::npos) << snippet;
}

}  // namespace
}  // namespace kavix::db::db2sql
