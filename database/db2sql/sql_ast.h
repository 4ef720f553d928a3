#pragma once
// Syntax tree of the DB2 statements the front end accepts. Built by the parser, read (never
// changed) by the binder; names are kept as written (identifiers already folded to upper case).
#include <memory>
#include <string>
#include <vector>

namespace kavix::db::db2sql {

// The deepest nesting the front end takes: parentheses, operands of a chain of operators (each
// one a level of the tree), NOT and signs, subqueries, joins and set operations each count. The
// parser, the binder and the engine that runs the text all recurse this deep, so a limit far
// above any real statement keeps every one of them well inside a thread's stack (also with a
// sanitizer's larger frames).
inline constexpr int kMaxNesting = 256;

struct Query;
using QueryPtr = std::unique_ptr<Query>;

enum class ExprKind {
    Column,      // parts: [schema.][table.]column
    Integer,     // text: digits
    DecimalLit,  // text: digits with a point
    FloatLit,    // text: with an exponent
    String,      // text: the value
    HexLit,      // text: the hex digits of X'..'
    Null,
    Param,      // text: marker name; index: position among markers
    Special,    // text: "CURRENT DATE", "CURRENT TIME" or "CURRENT TIMESTAMP"
    Negate,     // args[0]
    Not,        // args[0]
    Binary,     // text: + - * / || = <> < <= > >= AND OR; args[0], args[1]
    IsNull,     // args[0]; negated for IS NOT NULL
    InList,     // args[0] tested against args[1..]; negated for NOT IN
    InQuery,    // args[0] (a Row for row values) against query
    Exists,     // query
    Between,    // args[0] between args[1] and args[2]
    Like,       // args[0] like args[1]
    Case,       // searched: args = when, then, when, then ... [else]; simple: caseOperand
    Function,   // text: upper-case name; args; EXTRACT: parts[0] is the field
    Aggregate,  // text: COUNT, SUM, MIN, MAX, AVG; star for COUNT(*); distinct
    Subquery,   // scalar fullselect: query
    Row,        // (a, b, ...) as the left side of a row-value IN
    Duration,   // args[0] labelled with text: YEARS, MONTHS, DAYS, HOURS, MINUTES, SECONDS,
                // MICROSECONDS
    Cast,       // args[0] AS text: INTEGER, SMALLINT, BIGINT, DECIMAL, DOUBLE, CHAR, VARCHAR, DATE,
                // TIME, TIMESTAMP; index: length or precision; parts[0]: scale
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
    ExprKind kind = ExprKind::Null;
    std::string text;
    std::vector<std::string> parts;
    std::vector<ExprPtr> args;
    ExprPtr caseOperand;
    bool hasElse = false;
    QueryPtr query;
    bool negated = false;
    bool distinct = false;
    bool star = false;
    int index = 0;
    std::size_t offset = 0;  // where it stands in the statement text, for messages
};

struct FromItem;
using FromItemPtr = std::unique_ptr<FromItem>;

struct FromItem {
    enum class Kind { Table, Derived, Join };
    Kind kind = Kind::Table;
    std::string schema;       // Table
    std::string table;        // Table
    std::string alias;        // Table, Derived; empty when not given
    QueryPtr query;           // Derived
    FromItemPtr left, right;  // Join
    bool leftOuter = false;   // Join: LEFT OUTER, else INNER
    ExprPtr on;               // Join
};

struct SelectItem {
    ExprPtr expr;       // null for * and t.*
    std::string alias;  // as written after AS or after the expression
    bool star = false;
    std::vector<std::string> starQualifier;
};

struct OrderItem {
    ExprPtr expr;
    bool descending = false;
};

enum class SetOp { Union, UnionAll, Except, ExceptAll, Intersect, IntersectAll };

struct Query {
    bool isSetOp = false;
    // A subselect
    bool distinct = false;
    std::vector<SelectItem> items;
    std::vector<FromItemPtr> from;
    ExprPtr where;
    std::vector<ExprPtr> groupBy;
    ExprPtr having;
    // A set operation
    SetOp op = SetOp::Union;
    QueryPtr left, right;
    // Either
    std::vector<OrderItem> orderBy;
    long fetchFirst = -1;
};

struct Statement {
    enum class Kind { Select, Insert, Update, Delete };
    Kind kind = Kind::Select;
    QueryPtr query;                           // Select; Insert from a fullselect
    std::string schema, table, alias;         // Insert, Update, Delete
    std::vector<std::string> columns;         // Insert column list; Update targets
    std::vector<std::vector<ExprPtr>> rows;   // Insert VALUES
    std::vector<ExprPtr> assignments;         // Update: values for `columns`
    ExprPtr where;                            // Update, Delete
    std::vector<std::string> parameterNames;  // markers in the order they stand
};

}  // namespace kavix::db::db2sql
