/*
 * Checks how SQL text becomes a statement tree and what is refused on the way. The first tests
 * parse one statement each and inspect the tree: its marker names, order lists, expression kinds
 * and changed columns. The later ones expect an EDatabaseError and check its SQLSTATE and message,
 * 42601 for syntax that is not taken and 54001 for nesting that is too deep. The depth tests go
 * through translateSql from text, or hand translate a tree built by hand, so parser and binder are
 * held to the limit separately.
 */
#include "database/db2sql/sql_parser.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/errors.h"
#include "database/db2sql/translate.h"

namespace kavix::db::db2sql {
namespace {

// The vectors are compared element by element, so B2 must come before A1 although A1 sorts first.
// The marker inside the subquery joins the same list, and the closing semicolon is accepted.
TEST(SqlParser, MarkersInTextOrder) {
    auto st = parseStatement(
        "select a from s.t where b = :B2 and c in (select d from s.u where e = :A1) ;");
    EXPECT_EQ(st.kind, Statement::Kind::Select);
    EXPECT_EQ(st.parameterNames, (std::vector<std::string>{"B2", "A1"}));
}

// The ordering inside the parentheses belongs to the first member and the last one to the whole
// union. Finding one descending entry on the outer query shows that the member's ascending order
// was not taken for it.
TEST(SqlParser, UnionWithOrderedMembersAndFinalOrder) {
    auto st = parseStatement(
        "select x from (select x from s.t order by x) union (select 1 x from s.u) order by x desc");
    ASSERT_TRUE(st.query->isSetOp);
    EXPECT_EQ(st.query->orderBy.size(), 1u);
    EXPECT_TRUE(st.query->orderBy[0].descending);
}

TEST(SqlParser, LabelledDurationsAndSpecialRegisters) {
    auto st = parseStatement(
        "select a from s.t where d >= current date - 30 days and e < (CURRENT DATE - 1 YEAR)");
    // AND is the root, so its first argument is the >= comparison and that one's second argument
    // is the subtraction. The subtraction holds the special register on the left and the duration
    // on the right, whose unit is kept in upper case although the text says days.
    auto& where = *st.query->where;
    ASSERT_EQ(where.kind, ExprKind::Binary);
    auto& ge = *where.args[0];
    ASSERT_EQ(ge.args[1]->kind, ExprKind::Binary);
    EXPECT_EQ(ge.args[1]->args[0]->kind, ExprKind::Special);
    EXPECT_EQ(ge.args[1]->args[1]->kind, ExprKind::Duration);
    EXPECT_EQ(ge.args[1]->args[1]->text, "DAYS");
}

// One row with two values shows that a special register counts as a value beside a marker. The
// update lists its columns in the order of the SET clause, with or without blanks round the equals
// sign.
TEST(SqlParser, InsertUpdateDelete) {
    EXPECT_EQ(parseStatement("insert into s.t values (:A, current timestamp)").rows[0].size(), 2u);
    auto up = parseStatement("update s.t set A=:X, B = 2 where C=:Y");
    EXPECT_EQ(up.columns, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(parseStatement("delete from s.t where a = 1").kind, Statement::Kind::Delete);
}

// The message has to name the construct in its normal form, so "right outer join" is reported as
// RIGHT JOIN. A text that stops too early names END-OF-STATEMENT, and a second statement after the
// semicolon is refused by its first word.
TEST(SqlParser, RejectsWhatItDoesNotKnowByName) {
    struct Case {
        const char* sql;
        const char* mentions;
    };
    const Case cases[] = {
        {"select a from s.t right outer join s.u on 1=1", "RIGHT JOIN"},
        {"with x as (select 1 a from s.t) select a from x", "WITH"},
        {"select cast(a as xml) from s.t", "XML"},
        {"select a from s.t where a = any (select b from s.u)", "ANY"},
        {"select a from s.t order by a nulls first", "NULLS"},
        {"select a from s.t fetch first 2 rows only offset 1", "OFFSET"},
        {"select a from s.t where", "END-OF-STATEMENT"},
        {"select a from s.t union select b from s.u intersect select c from s.v", "INTERSECT"},
        {"select a from s.t; select 1", "SELECT"},
    };
    for (const auto& c : cases) {
        try {
            parseStatement(c.sql);
            // Reached only when the parser accepts the text. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << c.sql;
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
            EXPECT_EQ(e.sqlState(), "42601");
        }
    }
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Nesting past any statement's need is refused with DB2's message before the parser, the binder
// or the engine that runs the text recurses that deep (20,000 parentheses once overflowed the
// stack); a statement well inside the limit still binds.
TEST(SqlParser, RefusesNestingBeyondItsLimitAsTooComplex) {
    struct Case {
        const char* what;
        // Builds the statement with the given number of levels, so one case serves both the
        // accepted depth and the refused one.
        std::function<std::string(int)> sql;
    };
    const std::string dummy = " from sysibm.sysdummy1";
    // The lambdas hold dummy by reference and must not outlive this test body. The blank after
    // each minus matters, because two minus signs side by side start a comment in SQL. Operators,
    // conditions, set operations and joins look flat in the text, yet they are held to the limit
    // as well.
    const Case cases[] = {
        {"parentheses",
         [&](int n) { return "select " + repeated("(", n) + "1" + repeated(")", n) + dummy; }},
        {"signs", [&](int n) { return "select " + repeated("- ", n) + "1" + dummy; }},
        {"NOT",
         [&](int n) { return "select 1" + dummy + " where " + repeated("not ", n) + "1=1"; }},
        {"operators", [&](int n) { return "select 1" + repeated(" + 1", n) + dummy; }},
        {"conditions",
         [&](int n) { return "select 1" + dummy + " where 1=1" + repeated(" and 1=1", n); }},
        {"functions",
         [&](int n) { return "select " + repeated("abs(", n) + "1" + repeated(")", n) + dummy; }},
        {"derived tables",
         [&](int n) {
             // With n = 2 this gives select 1 from (select 1 a from (select 1 a from
             // sysibm.sysdummy1) t) t.
             return "select 1 from " + repeated("(select 1 a from ", n) + "sysibm.sysdummy1" +
                    repeated(") t", n);
         }},
        {"subqueries",
         [&](int n) {
             // Each level needs its own FROM after the closing parenthesis, so the tail is
             // repeated as often as the head.
             return repeated("select (", n) + "select 1" + dummy + repeated(")" + dummy, n);
         }},
        {"set operations",
         [&](int n) { return "select 1 a" + dummy + repeated(" union all select 1" + dummy, n); }},
        {"joins",
         [&](int n) {
             // The tables are numbered t0 to tn so that no correlation name occurs twice in one
             // FROM clause.
             std::string sql = "select 1 from sysibm.sysdummy1 t0";
             for (int i = 1; i <= n; ++i)
                 sql += " join sysibm.sysdummy1 t" + std::to_string(i) + " on 1=1";
             return sql;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sixty levels must pass for each target, which keeps the limit from being set so low that
        // ordinary statements fail.
        for (const Target target : {Target::Sqlite, Target::PostgreSql, Target::Db2})
            EXPECT_NO_THROW(translateSql(c.sql(60), target));
        try {
            translateSql(c.sql(20000));
            ADD_FAILURE() << "taken";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.sqlState(), "54001");
            EXPECT_NE(
                std::string(e.what()).find("SQL0101N  The statement is too long or too complex."),
                std::string::npos)
                << e.what();
        }
    }
}

// A tree built without the parser is held to the same bound by the binder.
TEST(SqlParser, TheBinderRefusesATreeTooDeepForIt) {
    Statement st = parseStatement("select 1 from sysibm.sysdummy1");
    // Moving the expression out leaves the select item empty until the finished chain is put back
    // below.
    ExprPtr e = std::move(st.query->items[0].expr);
    for (int i = 0; i < 2000; ++i) {
        auto negate = std::make_unique<Expr>();
        negate->kind = ExprKind::Negate;
        // The old tree must be moved into the new node before e takes that node over. After 2000
        // rounds the literal lies under 2000 negations, with each node owning the next.
        negate->args.push_back(std::move(e));
        e = std::move(negate);
    }
    st.query->items[0].expr = std::move(e);
    try {
        // Takes the tree itself, so the parser has seen only the shallow statement and the refusal
        // has to come from a later step.
        translate(st);
        ADD_FAILURE() << "taken";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.sqlState(), "54001") << e.what();
    }
}

}  // namespace
}  // namespace kavix::db::db2sql
