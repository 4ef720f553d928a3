// DB2's documented behaviours, run through the embedded engine: each case is a select-list
// expression with the value text and the result type DB2 gives.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "tests/database/embedded/embedded_fixture.h"

namespace kavix::db::testing {
namespace {

// Runs SQL through the fixture's connection and compares the values, column descriptions and error
// codes that come back with DB2's. A table of expressions feeds one parameterised test, which
// reads the description from the prepared statement first and the value from its cursor
// afterwards. The plain tests that follow insert the rows they need and query them, often as lines
// of text with columns joined by '|' and nulls shown as '-'. Their expected counts need tables
// that start empty for each test, and the date cases need the fixture's clock to stand at
// 2024-02-29 10:20:30.123456.
struct ScalarCase {
    // Pasted between "select " and " from sysibm.sysdummy1", so it must form exactly one result
    // column. A scalar subselect fits when it brings its own parentheses.
    const char* expr;
    // The text NULL marks a null result, so a case cannot expect a string made of those four
    // letters.
    const char* expected;  // Value::toText of the result
    SqlType type;
    // Length for CHAR and VARCHAR, precision for DECIMAL, and 0 in the rows of the other types.
    int size;
    // Digits after the decimal point for DECIMAL, 0 in the rows of the other types.
    int scale;
};

// gtest builds a new fixture object for each table row, so one failing expression does not stop
// the rest.
class Db2Scalars : public EmbeddedFixture, public ::testing::WithParamInterface<ScalarCase> {};

// The description is checked before a cursor exists, so type, size and scale have to come from
// analysing the statement and not from the row it yields.
TEST_P(Db2Scalars, ValueAndType) {
    const ScalarCase& c = GetParam();
    auto st = conn_->prepare(std::string("select ") + c.expr + " from sysibm.sysdummy1");
    // An ASSERT, because the next line indexes column 0 and would read past an empty list.
    ASSERT_EQ(st->columns().size(), 1u);
    const ColumnDesc& col = st->columns()[0];
    EXPECT_EQ(col.type, c.type) << c.expr << ": " << sqlTypeName(col.type);
    EXPECT_EQ(col.size, c.size) << c.expr;
    EXPECT_EQ(col.scale, c.scale) << c.expr;
    auto cursor = st->open({});
    Row r;
    // Stops here when no row arrives, since the checks below read r[0].
    ASSERT_TRUE(cursor->next(r));
    // Null is tested first and replaced by the marker text, so toText is called on real values
    // alone.
    EXPECT_EQ(r[0].isNull() ? "NULL" : r[0].toText(), c.expected) << c.expr;
    // The value has to carry the runtime type that belongs to the declared column type, so a
    // DECIMAL column may not deliver, say, text that merely looks right. A null has its own value
    // type whatever the column is: cast(null as timestamp) is described as Timestamp and yields
    // ValueType::Null. The std::string around "NULL" makes this a comparison of characters; two
    // plain char pointers would be compared by address.
    EXPECT_EQ(r[0].isNull() ? ValueType::Null : r[0].type(),
              c.expected == std::string("NULL") ? ValueType::Null : valueTypeOf(c.type))
        << c.expr;
}

// Short names for the types that fill the table, so that a case fits on one line; the rarer types
// are spelled out in their rows.
constexpr SqlType I = SqlType::Integer;
constexpr SqlType D = SqlType::Decimal;
constexpr SqlType V = SqlType::Varchar;
constexpr SqlType C = SqlType::Char;

// Sizes follow from the operands, not from the value. An INTEGER counts as DECIMAL(11,0) beside a
// decimal, so 1+2.50 has 11 whole digits, 2 fraction digits and one for the carry: DECIMAL(14,2).
// A quotient has precision 31 and scale 31-p+s-s', so 27000/3600.0 gives 31-11+0-1 = 19. Trimming
// '  ab  ' still declares 6. In number formats one sign place joins the pattern: '90.00' is 6
// wide, and 99.995 rounds to 100.00, which needs a third whole digit and becomes six '#'.
const ScalarCase kScalars[] = {
    // VARCHAR_FORMAT of numbers: sign slot, leading blanks, rounding, overflow as '#'
    {"varchar_format(0,'90.00')", "  0.00", V, 254, 0},
    {"varchar_format(0.0,'90.00')", "  0.00", V, 254, 0},
    {"varchar_format(7.5,'90.00')", "  7.50", V, 254, 0},
    {"varchar_format(7.25,'90.00')", "  7.25", V, 254, 0},
    {"varchar_format(7.255,'90.00')", "  7.26", V, 254, 0},
    {"varchar_format(0.004,'90.00')", "  0.00", V, 254, 0},
    {"varchar_format(12.3,'90.00')", " 12.30", V, 254, 0},
    {"varchar_format(99.995,'90.00')", "######", V, 254, 0},
    {"varchar_format(123.4,'90.00')", "######", V, 254, 0},
    {"varchar_format(-1.5,'90.00')", " -1.50", V, 254, 0},
    {"varchar_format(27000/3600.0,'90.00')", "  7.50", V, 254, 0},
    {"varchar_format(0.123,'9.999')", "  .123", V, 254, 0},
    {"varchar_format(-0.1,'.99')", "-.10", V, 254, 0},
    {"varchar_format(0,'999')", "   0", V, 254, 0},
    {"varchar_format(1234567,'9,999,999')", " 1,234,567", V, 254, 0},
    {"varchar_format(1234,'9,999,999')", "     1,234", V, 254, 0},
    {"varchar_format(-5,'S99')", " -5", V, 254, 0},
    {"varchar_format(5,'S99')", " +5", V, 254, 0},
    {"varchar_format(-321,'S99')", "###", V, 254, 0},
    {"varchar_format(-5,'99MI')", " 5-", V, 254, 0},
    {"varchar_format(timestamp('2019-07-22-14.05.09.123456'),'HH24:MI:SS.FF3 DDD')",
     "14:05:09.123 203", V, 254, 0},
    // VARCHAR_FORMAT of dates: name case follows the element's case
    {"varchar_format(date('2019-07-22'),'yyyy-Mon-dd-Dy')", "2019-Jul-22-Mon", V, 254, 0},
    {"varchar_format(date('2019-07-22'),'YYYY-MON-DD-DY')", "2019-JUL-22-MON", V, 254, 0},
    {"varchar_format(date('2019-07-22'),'yyyy-mon-dd-dy')", "2019-jul-22-mon", V, 254, 0},
    {"varchar_format(date('2019-09-01'),'yyyy-Mon-dd-Dy')", "2019-Sep-01-Sun", V, 254, 0},
    // DIGITS: CHAR of the argument's width, no sign, no point
    {"digits(5)", "0000000005", C, 10, 0},
    {"digits(-5)", "0000000005", C, 10, 0},
    {"digits(00005.)", "00005", C, 5, 0},
    {"digits(-0006.28)", "000628", C, 6, 0},
    {"digits(5000000000)", "0000000005000000000", C, 19, 0},
    // Decimal arithmetic: exact, DB2's precision and scale
    {"27000/3600.0", "7.5000000000000000000", D, 31, 19},
    {"1/3.0", "0.3333333333333333333", D, 31, 19},
    {"-2/3.0", "-0.6666666666666666666", D, 31, 19},
    {"0.1+0.2", "0.3", D, 3, 1},
    {"1.5*1.5", "2.25", D, 4, 2},
    {"7/2", "3", I, 0, 0},
    {"-7/2", "-3", I, 0, 0},
    {"1+2.50", "3.50", D, 14, 2},
    // MOD follows the sign of the dividend
    {"mod(-7,2)", "-1", I, 0, 0},
    {"mod(7,-2)", "1", I, 0, 0},
    {"mod(900,900)", "0", I, 0, 0},
    // Labelled durations, with DB2's month-end rule
    {"date('2020-02-29') - 1 year", "2019-02-28", SqlType::Date, 0, 0},
    {"date('2020-03-31') - 1 month", "2020-02-29", SqlType::Date, 0, 0},
    {"date('2024-03-01') - 30 days", "2024-01-31", SqlType::Date, 0, 0},
    {"date('2023-01-31') + 1 month", "2023-02-28", SqlType::Date, 0, 0},
    {"current date - 1 year", "2023-02-28", SqlType::Date, 0, 0},
    {"current date - 30 days", "2024-01-30", SqlType::Date, 0, 0},
    {"timestamp('2019-12-31-23.59.59') + 1 second", "2020-01-01 00:00:00.000000",
     SqlType::Timestamp, 0, 0},
    // Special registers come from the local clock, one reading per execution
    {"current date", "2024-02-29", SqlType::Date, 0, 0},
    {"current time", "10:20:30", SqlType::Time, 0, 0},
    {"current timestamp", "2024-02-29 10:20:30.123456", SqlType::Timestamp, 0, 0},
    {"timestamp(current date, current time)", "2024-02-29 10:20:30.000000", SqlType::Timestamp, 0,
     0},
    {"year(current date)", "2024", I, 0, 0},
    {"year(current timestamp)", "2024", I, 0, 0},
    // TIME, TIMESTAMP of a date and a time
    {"time(timestamp('2019-07-22-14.05.09.654321'))", "14:05:09", SqlType::Time, 0, 0},
    {"timestamp(date('2019-07-22'), time('08:30:00'))", "2019-07-22 08:30:00.000000",
     SqlType::Timestamp, 0, 0},
    // Strings
    {"ltrim(rtrim('  ab  '))", "ab", V, 6, 0},
    {"'ab'||' '||'cd'", "ab cd", V, 5, 0},
    {"coalesce(null, 'x')", "x", V, 1, 0},
    {"case when 1=1 then 1 else 2.5 end", "1.0", D, 12, 1},
    {"case when 'ab' = 'ab   ' then 'equal' else 'different' end", "equal", V, 9, 0},
    {"case when '' = ' ' then 'equal' else 'different' end", "equal", V, 9, 0},
    {"(select count(*) from sysibm.sysdummy1)", "1", I, 0, 0},
    // CAST
    {"cast('12' as integer)", "12", I, 0, 0},
    {"cast(7.99 as integer)", "7", I, 0, 0},
    {"cast(27000/3600.0 as decimal(5,2))", "7.50", D, 5, 2},
    {"cast(5 as char(3)) || '|'", "5  |", V, 4, 0},
    {"cast('abcdef' as varchar(3))", "abc", V, 3, 0},
    {"cast('2019-07-22-14.05.09' as date)", "2019-07-22", SqlType::Date, 0, 0},
    {"cast(null as timestamp)", "NULL", SqlType::Timestamp, 0, 0},
    {"cast(7.5 as varchar(10))", "7.5", V, 10, 0},
    {"cast(-0.50 as char(6)) || '|'", "-0.50 |", V, 7, 0},
    {"cast(1234.5 as char(3))", "123", C, 3, 0},
    {"cast(date('2019-07-22') as char(10))", "2019-07-22", C, 10, 0},
    {"cast(time('14:05:09') as varchar(8))", "14.05.09", V, 8, 0},
    {"cast(timestamp('2019-07-22-14.05.09.123456') as varchar(26))", "2019-07-22-14.05.09.123456",
     V, 26, 0},
    // Binary string constants
    {"length(x'00FFab')", "3", I, 0, 0},
    // Case, length, trimming: LENGTH counts bytes, and a CHAR(n) has n of them
    {"upper('abc') || lower('DeF')", "ABCdef", V, 6, 0},
    {"ucase('x')", "X", V, 1, 0},
    {"upper(cast('ab' as char(4))) || '|'", "AB  |", V, 5, 0},
    {"length(cast('ab' as char(4)))", "4", I, 0, 0},
    {"length('ab  ')", "4", I, 0, 0},
    {"length('')", "0", I, 0, 0},
    {"length('é')", "2", I, 0, 0},
    {"trim('  a b  ') || '|'", "a b|", V, 8, 0},
    {"rtrim(cast('ab' as char(5))) || '|'", "ab|", V, 6, 0},
    // SUBSTR: an explicit length pads with blanks; CHAR stays CHAR when the length is known
    {"substr('abcdef', 2, 3)", "bcd", V, 3, 0},
    {"substr('abcdef', 4)", "def", V, 3, 0},
    {"substr('abcdef', 6, 1)", "f", V, 1, 0},
    {"substr(cast('ab' as varchar(6)), 2, 4) || '|'", "b   |", V, 5, 0},
    {"substr(cast('ab' as varchar(6)), 4)", "", V, 3, 0},
    {"substr(cast('abc' as char(5)), 2) || '|'", "bc  |", V, 5, 0},
    {"substr(cast('abc' as char(5)), 1, 2)", "ab", C, 2, 0},
    // FLOOR, CEILING, ROUND, ABS: decimals keep their type; ROUND gains a digit of precision
    {"floor(-7.5)", "-8", D, 2, 0},
    {"floor(7.5)", "7", D, 2, 0},
    {"ceiling(7.01)", "8", D, 3, 0},
    {"ceil(-7.99)", "-7", D, 3, 0},
    {"floor(7)", "7", I, 0, 0},
    {"round(873.726, 2)", "873.730", D, 7, 3},
    {"round(873.726, 0)", "874.000", D, 7, 3},
    {"round(873.726, -2)", "900.000", D, 7, 3},
    {"round(-2.5, 0)", "-3.0", D, 3, 1},
    {"round(9.99, 1)", "10.00", D, 4, 2},
    {"round(875, -1)", "880", I, 0, 0},
    {"round(-875, -1)", "-880", I, 0, 0},
    {"round(1.25e0, 1)", "1.3", SqlType::Double, 0, 0},
    {"abs(-2.50)", "2.50", D, 3, 2},
    {"abs(-3)", "3", I, 0, 0},
    {"mod(17, 5)", "2", I, 0, 0},
    // Parts of dates, times and time stamps
    {"hour(time('14:05:09'))", "14", I, 0, 0},
    {"minute(timestamp('2019-07-22-14.05.09.123456'))", "5", I, 0, 0},
    {"second(timestamp('2019-07-22-14.05.09.123456'))", "9", I, 0, 0},
    {"microsecond(timestamp('2019-07-22-14.05.09.123456'))", "123456", I, 0, 0},
    {"microsecond(time('14:05:09'))", "0", I, 0, 0},
    {"hour('2019-07-22-14.05.09')", "14", I, 0, 0},
    {"day(date('2019-07-22'))", "22", I, 0, 0},
    {"month(timestamp('2019-07-22-14.05.09'))", "7", I, 0, 0},
    {"extract(year from date('2019-07-22'))", "2019", I, 0, 0},
    {"extract(month from date('2019-07-22'))", "7", I, 0, 0},
    {"extract(day from timestamp('2019-07-22-14.05.09'))", "22", I, 0, 0},
    {"extract(hour from time('14:05:09'))", "14", I, 0, 0},
    {"extract(minute from timestamp('2019-07-22-14.05.09'))", "5", I, 0, 0},
    {"extract(second from timestamp('2019-07-22-14.05.09.123456'))", "9.123456", D, 8, 6},
    {"extract(second from time('14:05:09'))", "9.000000", D, 8, 6},
    // Dates, times and time stamps compare with their string forms
    {"case when date('2024-01-02') > '2024-01-01' then 'yes' else 'no' end", "yes", V, 3, 0},
    {"case when timestamp('2024-01-02-10.00.00') = '2024-01-02 10:00:00' then 'yes' else 'no' end",
     "yes", V, 3, 0},
    {"case when time('10:00:00') < '10.30.00' then 'yes' else 'no' end", "yes", V, 3, 0},
    {"case when '12' = 12 then 'yes' else 'no' end", "yes", V, 3, 0},
};

// The cases are numbered by their place in the table (Documented/Db2Scalars.ValueAndType/0 and
// on), so a row added in the middle shifts the numbers of those after it; the failure messages
// print the expression for that reason.
INSTANTIATE_TEST_SUITE_P(Documented, Db2Scalars, ::testing::ValuesIn(kScalars));

// Holds the cases that need stored rows, several statements or more than one result column, which
// the one-expression table cannot express.
class Db2Dialect : public EmbeddedFixture {};

// A column without a name takes its position, counted from 1, and unquoted names are folded to
// upper case. The correlation name is quoted, so its mixed case must survive for the qualified
// reference to find it.
TEST_F(Db2Dialect, ResultColumnNamesFollowDb2) {
    // In order: 1+1 has no name and becomes "1", Two folds to "TWO", a bare column keeps its own
    // name, and x replaces the column name with "X".
    auto st = conn_->prepare(
        "select 1+1, 2 Two, IBMREQD, \"MiXed\".IBMREQD x from sysibm.sysdummy1 \"MiXed\"");
    std::vector<std::string> names;
    for (const auto& c : st->columns()) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"1", "TWO", "IBMREQD", "X"}));
    // A union keeps a name only when both operands agree.
    auto u = conn_->prepare(
        "select 1 a, 2 b from sysibm.sysdummy1 union select 3 a, 4 c from sysibm.sysdummy1");
    // Both operands call the first column a, so the name stays.
    EXPECT_EQ(u->columns()[0].name, "A");
    // The operands say b and c here, so the second column falls back to its position.
    EXPECT_EQ(u->columns()[1].name, "2");
}

// Covers the types of COUNT and SUM, which rows they skip, and where nulls land in an ORDER BY.
TEST_F(Db2Dialect, AggregatesAreIntegersAndNullsSortHigh) {
    // Row 2 has no name and row 3 no status, so the sort and the distinct count each meet one
    // null.
    exec(
        "insert into lbr2.activity (activity, name, status) values (1, 'Pick', 1), (2, null, 1), "
        "(3, 'Cut', null)");
    // The statement is prepared but not opened: the descriptions below have to be right without
    // any row.
    auto st = conn_->prepare(
        "select count(*), sum(activity), count(distinct status), sum(activity/2.0) from "
        "lbr2.activity");
    EXPECT_EQ(st->columns()[0].type, SqlType::Integer);
    // COUNT yields 0 over no rows, so its column can be declared as not nullable.
    EXPECT_FALSE(st->columns()[0].nullable);
    EXPECT_EQ(st->columns()[1].type, SqlType::Integer);
    EXPECT_EQ(st->columns()[3].type, SqlType::Decimal);
    EXPECT_EQ(st->columns()[3].size, 31);
    // Scale of an INTEGER divided by 2.0: 31-11+0-1 = 19. Summing keeps it.
    EXPECT_EQ(st->columns()[3].scale, 19);
    // Three rows; 1+2+3 = 6; statuses 1, 1 and null hold one distinct value, as the null is not
    // counted; 0.5+1.0+1.5 = 3 written with all 19 fraction digits.
    EXPECT_EQ(texts("select count(*), sum(activity), count(distinct status), sum(activity/2.0) "
                    "from lbr2.activity"),
              std::vector<std::string>{"3|6|1|3.0000000000000000000"});
    // Cut, Pick, then the null name: null ranks above every value, so it comes last in ascending
    // order.
    EXPECT_EQ(texts("select activity from lbr2.activity order by name"),
              (std::vector<std::string>{"3", "1", "2"}));
    // The exact reverse, with the null first. An engine that ranks null lowest would fail both
    // this check and the one before.
    EXPECT_EQ(texts("select activity from lbr2.activity order by name desc"),
              (std::vector<std::string>{"2", "1", "3"}));
    // Without GROUP BY an aggregate returns one row even when nothing matches, and SUM of nothing
    // is null rather than 0.
    EXPECT_EQ(texts("select sum(activity) from lbr2.activity where 1=0"),
              std::vector<std::string>{"-"});
}

// The short name is a fixed-width CHAR(8) and the long name a VARCHAR. Padding shows up in
// expressions on the first, while comparisons ignore trailing blanks on both.
TEST_F(Db2Dialect, CharColumnsArePaddedAndTrailingBlanksDoNotCount) {
    // The first row leaves the padding to the engine; the second supplies all 8 characters itself
    // and also stores a long name that ends in two blanks.
    exec("insert into lbr2.phase values (1, 'AB', 'Alpha'), (2, 'CD      ', 'Gamma  ')");
    // The appended bar makes the padding visible: 'AB' gains six blanks, and 'CD' with its six
    // blanks gains none.
    EXPECT_EQ(texts("select shortname || '|' from lbr2.phase order by phase"),
              (std::vector<std::string>{"AB      |", "CD      |"}));
    EXPECT_EQ(texts("select phase from lbr2.phase where shortname = 'AB'"),
              std::vector<std::string>{"1"});
    // The stored value is 'Gamma  '. The shorter side counts as filled up with blanks, so the two
    // are equal although VARCHAR keeps what was stored.
    EXPECT_EQ(texts("select phase from lbr2.phase where longname = 'Gamma'"),
              std::vector<std::string>{"2"});
    // A bound value has to follow the same rule as a literal: two characters match the padded
    // eight.
    EXPECT_EQ(texts("select phase from lbr2.phase where shortname = :S", {Value("CD")}),
              std::vector<std::string>{"2"});
    EXPECT_EQ(
        texts("select ltrim(rtrim(shortname))||' / '||longname from lbr2.phase where phase = 1"),
        std::vector<std::string>{"AB / Alpha"});
    auto st = conn_->prepare(
        "select ltrim(rtrim(shortname))||' / '||longname p, digits(phase)||longname from "
        "lbr2.phase");
    EXPECT_EQ(st->columns()[0].type, SqlType::Varchar);
    // Declared lengths add up: 8 for the short name, 3 for ' / ' and 30 for the long name. The
    // trims do not shorten the declaration, because the result might use the full width.
    EXPECT_EQ(st->columns()[0].size, 41);
    // DIGITS of an INTEGER is 10 characters, plus 30 for the long name.
    EXPECT_EQ(st->columns()[1].size, 40);
}

// UNION, GROUP BY, DISTINCT and COUNT(DISTINCT) each need the blank-insensitive equality that '='
// uses. They are checked one by one, since a rule applied in comparisons alone would leave two
// rows here.
TEST_F(Db2Dialect, DuplicatesIgnoreTrailingBlanksAndNulls) {
    EXPECT_EQ(
        texts("select 'a' from sysibm.sysdummy1 union select 'a  ' from sysibm.sysdummy1").size(),
        1u);
    EXPECT_EQ(
        texts("select x from (select 'a' x from sysibm.sysdummy1 union all select 'a  ' x from "
              "sysibm.sysdummy1) t group by x")
            .size(),
        1u);
    EXPECT_EQ(
        texts("select distinct x from (select 'a' x from sysibm.sysdummy1 union all select 'a  ' x "
              "from sysibm.sysdummy1) t")
            .size(),
        1u);
    EXPECT_EQ(
        texts("select count(distinct x) from (select 'a' x from sysibm.sysdummy1 union all select "
              "'a  ' x from sysibm.sysdummy1) t"),
        std::vector<std::string>{"1"});
    // Ordering pads as well: 'a' is read as 'a  ' against 'a b', ties on the first two characters
    // and is lower on the third, where a blank meets 'b'.
    EXPECT_EQ(texts("select 1 from sysibm.sysdummy1 where 'b' > 'a  ' and 'a' < 'a b'").size(), 1u);
    exec("insert into lbr2.activity (activity, name) values (1, null), (2, null)");
    // Two null names merge into one row. For removing duplicates nulls count as the same, although
    // null = null is not true in a WHERE clause.
    EXPECT_EQ(texts("select name from lbr2.activity union select name from lbr2.activity"),
              std::vector<std::string>{"-"});
}

// 1234567.89 fills all nine digits of the DECIMAL(9,2) column, and the sums are followed through
// an update, a product and a comparison.
TEST_F(Db2Dialect, DecimalColumnsStayExact) {
    exec(
        "insert into lbr2.employee (employee, firstname, lastname, total_hours) values (1, 'A', "
        "'B', :H)",
        {Value(Decimal::parse("1234567.89"))});
    exec("update lbr2.employee set total_hours = total_hours + 0.01 where employee = 1");
    // Read as rows and not as text, so that get<Decimal> also checks which type the values have.
    auto r = rows("select total_hours, total_hours * 3 from lbr2.employee");
    // Guards the r[0] accesses below.
    ASSERT_EQ(r.size(), 1u);
    // 1234567.89 + 0.01. The closing zero matters: the scale of the column has to be kept, not
    // just the number.
    EXPECT_EQ(r[0][0].get<Decimal>().toString(), "1234567.90");
    EXPECT_EQ(r[0][1].get<Decimal>().toString(), "3703703.70");
    // The scales differ, 1234567.90 against 1234567.8, so the comparison must go by value.
    EXPECT_EQ(texts("select employee from lbr2.employee where total_hours > 1234567.8"),
              std::vector<std::string>{"1"});
}

// Whatever stands outside an aggregate has to be a grouping key, and a key may be an expression.
TEST_F(Db2Dialect, GroupedQueriesUseGroupingKeysOrAggregates) {
    exec(
        "insert into lbr2.employee (employee, firstname, lastname, status) values (1, 'A', 'X', "
        "1), "
        "(2, 'B', 'X', 1), (3, 'C', 'Y', 2)");
    // The key is lastname || '!', and the select list and ORDER BY must be recognised as that same
    // expression. X has employees A and B, so its count is 2 and its highest first name B.
    EXPECT_EQ(texts("select lastname || '!', count(*), max(firstname) from lbr2.employee group by "
                    "lastname || '!' "
                    "having count(*) > 0 order by lastname || '!'"),
              (std::vector<std::string>{"X!|2|B", "Y!|1|C"}));
    // The subselect refers to the outer row through o.status, which is allowed because status is
    // the key. It runs once per group: two employees have status 1 and one has status 2.
    EXPECT_EQ(
        texts(
            "select status, (select count(*) from lbr2.employee i where i.status = o.status) from "
            "lbr2.employee o group by status order by 1"),
        (std::vector<std::string>{"1|2", "2|1"}));
}

// The amounts are picked so that ordering by text would go wrong: as text, 100.00 sorts before
// 9.50.
TEST_F(Db2Dialect, DecimalsSortAndAggregateByValue) {
    exec(
        "insert into lbr2.employee (employee, firstname, lastname, total_hours) values "
        "(1, 'A', 'X', 10.00), (2, 'B', 'X', 9.5), (3, 'C', 'Y', 100), (4, 'D', 'Y', -2.25), (5, "
        "'E', 'Y', null)");
    // -2.25, 9.50, 10.00, 100.00 and then the null of employee 5.
    EXPECT_EQ(texts("select employee from lbr2.employee order by total_hours"),
              (std::vector<std::string>{"4", "2", "1", "3", "5"}));
    // The literal 0.5 comes back as 0.50, because the union's column takes the larger scale of its
    // two operands. Descending order puts the null first.
    EXPECT_EQ(texts("select total_hours from lbr2.employee union select 0.5 from sysibm.sysdummy1 "
                    "order by 1 desc"),
              (std::vector<std::string>{"-", "100.00", "10.00", "9.50", "0.50", "-2.25"}));
    // The null of employee 5 is skipped, so Y adds up 100.00 - 2.25 = 97.75.
    EXPECT_EQ(texts("select lastname, min(total_hours), max(total_hours), sum(total_hours) from "
                    "lbr2.employee "
                    "group by lastname order by 1"),
              (std::vector<std::string>{"X|9.50|10.00|19.50", "Y|-2.25|100.00|97.75"}));
    // AVG of DECIMAL(9,2) is DECIMAL(31,24), cut rather than rounded
    auto avg = conn_->prepare("select avg(total_hours) from lbr2.employee");
    EXPECT_EQ(avg->columns()[0].type, SqlType::Decimal);
    EXPECT_EQ(avg->columns()[0].size, 31);
    // The scale of AVG is 31-p+s, here 31-9+2 = 24.
    EXPECT_EQ(avg->columns()[0].scale, 24);
    // Y divides 97.75 by 2 and not by 3, since the row with the null is left out of the count too.
    EXPECT_EQ(texts("select lastname, avg(total_hours) from lbr2.employee group by lastname "
                    "order by 1"),
              (std::vector<std::string>{"X|9.750000000000000000000000",
                                        "Y|48.875000000000000000000000"}));
    // (10.00 + 9.50 - 2.25) / 3 = 17.25 / 3, which comes out even.
    EXPECT_EQ(texts("select avg(total_hours) from lbr2.employee where employee in (1, 2, 4)"),
              std::vector<std::string>{"5.750000000000000000000000"});
    // 119.50 / 3 never ends, so it shows that all 24 fraction digits are delivered.
    EXPECT_EQ(texts("select avg(total_hours) from lbr2.employee where employee in (1, 2, 3)"),
              std::vector<std::string>{"39.833333333333333333333333"});
    // The one matching row holds a null, so there is nothing to average and the result is null,
    // with no division by a count of zero.
    EXPECT_EQ(texts("select avg(total_hours) from lbr2.employee where employee = 5"),
              std::vector<std::string>{"-"});
    // BETWEEN includes both ends: 9.50 and 10.00 match although the bounds are written with fewer
    // digits.
    EXPECT_EQ(texts("select count(*) from lbr2.employee where total_hours between 9.5 and 10"),
              std::vector<std::string>{"2"});
}

// Finds each employee's latest team up to a day by comparing a pair of columns with a two-column
// subselect.
TEST_F(Db2Dialect, RowValueInAndCorrelatedSubselects) {
    exec(
        "insert into lbr2.employeeteam values (1, 10, '2024-01-01'), (1, 11, '2024-02-01'), (2, "
        "10, '2024-01-15')");
    // The day is later than all three start dates. The subselect gives (1, 2024-02-01) and (2,
    // 2024-01-15), and both parts of a pair have to match the same row, which leaves teams 11 and
    // 10.
    EXPECT_EQ(
        texts("select employee, team from lbr2.employeeteam a where (a.employee, a.startdate) in "
              "(select employee, max(startdate) from lbr2.employeeteam b where b.startdate <= :D "
              "group by employee) "
              "order by employee",
              {Value(Date{2024, 2, 10})}),
        (std::vector<std::string>{"1|11", "2|10"}));
}

// Each statement must raise a database error with the message code and the SQLSTATE listed for it.
TEST_F(Db2Dialect, FailuresCarryDb2Codes) {
    struct Case {
        const char* sql;
        // Looked for inside the message text, so the message may say more around it.
        const char* code;
        // Compared in full with the state that the exception carries.
        const char* state;
    };
    // The SUBSTR bounds go by declared length: 'abc' has 3, so start 4 fails, and so does start 2
    // with length 3, which would end at position 4. In the table of scalars, start 4 on a
    // VARCHAR(6) holding 'ab' gives an empty string instead. The GROUP BY cases name a column that
    // is neither key nor aggregate, in the select list, ORDER BY and HAVING in turn. 70000 exceeds
    // the SMALLINT limit of 32767.
    const Case cases[] = {
        {"select 1/0 from sysibm.sysdummy1", "SQL0801N", "22012"},
        {"select (select ibmreqd from sysibm.sysdummy1 union all select ibmreqd from "
         "sysibm.sysdummy1) from sysibm.sysdummy1",
         "SQL0811N", "21000"},
        {"select nosuch from sysibm.sysdummy1", "SQL0206N", "42703"},
        {"select a from lbr2.nosuch", "SQL0204N", "42704"},
        {"select employee from lbr2.employee, lbr2.employeeteam", "SQL0203N", "42702"},
        {"select soundex('x') from sysibm.sysdummy1", "SQL0440N", "42884"},
        {"select substr('abc', 0) from sysibm.sysdummy1", "SQL0138N", "22011"},
        {"select substr('abc', 4) from sysibm.sysdummy1", "SQL0138N", "22011"},
        {"select substr('abc', 2, 3) from sysibm.sysdummy1", "SQL0138N", "22011"},
        {"select substr('abc', 1, -1) from sysibm.sysdummy1", "SQL0138N", "22011"},
        {"select hour(date('2019-07-22')) from sysibm.sysdummy1", "SQL0401N", "42818"},
        {"select extract(week from date('2019-07-22')) from sysibm.sysdummy1", "SQL0104N", "42601"},
        {"select x'ABC' from sysibm.sysdummy1", "SQL0104N", "42601"},
        {"select x'AG' from sysibm.sysdummy1", "SQL0104N", "42601"},
        {"select cast(1.5e0 as varchar(10)) from sysibm.sysdummy1", "SQL0104N", "42601"},
        {"select date('2019-02-30') from sysibm.sysdummy1", "SQL0180N", "22007"},
        {"select 1 from sysibm.sysdummy1 union select 'a' from sysibm.sysdummy1", "SQL0415N",
         "42825"},
        {"select employee, lastname from lbr2.employee group by employee", "SQL0119N", "42803"},
        {"select employee from lbr2.employee group by employee order by lastname", "SQL0119N",
         "42803"},
        {"select employee from lbr2.employee group by employee having max(status) > lastname",
         "SQL0119N", "42803"},
        {"select count(*), employee from lbr2.employee", "SQL0122N", "42803"},
        {"select 1=1 from sysibm.sysdummy1", "SQL0104N", "42601"},
        {"select current date - date('2024-01-01') from sysibm.sysdummy1", "SQL0104N", "42601"},
        {"select :P from sysibm.sysdummy1", "SQL0418N", "42610"},
        {"select cast(70000 as smallint) from sysibm.sysdummy1", "SQL0413N", "22003"},
        {"select cast(1 as blob) from sysibm.sysdummy1", "SQL0104N", "42601"},
    };
    for (const auto& c : cases) {
        try {
            // Asks for the rows and not just a prepared statement, because some errors may not
            // show until a row is computed.
            texts(c.sql);
            // Reached when nothing was thrown. It records the statement and lets the loop go on to
            // the next case.
            ADD_FAILURE() << c.sql;
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.code), std::string::npos)
                << c.sql << ": " << e.what();
            EXPECT_EQ(e.sqlState(), c.state) << c.sql;
        }
    }
}

}  // namespace
}  // namespace kavix::db::testing
