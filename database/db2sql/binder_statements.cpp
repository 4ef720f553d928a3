// The binder on SELECT, INSERT, UPDATE and DELETE: result columns, targets, assignments.
#include "database/db2sql/binder.h"

#include "database/db2sql/db2_errors.h"
#include "database/db2sql/sql_text.h"

namespace kavix::db::db2sql::binding {

// Binds the statement held in st_ and leaves the SQL, parameter types and result columns in out_.
// A SELECT is described from the types and names that query returns. The other statements resolve
// their target table first; UPDATE and DELETE then bind expressions against a single range
// variable for it. Values stored by INSERT and UPDATE pass through assign, which picks the
// conversion for the column or refuses the pair of types.
void Binder::select() {
    QParts q = query(*st_.query, nullptr);
    for (std::size_t i = 0; i < q.types.size(); ++i) {
        // The result description needs a type for each column, and a lone NULL or marker has no
        // context to take one from.
        if (q.types[i].untyped)
            throw db2Error("SQL0418N",
                           "A NULL constant or parameter marker stands alone as result column " +
                               std::to_string(i + 1) + ".",
                           "42610");
    }
    out_.sql = assemble(q, nullptr);
    out_.isQuery = true;
    for (std::size_t i = 0; i < q.types.size(); ++i) {
        const DbType& t = q.types[i];
        ColumnDesc c;
        c.name = q.names[i];
        c.type = t.type;
        // Size is reported for decimals and strings and scale for decimals only: DECIMAL(9,2)
        // gives 9 and 2, an INTEGER gives 0 and 0. The full type is kept in columnTypes at the
        // same index.
        c.size = (t.type == SqlType::Decimal || isStringType(t.type)) ? t.size : 0;
        c.scale = t.type == SqlType::Decimal ? t.scale : 0;
        c.nullable = t.nullable;
        out_.columns.push_back(c);
        out_.columnTypes.push_back(t);
    }
}

const TableDef& Binder::targetTable() {
    if (st_.schema.empty()) throwUndefinedName(st_.table);
    const TableDef* t = findTable(st_.schema, st_.table);
    if (!t) throwUndefinedName(st_.schema + "." + st_.table);
    return *t;
}

// The name must match exactly, including case. The result refers into the table definition, and
// insert keeps its address, so the definition must outlive the binding.
const ColumnDef& Binder::targetColumn(const TableDef& t, const std::string& name) {
    for (const auto& c : t.columns)
        if (c.name == name) return c;
    throw db2Error(
        "SQL0205N",
        "Column \"" + name + "\" is not a column of table \"" + t.schema + "." + t.name + "\".",
        "42703");
}

void Binder::insert() {
    const TableDef& t = targetTable();
    std::vector<const ColumnDef*> cols;
    if (st_.columns.empty()) {
        // Without a column list, values go to all columns in the table's declared order.
        for (const auto& c : t.columns) cols.push_back(&c);
    } else {
        for (const auto& n : st_.columns) cols.push_back(&targetColumn(t, n));
    }
    std::string sql = "INSERT INTO " + tableSql(t) + " (";
    for (std::size_t i = 0; i < cols.size(); ++i) {
        sql += i ? "," : "";
        sql += rd_.ident(cols[i]->name);
    }
    sql += ") ";
    // With no range variables and no parent, a column name inside VALUES fails as undefined.
    Scope empty;
    if (st_.query) {
        QParts q = query(*st_.query, nullptr);
        // The loop below indexes the query's types by target column, so the counts have to agree
        // first.
        if (q.types.size() != cols.size()) throwColumnCount();
        std::vector<DbType> targets;
        for (const auto* c : cols) targets.push_back(columnType(*c));
        // Values reach the columns through the assignment rules.
        std::string inner = assemble(q, nullptr);
        sql += "SELECT ";
        for (std::size_t i = 0; i < cols.size(); ++i) {
            // Stands for one output column of the inner query, using the alias that assemble
            // wrote. For two columns the statement reads SELECT c1, c2 FROM the inner query, with
            // each name wrapped in whatever conversion assign chooses.
            R r;
            r.sql = "c";
            r.sql += std::to_string(i + 1);
            r.type = q.types[i];
            sql += i ? "," : "";
            sql += assign(r, *cols[i]);
        }
        sql += " FROM (" + inner + ")" + rd_.derivedName(0);
    } else {
        sql += "VALUES ";
        for (std::size_t r = 0; r < st_.rows.size(); ++r) {
            const auto& row = st_.rows[r];
            // Checked for each row, because rows may differ in length and each value is paired
            // with a target column by index.
            if (row.size() != cols.size()) throwColumnCount();
            sql += r ? ",(" : "(";
            for (std::size_t i = 0; i < row.size(); ++i) {
                R v = value(*row[i], empty);
                sql += i ? "," : "";
                sql += assign(v, *cols[i]);
            }
            sql += ")";
        }
    }
    out_.sql = sql;
}

[[noreturn]] void Binder::throwColumnCount() {
    throw db2Error("SQL0117N",
                   "The number of values assigned is not the same as the number of specified "
                   "or implied columns.",
                   "42802");
}

void Binder::update() {
    const TableDef& t = targetTable();
    RangeVar& rv = baseVar(t, st_.alias);
    Scope scope;
    scope.vars.push_back(&rv);
    std::string sql = "UPDATE " + tableSql(t) + " AS " + rv.sqlAlias + " SET ";
    for (std::size_t i = 0; i < st_.columns.size(); ++i) {
        const ColumnDef& c = targetColumn(t, st_.columns[i]);
        // Assignments run parallel to the column list and are indexed with it, so both must have
        // the same length.
        R v = value(*st_.assignments[i], scope);
        sql += i ? "," : "";
        // The assigned column is written by its bare name, while columns in the value carry the
        // range variable's alias.
        sql += rd_.ident(c.name) + "=" + assign(v, c);
    }
    if (st_.where) sql += " WHERE " + condition(*st_.where, scope);
    out_.sql = sql;
}

void Binder::remove() {
    const TableDef& t = targetTable();
    RangeVar& rv = baseVar(t, st_.alias);
    Scope scope;
    scope.vars.push_back(&rv);
    std::string sql = "DELETE FROM " + tableSql(t) + " AS " + rv.sqlAlias;
    // Without a WHERE clause nothing is added and the statement covers the whole table.
    if (st_.where) sql += " WHERE " + condition(*st_.where, scope);
    out_.sql = sql;
}

// The SQL that stores value `v` in column `c` under DB2's assignment rules.
std::string Binder::assign(R v, const ColumnDef& c) {
    DbType t = columnType(c);
    // A marker takes the column's type, recorded in out_, so it returns before the kinds are
    // compared. A negative index means that the value is not a marker.
    if (v.param >= 0) {
        out_.params[static_cast<std::size_t>(v.param)].type = t;
        out_.params[static_cast<std::size_t>(v.param)].assignment = true;
        return v.sql;
    }
    if (v.nullLit) return "NULL";
    if (v.predicate) throwUnsupported("a predicate as a value");
    Kind from = kindOf(v.type), to = kindOf(t);
    // Always throws; the string return type only lets the branches below write it as their return
    // value.
    auto incompatible = [&]() -> std::string {
        throw db2Error("SQL0408N",
                       "A value of type " + typeText(v.type) + " is not compatible with column \"" +
                           c.name + "\" of type " + typeText(t) + ".",
                       "42821");
    };
    switch (to) {
        case Kind::Number:
            if (from == Kind::Number) return v.sql;
            if (from == Kind::Decimal) return fn(Fn::DecInt, {v.sql});
            if (from == Kind::Double) return fn(Fn::DoubleToInt, {v.sql});
            if (from == Kind::String) return fn(Fn::ToInt, {v.sql});
            return incompatible();
        case Kind::Decimal:
            // The declared precision and scale go along even for a decimal source, which may have
            // other ones: a DECIMAL(9,2) column passes 9 and 2.
            if (isNumericKind(from) || from == Kind::String)
                return fn(Fn::DecAssign, {v.sql, std::to_string(c.size), std::to_string(c.scale)});
            return incompatible();
        case Kind::Double:
            // Strings are refused here, although integer and decimal columns accept them.
            if (isNumericKind(from)) return fn(Fn::ToDouble, {v.sql});
            return incompatible();
        case Kind::String: {
            std::string s = v.sql;
            // Integers become text first and then follow the string path: 42 for a CHAR(5) column
            // goes through ToText, then AssignStr with length 5 and flag 1. Other kinds that are
            // not strings are refused.
            if (from == Kind::Number)
                s = fn(Fn::ToText, {s});
            else if (from != Kind::String)
                return incompatible();
            return fn(Fn::AssignStr, {s, std::to_string(c.size),
                                      c.type == SqlType::Char ? "1" : "0", quoteText(c.name)});
        }
        case Kind::Date:
        case Kind::Time:
        case Kind::Timestamp:
            if (from == to) return v.sql;
            // A TIME value is not in this list, so it fits only a TIME column, through the test
            // above.
            if (from == Kind::String || from == Kind::Date || from == Kind::Timestamp)
                return fn(datetimeCast(t.type, from == Kind::String), {v.sql});
            return incompatible();
        case Kind::Blob:
            if (from == Kind::Blob) return v.sql;
            return incompatible();
        case Kind::Untyped:
            break;
    }
    return incompatible();
}

DbType Binder::columnType(const ColumnDef& c) {
    // The last argument is nullability, hence the negated notNull.
    return DbType::of(c.type, c.size, c.scale, !c.notNull);
}

}  // namespace kavix::db::db2sql::binding
