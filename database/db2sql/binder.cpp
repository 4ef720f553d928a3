#include "database/db2sql/translate.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "database/db2sql/db2_errors.h"
#include "database/db2sql/db2_text.h"
#include "database/db2sql/renderer.h"
#include "database/db2sql/sql_parser.h"
#include "database/db2sql/sql_text.h"
#include "database/schema.h"

namespace kavix::db::db2sql {
namespace {

struct Col {
    std::string name;
    DbType type;
    std::string sqlName;
};

struct RangeVar {
    std::string schema, table;  // base tables
    std::string alias;          // correlation name, empty when none
    bool isBaseTable = false;
    std::string sqlAlias;
    std::vector<Col> cols;
    bool nullable = false;  // on the null-supplying side of an outer join
};

struct Scope {
    const Scope* parent = nullptr;
    std::vector<RangeVar*> vars;
};

// A rendered expression.
struct R {
    std::string sql;
    DbType type;
    bool predicate = false;
    int param = -1;        // a bare parameter marker
    bool nullLit = false;  // the NULL constant
    bool literal = false;  // a constant that may be folded
};

// A query before its select list is joined up, so that UNION members can convert their columns
// to the common type of the union.
struct Item {
    std::string sql;
    DbType type;
    std::string name;
};

struct QParts {
    bool setOp = false;
    bool distinct = false;
    std::vector<Item> items;
    std::string tail;
    std::string opText;
    std::unique_ptr<QParts> left, right;
    std::string orderLimit;
    std::vector<DbType> types;
    std::vector<std::string> names;
    bool singleRowAggregate = false;  // aggregates without GROUP BY: always exactly one row
};

enum class Kind { Untyped, Number, Decimal, Double, String, Date, Time, Timestamp, Blob };

Kind kindOf(const DbType& t) {
    if (t.untyped) return Kind::Untyped;
    if (isIntegerType(t.type)) return Kind::Number;
    switch (t.type) {
        case SqlType::Decimal:
            return Kind::Decimal;
        case SqlType::Double:
            return Kind::Double;
        case SqlType::Date:
            return Kind::Date;
        case SqlType::Time:
            return Kind::Time;
        case SqlType::Timestamp:
            return Kind::Timestamp;
        case SqlType::Blob:
            return Kind::Blob;
        default:
            return Kind::String;
    }
}

bool isNumericKind(Kind k) {
    return k == Kind::Number || k == Kind::Decimal || k == Kind::Double;
}

// The conversion to a DATE, TIME or TIMESTAMP; strings may be in DB2's own forms.
Fn datetimeCast(SqlType t, bool fromText) {
    switch (t) {
        case SqlType::Date:
            return fromText ? Fn::DateFromText : Fn::Date;
        case SqlType::Time:
            return fromText ? Fn::TimeFromText : Fn::Time;
        default:
            return fromText ? Fn::TimestampFromText : Fn::Timestamp;
    }
}

class Translator {
  public:
    Translator(const Statement& st, const Renderer& rd) : st_(st), rd_(rd) {
        out_.params.resize(st.parameterNames.size());
        for (std::size_t i = 0; i < st.parameterNames.size(); ++i)
            out_.params[i].name = st.parameterNames[i];
    }

    Translation run() {
        switch (st_.kind) {
            case Statement::Kind::Select:
                select();
                break;
            case Statement::Kind::Insert:
                insert();
                break;
            case Statement::Kind::Update:
                update();
                break;
            case Statement::Kind::Delete:
                remove();
                break;
        }
        rd_.finish(out_, specials_);
        return std::move(out_);
    }

  private:
    // Trees from the parser are at most kMaxNesting deep (a primary with its operands two
    // levels); one built another way that goes deeper is refused, not followed off the stack.
    class Nesting {
      public:
        explicit Nesting(int& depth) : depth_(depth) {
            if (depth_ >= 2 * kMaxNesting) throwTooComplex();
            ++depth_;
        }
        ~Nesting() { --depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

      private:
        int& depth_;
    };

    // Converts a value of type `from` to the representation of type `to` (a widening the type
    // rules already allowed).
    std::string convert(const std::string& sql, const DbType& from, const DbType& to) const {
        if (from.untyped || to.untyped) return sql;
        Kind f = kindOf(from), t = kindOf(to);
        if (t == Kind::Decimal) {
            if (f == Kind::Decimal && from.scale == to.scale) return sql;
            return fn(Fn::Dec, {sql, std::to_string(to.scale)});
        }
        if (t == Kind::Double && f != Kind::Double) return fn(Fn::ToDouble, {sql});
        if (t == Kind::Number && f == Kind::Decimal) return fn(Fn::DecInt, {sql});
        if (t == Kind::String && to.type == SqlType::Char && f == Kind::String &&
            from.type == SqlType::Char && from.size < to.size)
            return fn(Fn::Pad, {sql, std::to_string(to.size)});
        // A CHAR value keeps its blanks when it becomes a VARCHAR (a UNION, COALESCE or CASE).
        if (t == Kind::String && to.type != SqlType::Char && f == Kind::String &&
            from.type == SqlType::Char)
            return rd_.stringOperand(sql, from);
        if ((t == Kind::Date || t == Kind::Time || t == Kind::Timestamp) && f != t)
            return fn(datetimeCast(to.type, f == Kind::String), {sql});
        if (t == Kind::String && f == Kind::Number) return fn(Fn::ToText, {sql});
        return sql;
    }

    std::string fn(Fn f, const std::vector<std::string>& args) const { return rd_.call(f, args); }

    // ---- statements
    void select() {
        QParts q = query(*st_.query, nullptr);
        for (std::size_t i = 0; i < q.types.size(); ++i) {
            if (q.types[i].untyped)
                throw db2Error(
                    "SQL0418N",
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
            c.size = (t.type == SqlType::Decimal || isStringType(t.type)) ? t.size : 0;
            c.scale = t.type == SqlType::Decimal ? t.scale : 0;
            c.nullable = t.nullable;
            out_.columns.push_back(c);
            out_.columnTypes.push_back(t);
        }
    }

    const TableDef& targetTable() {
        if (st_.schema.empty()) throwUndefinedName(st_.table);
        const TableDef* t = findTable(st_.schema, st_.table);
        if (!t) throwUndefinedName(st_.schema + "." + st_.table);
        return *t;
    }

    static const ColumnDef& targetColumn(const TableDef& t, const std::string& name) {
        for (const auto& c : t.columns)
            if (c.name == name) return c;
        throw db2Error(
            "SQL0205N",
            "Column \"" + name + "\" is not a column of table \"" + t.schema + "." + t.name + "\".",
            "42703");
    }

    std::string tableSql(const TableDef& t) { return rd_.table(t.schema, t.name); }

    void insert() {
        const TableDef& t = targetTable();
        std::vector<const ColumnDef*> cols;
        if (st_.columns.empty()) {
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
        Scope empty;
        if (st_.query) {
            QParts q = query(*st_.query, nullptr);
            if (q.types.size() != cols.size()) throwColumnCount();
            std::vector<DbType> targets;
            for (const auto* c : cols) targets.push_back(columnType(*c));
            // Values reach the columns through the assignment rules.
            std::string inner = assemble(q, nullptr);
            sql += "SELECT ";
            for (std::size_t i = 0; i < cols.size(); ++i) {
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

    [[noreturn]] static void throwColumnCount() {
        throw db2Error("SQL0117N",
                       "The number of values assigned is not the same as the number of specified "
                       "or implied columns.",
                       "42802");
    }

    void update() {
        const TableDef& t = targetTable();
        RangeVar& rv = baseVar(t, st_.alias);
        Scope scope;
        scope.vars.push_back(&rv);
        std::string sql = "UPDATE " + tableSql(t) + " AS " + rv.sqlAlias + " SET ";
        for (std::size_t i = 0; i < st_.columns.size(); ++i) {
            const ColumnDef& c = targetColumn(t, st_.columns[i]);
            R v = value(*st_.assignments[i], scope);
            sql += i ? "," : "";
            sql += rd_.ident(c.name) + "=" + assign(v, c);
        }
        if (st_.where) sql += " WHERE " + condition(*st_.where, scope);
        out_.sql = sql;
    }

    void remove() {
        const TableDef& t = targetTable();
        RangeVar& rv = baseVar(t, st_.alias);
        Scope scope;
        scope.vars.push_back(&rv);
        std::string sql = "DELETE FROM " + tableSql(t) + " AS " + rv.sqlAlias;
        if (st_.where) sql += " WHERE " + condition(*st_.where, scope);
        out_.sql = sql;
    }

    // The SQL that stores value `v` in column `c` under DB2's assignment rules.
    std::string assign(R v, const ColumnDef& c) {
        DbType t = columnType(c);
        if (v.param >= 0) {
            out_.params[static_cast<std::size_t>(v.param)].type = t;
            out_.params[static_cast<std::size_t>(v.param)].assignment = true;
            return v.sql;
        }
        if (v.nullLit) return "NULL";
        if (v.predicate) throwUnsupported("a predicate as a value");
        Kind from = kindOf(v.type), to = kindOf(t);
        auto incompatible = [&]() -> std::string {
            throw db2Error("SQL0408N",
                           "A value of type " + typeText(v.type) +
                               " is not compatible with column \"" + c.name + "\" of type " +
                               typeText(t) + ".",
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
                if (isNumericKind(from) || from == Kind::String)
                    return fn(Fn::DecAssign,
                              {v.sql, std::to_string(c.size), std::to_string(c.scale)});
                return incompatible();
            case Kind::Double:
                if (isNumericKind(from)) return fn(Fn::ToDouble, {v.sql});
                return incompatible();
            case Kind::String: {
                std::string s = v.sql;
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

    static DbType columnType(const ColumnDef& c) {
        return DbType::of(c.type, c.size, c.scale, !c.notNull);
    }

    // ---- queries
    QParts query(const Query& q, const Scope* parent) {
        Nesting nesting(depth_);
        // Aggregates of a subquery do not make the enclosing select item an aggregate.
        int saved = aggregates_;
        const std::set<std::string>* savedKeys = groupKeys_;
        const Scope* savedScope = groupScope_;
        int savedDepth = aggregateDepth_;
        groupKeys_ = nullptr;
        groupScope_ = nullptr;
        aggregateDepth_ = 0;
        QParts p = setOrSelect(q, parent);
        aggregates_ = saved;
        groupKeys_ = savedKeys;
        groupScope_ = savedScope;
        aggregateDepth_ = savedDepth;
        return p;
    }

    QParts setOrSelect(const Query& q, const Scope* parent) {
        if (!q.isSetOp) return subselect(q, parent);
        QParts p;
        p.setOp = true;
        switch (q.op) {
            case SetOp::Union:
                p.opText = " UNION ";
                break;
            case SetOp::UnionAll:
                p.opText = " UNION ALL ";
                break;
            case SetOp::Except:
                p.opText = " EXCEPT ";
                break;
            case SetOp::Intersect:
                p.opText = " INTERSECT ";
                break;
            case SetOp::ExceptAll:
            case SetOp::IntersectAll:
                throwUnsupported("EXCEPT ALL and INTERSECT ALL");
        }
        p.left = std::make_unique<QParts>(query(*q.left, parent));
        p.right = std::make_unique<QParts>(query(*q.right, parent));
        if (p.left->types.size() != p.right->types.size())
            throw db2Error("SQL0421N",
                           "The operands of a set operator do not have the same number of columns.",
                           "42826");
        for (std::size_t i = 0; i < p.left->types.size(); ++i) {
            p.types.push_back(commonType(p.left->types[i], p.right->types[i], "a UNION"));
            // A column keeps its name only when both operands give it the same one.
            const std::string& a = p.left->names[i];
            const std::string& b = p.right->names[i];
            p.names.push_back(a == b ? a : std::to_string(i + 1));
        }
        // ORDER BY of a fullselect names result columns or gives their positions.
        std::string order;
        for (const auto& o : q.orderBy) {
            int pos = 0;
            const Expr& e = *o.expr;
            if (e.kind == ExprKind::Integer) {
                pos = position(e.text);
            } else if (e.kind == ExprKind::Column && e.parts.size() == 1) {
                for (std::size_t i = 0; i < p.names.size(); ++i) {
                    if (p.names[i] == e.parts[0]) {
                        if (pos) throwAmbiguousColumn(e.parts[0]);
                        pos = static_cast<int>(i + 1);
                    }
                }
                if (!pos) throwUndefinedColumn(e.parts[0]);
            } else {
                throw db2Error("SQL0208N",
                               "An ORDER BY key of a fullselect must name a result column.",
                               "42707");
            }
            if (pos < 1 || pos > static_cast<int>(p.types.size()))
                throw db2Error("SQL0208N", "The ORDER BY position is out of range.", "42805");
            order += (order.empty() ? " ORDER BY " : ",") +
                     rd_.orderKey(std::to_string(pos), p.types[static_cast<std::size_t>(pos - 1)],
                                  o.descending, true);
        }
        p.orderLimit = order + limit(q.fetchFirst);
        return p;
    }

    // An ORDER BY position; out of range when it has more digits than any select list.
    static int position(const std::string& digits) {
        if (digits.size() > 6)
            throw db2Error("SQL0208N", "The ORDER BY position is out of range.", "42805");
        return std::stoi(digits);
    }

    static std::string limit(long fetchFirst) {
        return fetchFirst >= 0 ? " LIMIT " + std::to_string(fetchFirst) : std::string();
    }

    std::string assemble(const QParts& q, const std::vector<DbType>* target) {
        if (!q.setOp) {
            std::string sql = q.distinct ? "SELECT DISTINCT " : "SELECT ";
            for (std::size_t i = 0; i < q.items.size(); ++i) {
                std::string item = target ? convert(q.items[i].sql, q.items[i].type, (*target)[i])
                                          : q.items[i].sql;
                // Blanks at the end do not count when DISTINCT, UNION or an outer query
                // compares this column.
                if (kindOf(target ? (*target)[i] : q.items[i].type) == Kind::String)
                    item = rd_.blankPaddedItem(item);
                sql += i ? ", " : "";
                sql += item + " AS c" + std::to_string(i + 1);
            }
            return sql + q.tail + q.orderLimit;
        }
        const std::vector<DbType>& types = target ? *target : q.types;
        auto member = [&](const QParts& m, bool leftSide) {
            std::string s = assemble(m, &types);
            bool wrap = !m.orderLimit.empty() || (m.setOp && !leftSide);
            return wrap ? "SELECT * FROM (" + s + ")" + rd_.derivedName(++derived_) : s;
        };
        return member(*q.left, true) + q.opText + member(*q.right, false) + q.orderLimit;
    }

    QParts subselect(const Query& q, const Scope* parent) {
        Scope scope;
        scope.parent = parent;
        std::string from;
        for (std::size_t i = 0; i < q.from.size(); ++i) {
            from += (i ? ", " : " FROM ") + fromItem(*q.from[i], scope, parent);
        }
        QParts p;
        p.distinct = q.distinct;
        bool hasAggregate = false;
        bool isGrouped = !q.groupBy.empty() || (q.having && containsAggregate(*q.having));
        for (const auto& si : q.items)
            isGrouped = isGrouped || (si.expr && containsAggregate(*si.expr));
        // Grouping keys first: the select list, HAVING and ORDER BY may use only these outside
        // aggregates, as DB2 requires (SQLite would pick any row's value).
        std::set<std::string> keys;
        std::string groupBy;
        for (std::size_t i = 0; i < q.groupBy.size(); ++i) {
            R g = value(*q.groupBy[i], scope);
            keys.insert(g.sql);
            groupBy += i ? ", " : " GROUP BY ";
            groupBy += kindOf(g.type) == Kind::String ? rd_.blankPadded(g.sql) : g.sql;
        }
        for (std::size_t i = 0; i < q.items.size(); ++i) {
            const SelectItem& si = q.items[i];
            if (si.star) {
                if (isGrouped) throwUnsupported("* in a grouped query");
                expandStar(si, scope, p);
                continue;
            }
            aggregates_ = 0;
            R r = isGrouped ? grouped(*si.expr, scope, keys) : expr(*si.expr, scope);
            if (r.predicate) throwUnsupported("a search condition where a value is expected");
            if (aggregates_) hasAggregate = true;
            Item item;
            item.sql = r.sql;
            item.type = r.type;
            if (!si.alias.empty())
                item.name = si.alias;
            else if (si.expr->kind == ExprKind::Column)
                item.name = si.expr->parts.back();
            else
                item.name = std::to_string(p.items.size() + 1);
            p.items.push_back(std::move(item));
        }
        for (const auto& it : p.items) {
            p.types.push_back(it.type);
            p.names.push_back(it.name);
        }
        std::string tail = from;
        if (q.where) tail += " WHERE " + condition(*q.where, scope);
        tail += groupBy;
        if (q.having) {
            R h = grouped(*q.having, scope, keys);
            if (!h.predicate) throwUnsupported("a value where a search condition is expected");
            tail += " HAVING " + h.sql;
        }
        p.singleRowAggregate = hasAggregate && q.groupBy.empty();
        p.tail = tail;
        std::string order;
        for (const auto& o : q.orderBy) {
            const Expr& e = *o.expr;
            std::string key;
            DbType type;
            int pos = 0;
            if (e.kind == ExprKind::Integer) {
                pos = position(e.text);
                if (pos < 1 || pos > static_cast<int>(p.items.size()))
                    throw db2Error("SQL0208N", "The ORDER BY position is out of range.", "42805");
            } else if (e.kind == ExprKind::Column && e.parts.size() == 1) {
                for (std::size_t i = 0; i < p.names.size(); ++i) {
                    if (p.names[i] == e.parts[0]) {
                        if (pos) throwAmbiguousColumn(e.parts[0]);
                        pos = static_cast<int>(i + 1);
                    }
                }
            }
            if (pos) {
                key = std::to_string(pos);
                type = p.types[static_cast<std::size_t>(pos - 1)];
            } else {
                if (q.distinct)
                    throw db2Error("SQL0214N",
                                   "An ORDER BY key of a SELECT DISTINCT must be a result column.",
                                   "42822");
                R r = isGrouped ? grouped(e, scope, keys) : value(e, scope);
                if (r.predicate) throwUnsupported("a search condition as an ORDER BY key");
                key = r.sql;
                type = r.type;
            }
            order += (order.empty() ? " ORDER BY " : ",") +
                     rd_.orderKey(key, type, o.descending, pos != 0);
        }
        p.orderLimit = order + limit(q.fetchFirst);
        return p;
    }

    void expandStar(const SelectItem& si, const Scope& scope, QParts& p) {
        bool any = false;
        for (RangeVar* rv : scope.vars) {
            if (!si.starQualifier.empty() && !matchesQualifier(*rv, si.starQualifier)) continue;
            any = true;
            for (const auto& c : rv->cols) {
                Item item;
                item.sql = rv->sqlAlias + "." + rd_.ident(c.sqlName);
                item.type = c.type;
                if (rv->nullable) item.type.nullable = true;
                item.name = c.name;
                p.items.push_back(std::move(item));
            }
        }
        if (!any) throwUndefinedName(si.starQualifier.empty() ? "*" : si.starQualifier.back());
    }

    static bool containsAggregate(const Expr& e) {
        if (e.kind == ExprKind::Aggregate) return true;
        for (const auto& a : e.args)
            if (containsAggregate(*a)) return true;
        return e.caseOperand && containsAggregate(*e.caseOperand);
    }

    [[noreturn]] void throwNotGrouped(const std::string& what) const {
        if (groupKeys_ && groupKeys_->empty())
            throw db2Error("SQL0122N",
                           "A SELECT statement with no GROUP BY clause contains the column \"" +
                               what +
                               "\" outside an aggregate function next to an aggregate function.",
                           "42803");
        throw db2Error(
            "SQL0119N",
            "An expression with \"" + what +
                "\" in the select list, HAVING or ORDER BY is not in the GROUP BY clause.",
            "42803");
    }

    // Renders `e` of a grouped query: an expression equal to a grouping key stands as it is;
    // otherwise each of its columns outside an aggregate must be a grouping key.
    R grouped(const Expr& e, const Scope& scope, const std::set<std::string>& keys) {
        R r = expr(e, scope);
        if (keys.count(r.sql)) return r;
        groupKeys_ = &keys;
        groupScope_ = &scope;
        R checked = expr(e, scope);
        groupKeys_ = nullptr;
        groupScope_ = nullptr;
        return checked;
    }

    RangeVar& newVar() {
        vars_.emplace_back();
        RangeVar& rv = vars_.back();
        rv.sqlAlias = "t" + std::to_string(vars_.size());
        return rv;
    }

    RangeVar& baseVar(const TableDef& t, const std::string& alias) {
        RangeVar& rv = newVar();
        rv.schema = t.schema;
        rv.table = t.name;
        rv.alias = alias;
        rv.isBaseTable = true;
        for (const auto& c : t.columns) rv.cols.push_back({c.name, columnType(c), c.name});
        return rv;
    }

    // Renders one FROM item and makes its range variables visible in `scope` as it goes, so that
    // an ON condition sees the tables joined so far.
    std::string fromItem(const FromItem& f, Scope& scope, const Scope* outer) {
        Nesting nesting(depth_);
        switch (f.kind) {
            case FromItem::Kind::Table: {
                if (f.schema == "SYSIBM" && f.table == "SYSDUMMY1") {
                    RangeVar& rv = newVar();
                    rv.schema = f.schema;
                    rv.table = f.table;
                    rv.alias = f.alias;
                    rv.isBaseTable = true;
                    rv.cols.push_back(
                        {"IBMREQD", DbType::of(SqlType::Char, 1, 0, false), "IBMREQD"});
                    scope.vars.push_back(&rv);
                    return rd_.dummyTable() + " AS " + rv.sqlAlias;
                }
                if (f.schema.empty()) throwUndefinedName(f.table);
                const TableDef* t = findTable(f.schema, f.table);
                if (!t) throwUndefinedName(f.schema + "." + f.table);
                RangeVar& rv = baseVar(*t, f.alias);
                scope.vars.push_back(&rv);
                return tableSql(*t) + " AS " + rv.sqlAlias;
            }
            case FromItem::Kind::Derived: {
                // A nested table expression sees the enclosing queries, not its FROM neighbours.
                QParts q = query(*f.query, outer);
                std::string sql = "(" + assemble(q, nullptr) + ")";
                RangeVar& rv = newVar();
                rv.alias = f.alias;
                for (std::size_t i = 0; i < q.types.size(); ++i)
                    rv.cols.push_back({q.names[i], q.types[i], "c" + std::to_string(i + 1)});
                scope.vars.push_back(&rv);
                return sql + " AS " + rv.sqlAlias;
            }
            case FromItem::Kind::Join: {
                std::string left = fromItem(*f.left, scope, outer);
                std::size_t firstRight = scope.vars.size();
                std::string right = fromItem(*f.right, scope, outer);
                std::string on = condition(*f.on, scope);
                if (f.leftOuter)
                    for (std::size_t i = firstRight; i < scope.vars.size(); ++i)
                        scope.vars[i]->nullable = true;
                return left + (f.leftOuter ? " LEFT JOIN " : " JOIN ") + right + " ON " + on;
            }
        }
        return {};
    }

    static bool matchesQualifier(const RangeVar& rv, const std::vector<std::string>& q) {
        if (q.size() == 1) {
            if (!rv.alias.empty()) return rv.alias == q[0];
            return rv.isBaseTable && rv.table == q[0];
        }
        if (q.size() == 2)
            return rv.alias.empty() && rv.isBaseTable && rv.schema == q[0] && rv.table == q[1];
        return false;
    }

    R column(const Expr& e, const Scope& scope) {
        const std::string& name = e.parts.back();
        std::vector<std::string> qualifier(e.parts.begin(), e.parts.end() - 1);
        for (const Scope* s = &scope; s; s = s->parent) {
            const RangeVar* found = nullptr;
            const Col* col = nullptr;
            for (const RangeVar* rv : s->vars) {
                if (!qualifier.empty() && !matchesQualifier(*rv, qualifier)) continue;
                for (const auto& c : rv->cols) {
                    if (c.name != name) continue;
                    if (found) throwAmbiguousColumn(name);
                    found = rv;
                    col = &c;
                }
            }
            if (found) {
                R r;
                r.sql = found->sqlAlias + "." + rd_.ident(col->sqlName);
                if (groupKeys_ && aggregateDepth_ == 0 && s == groupScope_ &&
                    !groupKeys_->count(r.sql))
                    throwNotGrouped(name);
                r.type = col->type;
                if (found->nullable) r.type.nullable = true;
                return r;
            }
        }
        std::string full;
        for (const auto& p : e.parts) full += (full.empty() ? "" : ".") + p;
        throwUndefinedColumn(full);
    }

    // ---- expressions
    std::string condition(const Expr& e, const Scope& scope) {
        R r = expr(e, scope);
        if (!r.predicate) throwUnsupported("a value where a search condition is expected");
        return r.sql;
    }

    R value(const Expr& e, const Scope& scope) {
        R r = expr(e, scope);
        if (r.predicate) throwUnsupported("a search condition where a value is expected");
        return r;
    }

    R pred(std::string sql) {
        R r;
        r.sql = std::move(sql);
        r.predicate = true;
        return r;
    }

    void giveType(R& r, const DbType& t) {
        if (r.param < 0 || t.untyped) return;
        DbType pt = t;
        pt.nullable = true;
        out_.params[static_cast<std::size_t>(r.param)].type = pt;
        r.type = pt;
    }

    int specialParam(int& slot) {
        if (!slot) slot = static_cast<int>(out_.params.size()) + (++specials_);
        return slot;
    }

    R expr(const Expr& e, const Scope& scope) {
        Nesting nesting(depth_);
        switch (e.kind) {
            case ExprKind::Column:
                return column(e, scope);
            case ExprKind::Integer:
            case ExprKind::DecimalLit:
            case ExprKind::FloatLit: {
                R r;
                r.type = literalType(e.text, e.kind == ExprKind::DecimalLit,
                                     e.kind == ExprKind::FloatLit);
                r.literal = true;
                if (r.type.type == SqlType::Decimal) {
                    r.sql = rd_.decimalLiteral(normaliseDecimal(e.text));
                } else if (r.type.type == SqlType::Double) {
                    r.sql = rd_.floatLiteral(e.text);
                } else {
                    r.sql = e.text;
                }
                return r;
            }
            case ExprKind::String: {
                R r;
                r.sql = rd_.stringLiteral(e.text);
                r.type = DbType::of(SqlType::Varchar, static_cast<int>(e.text.size()), 0, false);
                r.literal = true;
                return r;
            }
            case ExprKind::HexLit: {
                R r;
                r.sql = rd_.binaryLiteral(e.text);
                r.type = DbType::of(SqlType::Blob, static_cast<int>(e.text.size() / 2), 0, false);
                r.literal = true;
                return r;
            }
            case ExprKind::Null: {
                R r;
                r.sql = "NULL";
                r.type = DbType::unknown();
                r.nullLit = true;
                return r;
            }
            case ExprKind::Param: {
                R r;
                r.sql = rd_.marker(e.index + 1);
                r.param = e.index;
                r.type = out_.params[static_cast<std::size_t>(e.index)].type;
                return r;
            }
            case ExprKind::Special: {
                R r;
                if (e.text == "CURRENT DATE") {
                    r.sql = rd_.marker(specialParam(out_.currentDate));
                    r.type = DbType::of(SqlType::Date, 0, 0, false);
                } else if (e.text == "CURRENT TIME") {
                    r.sql = rd_.marker(specialParam(out_.currentTime));
                    r.type = DbType::of(SqlType::Time, 0, 0, false);
                } else {
                    r.sql = rd_.marker(specialParam(out_.currentTimestamp));
                    r.type = DbType::of(SqlType::Timestamp, 0, 0, false);
                }
                return r;
            }
            case ExprKind::Negate: {
                R a = value(*e.args[0], scope);
                if (a.param >= 0) throwUntypedMarker();
                Kind k = kindOf(a.type);
                if (!isNumericKind(k)) throwIncompatible("- " + typeText(a.type));
                R r;
                r.type = a.type;
                r.sql = k == Kind::Decimal ? fn(Fn::DecNeg, {a.sql}) : "(-" + a.sql + ")";
                return r;
            }
            case ExprKind::Not:
                return pred("(NOT " + condition(*e.args[0], scope) + ")");
            case ExprKind::Binary:
                return binary(e, scope);
            case ExprKind::IsNull: {
                R a = value(*e.args[0], scope);
                return pred("(" + a.sql + (e.negated ? " IS NOT NULL)" : " IS NULL)"));
            }
            case ExprKind::InList:
                return inList(e, scope);
            case ExprKind::InQuery:
                return inQuery(e, scope);
            case ExprKind::Exists: {
                QParts q = query(*e.query, &scope);
                return pred("(EXISTS (" + assemble(q, nullptr) + "))");
            }
            case ExprKind::Between: {
                R a = value(*e.args[0], scope);
                R lo = value(*e.args[1], scope);
                R hi = value(*e.args[2], scope);
                std::string s = "(" + compare(">=", a, lo) + " AND " + compare("<=", a, hi) + ")";
                return pred(e.negated ? "(NOT " + s + ")" : s);
            }
            case ExprKind::Like: {
                R a = value(*e.args[0], scope);
                R b = value(*e.args[1], scope);
                giveType(b, DbType::of(SqlType::Varchar, 32672));
                giveType(a, DbType::of(SqlType::Varchar, 32672));
                if (kindOf(a.type) != Kind::String || kindOf(b.type) != Kind::String)
                    throwIncompatible("LIKE on " + typeText(a.type));
                std::string s = "(" + rd_.stringOperand(a.sql, a.type) + " LIKE " + b.sql + ")";
                return pred(e.negated ? "(NOT " + s + ")" : s);
            }
            case ExprKind::Case:
                return caseExpr(e, scope);
            case ExprKind::Function:
                return function(e, scope);
            case ExprKind::Aggregate:
                return aggregate(e, scope);
            case ExprKind::Subquery:
                return scalarSubquery(e, scope);
            case ExprKind::Row:
                throwUnsupported("a row value outside IN");
            case ExprKind::Cast:
                return cast(e, scope);
            case ExprKind::Duration:
                throwUnsupported("a labelled duration outside date arithmetic");
        }
        throwUnsupported("an expression");
    }

    [[noreturn]] static void throwUntypedMarker() {
        throw db2Error("SQL0418N",
                       "A parameter marker or NULL is used where its type cannot be determined.",
                       "42610");
    }

    static std::string normaliseDecimal(const std::string& text) {
        std::string s = text;
        if (s.front() == '.') s = "0" + s;
        std::size_t nz = s.find_first_not_of('0');
        if (nz != std::string::npos && s[nz] != '.' && nz > 0) s.erase(0, nz);
        if (s.front() == '.') s = "0" + s;
        return s;
    }

    R binary(const Expr& e, const Scope& scope) {
        const std::string& op = e.text;
        if (op == "AND" || op == "OR")
            return pred("(" + condition(*e.args[0], scope) + " " + op + " " +
                        condition(*e.args[1], scope) + ")");
        if (op == "=" || op == "<>" || op == "<" || op == "<=" || op == ">" || op == ">=") {
            R a = value(*e.args[0], scope);
            R b = value(*e.args[1], scope);
            return pred(compare(op, a, b));
        }
        if ((op == "+" || op == "-") && e.args[1]->kind == ExprKind::Duration)
            return dateArithmetic(e, scope);
        R a = value(*e.args[0], scope);
        R b = value(*e.args[1], scope);
        if (op == "||") {
            giveType(a, DbType::of(SqlType::Varchar, 32672));
            giveType(b, DbType::of(SqlType::Varchar, 32672));
            auto text = [this](R& x) {
                Kind k = kindOf(x.type);
                if (k == Kind::String) return rd_.stringOperand(x.sql, x.type);
                if (k == Kind::Untyped) return x.sql;
                if (k == Kind::Number) {
                    x.type = DbType::of(SqlType::Varchar, x.type.type == SqlType::Bigint ? 20 : 11,
                                        0, x.type.nullable);
                    return fn(Fn::ToText, {x.sql});
                }
                throwUnsupported("concatenation of a " + typeText(x.type) + " value");
            };
            std::string sa = text(a), sb = text(b);
            R r;
            r.type = concatType(a.type.untyped ? DbType::of(SqlType::Varchar, 0) : a.type,
                                b.type.untyped ? DbType::of(SqlType::Varchar, 0) : b.type);
            r.sql = "(" + sa + " || " + sb + ")";
            return r;
        }
        // + - * /
        giveType(a, b.type);
        giveType(b, a.type);
        if (a.type.untyped || b.type.untyped) throwUntypedMarker();
        char c = op[0];
        if (isDatetimeType(a.type.type) || isDatetimeType(b.type.type))
            throwUnsupported(
                "date and time arithmetic other than adding or subtracting labelled durations");
        DbType t = arithmeticType(c, a.type, b.type);
        R r;
        r.type = t;
        Kind k = kindOf(t);
        if (k == Kind::Decimal) {
            Fn f = c == '+'   ? Fn::DecAdd
                   : c == '-' ? Fn::DecSub
                   : c == '*' ? Fn::DecMul
                              : Fn::DecDiv;
            r.sql = fn(f, {a.sql, b.sql, std::to_string(t.scale)});
        } else if (k == Kind::Double) {
            r.sql = c == '/' ? fn(Fn::FloatDiv, {a.sql, b.sql})
                             : "(" + fn(Fn::ToDouble, {a.sql}) + " " + c + " " +
                                   fn(Fn::ToDouble, {b.sql}) + ")";
        } else {
            r.sql = c == '/' ? fn(Fn::IntDiv, {a.sql, b.sql})
                             : "(" + a.sql + " " + c + " " + b.sql + ")";
        }
        return r;
    }

    R dateArithmetic(const Expr& e, const Scope& scope) {
        R a = value(*e.args[0], scope);
        const Expr& d = *e.args[1];
        R n = value(*d.args[0], scope);
        giveType(n, DbType::of(SqlType::Integer));
        if (!isIntegerType(n.type.type) && n.type.type != SqlType::Decimal)
            throwIncompatible("a labelled duration of " + typeText(n.type));
        if (n.type.type == SqlType::Decimal) n.sql = fn(Fn::DecInt, {n.sql});
        Kind k = kindOf(a.type);
        const std::string& unit = d.text;
        bool dateUnit = unit == "YEARS" || unit == "MONTHS" || unit == "DAYS";
        bool timeUnit = unit == "HOURS" || unit == "MINUTES" || unit == "SECONDS";
        Fn f;
        if (k == Kind::Date && dateUnit)
            f = Fn::DateAdd;
        else if (k == Kind::Time && timeUnit)
            f = Fn::TimeAdd;
        else if (k == Kind::Timestamp)
            f = Fn::TimestampAdd;
        else
            throwIncompatible(typeText(a.type) + " " + e.text + " " + unit);
        std::string amount = e.text == "-" ? "(-(" + n.sql + "))" : n.sql;
        R r;
        r.type = a.type;
        r.type.nullable = a.type.nullable || n.type.nullable;
        r.sql = fn(f, {a.sql, amount, quoteText(unit)});
        return r;
    }

    // A comparison under DB2's rules: numbers by value, strings blank-padded, datetimes
    // chronologically, a string against a datetime or a number converted first.
    std::string compare(const std::string& op, R a, R b) {
        giveType(a, b.type);
        giveType(b, a.type);
        Kind ka = kindOf(a.type), kb = kindOf(b.type);
        if (ka == Kind::Untyped || kb == Kind::Untyped) {
            if (a.nullLit || b.nullLit) return "(" + a.sql + " " + op + " " + b.sql + ")";
            throwUntypedMarker();
        }
        if (ka == Kind::Blob || kb == Kind::Blob) throwIncompatible("a comparison of BLOB values");
        auto isDt = [](Kind k) {
            return k == Kind::Date || k == Kind::Time || k == Kind::Timestamp;
        };
        if (ka == Kind::String && isNumericKind(kb)) {
            a.sql = fn(Fn::Num, {a.sql});
            ka = Kind::Double;
            if (kb == Kind::Decimal) ka = Kind::Decimal;
        } else if (kb == Kind::String && isNumericKind(ka)) {
            b.sql = fn(Fn::Num, {b.sql});
            kb = ka == Kind::Decimal ? Kind::Decimal : Kind::Double;
        }
        if (isNumericKind(ka) && isNumericKind(kb)) {
            if ((ka == Kind::Decimal || kb == Kind::Decimal) && ka != Kind::Double &&
                kb != Kind::Double)
                return rd_.compareDecimals(op, a.sql, b.sql);
            return "(" + a.sql + " " + op + " " + b.sql + ")";
        }
        if (ka == Kind::String && kb == Kind::String)
            return rd_.compareStrings(op, a.sql, a.type, b.sql, b.type);
        if (isDt(ka) && kb == Kind::String)
            return "(" + a.sql + " " + op + " " + fn(datetimeCast(a.type.type, true), {b.sql}) +
                   ")";
        if (isDt(kb) && ka == Kind::String)
            return "(" + fn(datetimeCast(b.type.type, true), {a.sql}) + " " + op + " " + b.sql +
                   ")";
        if (ka == kb) return "(" + a.sql + " " + op + " " + b.sql + ")";
        if ((ka == Kind::Date && kb == Kind::Timestamp) ||
            (ka == Kind::Timestamp && kb == Kind::Date))
            return "(" + fn(Fn::Timestamp, {a.sql}) + " " + op + " " + fn(Fn::Timestamp, {b.sql}) +
                   ")";
        throwIncompatible(typeText(a.type) + " " + op + " " + typeText(b.type));
    }

    R inList(const Expr& e, const Scope& scope) {
        R a = value(*e.args[0], scope);
        std::vector<R> list;
        for (std::size_t i = 1; i < e.args.size(); ++i) list.push_back(value(*e.args[i], scope));
        for (auto& x : list) giveType(a, x.type);
        for (auto& x : list) giveType(x, a.type);
        bool simple = kindOf(a.type) != Kind::Decimal;
        for (auto& x : list)
            if (kindOf(x.type) != kindOf(a.type) && !x.nullLit) simple = false;
        std::string s;
        if (simple) {
            s = "(" + (kindOf(a.type) == Kind::String ? rd_.blankPadded(a.sql) : a.sql) + " IN (";
            for (std::size_t i = 0; i < list.size(); ++i) {
                s += i ? "," : "";
                s += list[i].sql;
            }
            s += "))";
        } else {
            s = "(";
            for (std::size_t i = 0; i < list.size(); ++i) {
                s += i ? " OR " : "";
                s += compare("=", a, list[i]);
            }
            s += ")";
        }
        return pred(e.negated ? "(NOT " + s + ")" : s);
    }

    R inQuery(const Expr& e, const Scope& scope) {
        std::vector<R> left;
        if (e.args[0]->kind == ExprKind::Row) {
            for (const auto& x : e.args[0]->args) left.push_back(value(*x, scope));
        } else {
            left.push_back(value(*e.args[0], scope));
        }
        QParts q = query(*e.query, &scope);
        if (q.types.size() != left.size())
            throw db2Error(
                "SQL0412N",
                "The number of columns of the subquery does not match the left side of IN.",
                "428C4");
        std::vector<DbType> target;
        std::string lhs;
        for (std::size_t i = 0; i < left.size(); ++i) {
            giveType(left[i], q.types[i]);
            if (left[i].type.untyped) throwUntypedMarker();
            DbType common = commonType(left[i].type, q.types[i], "an IN predicate");
            target.push_back(common);
            std::string s = convert(left[i].sql, left[i].type, common);
            if (kindOf(common) == Kind::String) s = rd_.blankPadded(s);
            lhs += i ? "," : "";
            lhs += s;
        }
        if (left.size() > 1) lhs = "(" + lhs + ")";
        std::string s = "(" + lhs + " IN (" + assemble(q, &target) + "))";
        return pred(e.negated ? "(NOT " + s + ")" : s);
    }

    R caseExpr(const Expr& e, const Scope& scope) {
        std::optional<R> operand;
        if (e.caseOperand) operand = value(*e.caseOperand, scope);
        std::size_t pairs = (e.args.size() - (e.hasElse ? 1 : 0)) / 2;
        std::vector<std::string> conds;
        std::vector<R> results;
        for (std::size_t i = 0; i < pairs; ++i) {
            if (operand) {
                R w = value(*e.args[2 * i], scope);
                conds.push_back(compare("=", *operand, w));
            } else {
                conds.push_back(condition(*e.args[2 * i], scope));
            }
            results.push_back(value(*e.args[2 * i + 1], scope));
        }
        if (e.hasElse) results.push_back(value(*e.args.back(), scope));
        DbType t = DbType::unknown();
        bool first = true;
        for (const auto& r : results) {
            if (r.type.untyped) continue;
            t = first ? r.type : commonType(t, r.type, "a CASE expression");
            first = false;
        }
        if (t.untyped)
            throw db2Error("SQL0580N", "All results of a CASE expression are NULL.", "42625");
        bool nullable = !e.hasElse;
        for (auto& r : results) {
            giveType(r, t);
            nullable = nullable || r.type.nullable;
        }
        t.nullable = nullable;
        std::string s = "(CASE";
        for (std::size_t i = 0; i < pairs; ++i)
            s += " WHEN " + conds[i] + " THEN " + convert(results[i].sql, results[i].type, t);
        if (e.hasElse) s += " ELSE " + convert(results.back().sql, results.back().type, t);
        s += " END)";
        R r;
        r.sql = s;
        r.type = t;
        return r;
    }

    // CAST under DB2's rules. Dates and times become strings in the ISO forms; DOUBLE to a
    // string (DB2's exponent form) is refused rather than guessed.
    R cast(const Expr& e, const Scope& scope) {
        R a = value(*e.args[0], scope);
        const std::string& t = e.text;
        SqlType target = t == "INTEGER"    ? SqlType::Integer
                         : t == "SMALLINT" ? SqlType::Smallint
                         : t == "BIGINT"   ? SqlType::Bigint
                         : t == "DECIMAL"  ? SqlType::Decimal
                         : t == "DOUBLE"   ? SqlType::Double
                         : t == "CHAR"     ? SqlType::Char
                         : t == "VARCHAR"  ? SqlType::Varchar
                         : t == "DATE"     ? SqlType::Date
                         : t == "TIME"     ? SqlType::Time
                                           : SqlType::Timestamp;
        DbType to = DbType::of(target, e.index, std::stoi(e.parts[0]), a.type.nullable);
        R r;
        r.type = to;
        if (a.param >= 0) {
            giveType(a, to);
            r.sql = a.sql;
            return r;
        }
        if (a.nullLit) {
            r.sql = "NULL";
            return r;
        }
        Kind from = kindOf(a.type), k = kindOf(to);
        auto refuse = [&]() -> R {
            throwUnsupported("CAST of " + typeText(a.type) + " to " + typeText(to));
        };
        switch (k) {
            case Kind::Number: {
                if (from == Kind::Number)
                    r.sql = a.sql;
                else if (from == Kind::Decimal)
                    r.sql = fn(Fn::DecInt, {a.sql});
                else if (from == Kind::Double)
                    r.sql = fn(Fn::DoubleToInt, {a.sql});
                else if (from == Kind::String)
                    r.sql = fn(Fn::ToInt, {a.sql});
                else
                    return refuse();
                const char* range = target == SqlType::Smallint  ? "16"
                                    : target == SqlType::Integer ? "32"
                                                                 : "64";
                r.sql = fn(Fn::IntRange, {r.sql, range});
                return r;
            }
            case Kind::Decimal:
                if (!isNumericKind(from) && from != Kind::String) return refuse();
                r.sql =
                    fn(Fn::DecAssign, {a.sql, std::to_string(to.size), std::to_string(to.scale)});
                return r;
            case Kind::Double:
                if (isNumericKind(from))
                    r.sql = fn(Fn::ToDouble, {a.sql});
                else if (from == Kind::String)
                    r.sql = fn(Fn::ToDouble, {fn(Fn::Num, {a.sql})});
                else
                    return refuse();
                return r;
            case Kind::String: {
                std::string s;
                if (from == Kind::String)
                    s = a.sql;
                else if (from == Kind::Number)
                    s = fn(Fn::ToText, {a.sql});
                else if (from == Kind::Decimal)
                    s = fn(Fn::DecText, {a.sql, std::to_string(a.type.scale)});
                else if (from == Kind::Date)
                    s = fn(Fn::DateText, {a.sql});
                else if (from == Kind::Time)
                    s = fn(Fn::TimeText, {a.sql});
                else if (from == Kind::Timestamp)
                    s = fn(Fn::TimestampText, {a.sql});
                else
                    return refuse();
                r.sql = fn(Fn::CastStr,
                           {s, std::to_string(to.size), target == SqlType::Char ? "1" : "0"});
                return r;
            }
            case Kind::Date:
            case Kind::Time:
            case Kind::Timestamp:
                if (from == k)
                    r.sql = a.sql;
                else if (from == Kind::String ||
                         (from == Kind::Timestamp && k != Kind::Timestamp) ||
                         (from == Kind::Date && k == Kind::Timestamp))
                    r.sql = fn(datetimeCast(target, from == Kind::String), {a.sql});
                else
                    return refuse();
                return r;
            default:
                return refuse();
        }
    }

    R scalarSubquery(const Expr& e, const Scope& scope) {
        QParts q = query(*e.query, &scope);
        if (q.types.size() != 1)
            throw db2Error(
                "SQL0412N",
                "Multiple columns are returned from a subquery that is allowed only one column.",
                "42823");
        std::string inner = assemble(q, nullptr);
        R r;
        r.type = q.types[0];
        r.type.nullable = true;
        r.sql = rd_.scalarSubquery(inner, !q.setOp && q.singleRowAggregate);
        return r;
    }

    R aggregate(const Expr& e, const Scope& scope) {
        ++aggregates_;
        R r;
        if (e.star) {
            r.sql = "count(*)";
            r.type = DbType::of(e.text == "COUNT_BIG" ? SqlType::Decimal : SqlType::Integer,
                                e.text == "COUNT_BIG" ? 31 : 0, 0, false);
            if (e.text == "COUNT_BIG") r.sql = fn(Fn::Dec, {"count(*)", "0"});
            return r;
        }
        ++aggregateDepth_;
        R a = value(*e.args[0], scope);
        --aggregateDepth_;
        if (a.param >= 0) throwUntypedMarker();
        std::string d = e.distinct ? "DISTINCT " : "";
        Kind k = kindOf(a.type);
        std::string arg = k == Kind::String && e.distinct ? rd_.blankPadded(a.sql) : a.sql;
        if (e.text == "COUNT" || e.text == "COUNT_BIG") {
            r.type = DbType::of(SqlType::Integer, 0, 0, false);
            r.sql = "count(" + d + arg + ")";
            if (e.text == "COUNT_BIG") {
                r.type = DbType::of(SqlType::Decimal, 31, 0, false);
                r.sql = fn(Fn::Dec, {r.sql, "0"});
            }
            return r;
        }
        if (e.text == "SUM" || e.text == "AVG") {
            if (!isNumericKind(k)) throwIncompatible(e.text + " of " + typeText(a.type));
            r.type = a.type;
            r.type.nullable = true;
            if (k == Kind::Number) {
                if (a.type.type == SqlType::Smallint) r.type.type = SqlType::Integer;
                r.sql = e.text == "SUM" ? "sum(" + d + a.sql + ")" : fn(Fn::IntAvg, {d + a.sql});
            } else if (k == Kind::Decimal) {
                r.type.size = 31;
                if (e.text == "AVG") {
                    // DECIMAL(p,s) averages to DECIMAL(31, 31-p+s).
                    if (e.distinct) throwUnsupported("AVG(DISTINCT) of a DECIMAL");
                    r.type.scale = 31 - a.type.size + a.type.scale;
                    r.sql = fn(Fn::DecAvg,
                               {a.sql, std::to_string(a.type.scale), std::to_string(r.type.scale)});
                } else {
                    r.sql = fn(Fn::DecSum, {d + a.sql, std::to_string(a.type.scale)});
                }
            } else {
                r.sql = (e.text == "SUM" ? "sum(" : "avg(") + d + a.sql + ")";
            }
            return r;
        }
        // MIN, MAX
        r.type = a.type;
        r.type.nullable = true;
        bool isMin = e.text == "MIN";
        if (k == Kind::Decimal)
            r.sql = fn(isMin ? Fn::DecMin : Fn::DecMax, {a.sql});
        else if (k == Kind::String)
            r.sql = std::string(isMin ? "min(" : "max(") + rd_.blankPadded(a.sql) + ")";
        else
            r.sql = std::string(isMin ? "min(" : "max(") + a.sql + ")";
        return r;
    }

    static void arity(const Expr& e, const Db2Function& def) {
        if (e.args.size() < static_cast<std::size_t>(def.minArgs) ||
            e.args.size() > static_cast<std::size_t>(def.maxArgs))
            throw db2Error("SQL0440N",
                           "No function named \"" + e.text + "\" takes " +
                               std::to_string(e.args.size()) + " arguments.",
                           "42884");
    }

    R function(const Expr& e, const Scope& scope) {
        const std::string& f = e.text;
        std::vector<R> a;
        for (const auto& x : e.args) a.push_back(value(*x, scope));
        const Db2Function* def = findDb2Function(f);
        if (!def) throwUnknownFunction(f);
        arity(e, *def);
        R r;
        auto nullableOf = [&]() {
            bool n = false;
            for (const auto& x : a) n = n || x.type.nullable;
            return n;
        };
        if (f == "COALESCE" || f == "VALUE") {
            DbType t = DbType::unknown();
            for (const auto& x : a)
                t = x.type.untyped ? t : (t.untyped ? x.type : commonType(t, x.type, "COALESCE"));
            if (t.untyped) throwUntypedMarker();
            bool nullable = true;
            for (auto& x : a) {
                giveType(x, t);
                if (!x.type.nullable && !x.type.untyped) nullable = false;
            }
            t.nullable = nullable;
            r.sql = "coalesce(";
            for (std::size_t i = 0; i < a.size(); ++i) {
                r.sql += i ? "," : "";
                r.sql += convert(a[i].sql, a[i].type, t);
            }
            r.sql += ")";
            r.type = t;
            return r;
        }
        if (f == "VARCHAR_FORMAT" || f == "TO_CHAR") {
            giveType(a[1], DbType::of(SqlType::Varchar, 254));
            if (kindOf(a[1].type) != Kind::String)
                throwIncompatible("a VARCHAR_FORMAT format of " + typeText(a[1].type));
            Kind k = kindOf(a[0].type);
            if (isNumericKind(k))
                r.sql = fn(Fn::VarcharFormatNum, {a[0].sql, a[1].sql});
            else if (k == Kind::Date || k == Kind::Timestamp)
                r.sql = fn(Fn::VarcharFormatTs, {a[0].sql, a[1].sql});
            else if (k == Kind::String)
                r.sql = fn(Fn::VarcharFormatTs, {fn(Fn::TimestampFromText, {a[0].sql}), a[1].sql});
            else
                throwIncompatible("VARCHAR_FORMAT of " + typeText(a[0].type));
            r.type = DbType::of(SqlType::Varchar, 254, 0, nullableOf());
            return r;
        }
        if (f == "DIGITS") {
            Kind k = kindOf(a[0].type);
            if (!isNumericKind(k) && k != Kind::String)
                throwIncompatible("DIGITS of " + typeText(a[0].type));
            if (k == Kind::Double) throwIncompatible("DIGITS of DOUBLE");
            int width = digitsWidth(a[0].type);
            std::string arg =
                k == Kind::String ? fn(Fn::Dec, {fn(Fn::Num, {a[0].sql}), "6"}) : a[0].sql;
            int scale = k == Kind::Decimal ? a[0].type.scale : k == Kind::String ? 6 : 0;
            r.sql = fn(Fn::Digits, {arg, std::to_string(width), std::to_string(scale)});
            r.type = DbType::of(SqlType::Char, width, 0, nullableOf());
            return r;
        }
        if (f == "LTRIM" || f == "RTRIM") {
            giveType(a[0], DbType::of(SqlType::Varchar, 32672));
            if (kindOf(a[0].type) != Kind::String)
                throwIncompatible(f + " of " + typeText(a[0].type));
            r.sql = (f == "LTRIM" ? "ltrim(" : "rtrim(") + rd_.stringOperand(a[0].sql, a[0].type) +
                    ",' ')";
            r.type = DbType::of(a[0].type.type == SqlType::Clob ? SqlType::Clob : SqlType::Varchar,
                                a[0].type.size, 0, nullableOf());
            return r;
        }
        if (f == "MOD") {
            giveType(a[0], a[1].type);
            giveType(a[1], a[0].type);
            if (!isIntegerType(a[0].type.type) || !isIntegerType(a[1].type.type) ||
                a[0].type.untyped || a[1].type.untyped)
                throwUnsupported("MOD of " + typeText(a[0].type) + " and " + typeText(a[1].type));
            r.sql = fn(Fn::Mod, {a[0].sql, a[1].sql});
            r.type = arithmeticType('+', a[0].type, a[1].type);
            return r;
        }
        if (f == "YEAR" || f == "MONTH" || f == "DAY") {
            Kind k = kindOf(a[0].type);
            if (k != Kind::Date && k != Kind::Timestamp && k != Kind::String)
                throwIncompatible(f + " of " + typeText(a[0].type));
            std::string arg = k == Kind::String ? fn(Fn::TimestampFromText, {a[0].sql}) : a[0].sql;
            r.sql = fn(f == "YEAR" ? Fn::Year : f == "MONTH" ? Fn::Month : Fn::Day, {arg});
            r.type = DbType::of(SqlType::Integer, 0, 0, nullableOf());
            return r;
        }
        if (f == "TIME" || f == "DATE") {
            Kind k = kindOf(a[0].type);
            SqlType t = f == "TIME" ? SqlType::Time : SqlType::Date;
            bool ok = k == Kind::Timestamp || k == Kind::String ||
                      (f == "TIME" ? k == Kind::Time : k == Kind::Date);
            if (!ok) throwIncompatible(f + " of " + typeText(a[0].type));
            r.sql = fn(datetimeCast(t, k == Kind::String), {a[0].sql});
            r.type = DbType::of(t, 0, 0, nullableOf());
            return r;
        }
        if (f == "TIMESTAMP") {
            if (a.size() == 2) {
                giveType(a[0], DbType::of(SqlType::Date));
                giveType(a[1], DbType::of(SqlType::Time));
                Kind k0 = kindOf(a[0].type), k1 = kindOf(a[1].type);
                if ((k0 != Kind::Date && k0 != Kind::String) ||
                    (k1 != Kind::Time && k1 != Kind::String))
                    throwIncompatible("TIMESTAMP of " + typeText(a[0].type) + " and " +
                                      typeText(a[1].type));
                r.sql = fn(Fn::TimestampOf, {a[0].sql, a[1].sql, k0 == Kind::String ? "1" : "0",
                                             k1 == Kind::String ? "1" : "0"});
            } else {
                Kind k = kindOf(a[0].type);
                if (k != Kind::Date && k != Kind::Timestamp && k != Kind::String)
                    throwIncompatible("TIMESTAMP of " + typeText(a[0].type));
                r.sql = fn(k == Kind::String ? Fn::TimestampFromText : Fn::Timestamp, {a[0].sql});
            }
            r.type = DbType::of(SqlType::Timestamp, 0, 0, nullableOf());
            return r;
        }
        if (f == "UPPER" || f == "UCASE" || f == "LOWER" || f == "LCASE") {
            giveType(a[0], DbType::of(SqlType::Varchar, 32672));
            if (kindOf(a[0].type) != Kind::String)
                throwIncompatible(f + " of " + typeText(a[0].type));
            bool up = f == "UPPER" || f == "UCASE";
            r.sql = fn(up ? Fn::Upper : Fn::Lower, {rd_.stringOperand(a[0].sql, a[0].type)});
            r.type = a[0].type;
            return r;
        }
        if (f == "LENGTH") {
            giveType(a[0], DbType::of(SqlType::Varchar, 32672));
            Kind k = kindOf(a[0].type);
            if (k != Kind::String && k != Kind::Blob)
                throwIncompatible("LENGTH of " + typeText(a[0].type));
            std::string arg = k == Kind::String ? rd_.stringOperand(a[0].sql, a[0].type) : a[0].sql;
            r.sql = fn(Fn::Length, {arg});
            r.type = DbType::of(SqlType::Integer, 0, 0, nullableOf());
            return r;
        }
        if (f == "TRIM") {
            giveType(a[0], DbType::of(SqlType::Varchar, 32672));
            if (kindOf(a[0].type) != Kind::String)
                throwIncompatible("TRIM of " + typeText(a[0].type));
            r.sql = fn(Fn::Trim, {rd_.stringOperand(a[0].sql, a[0].type)});
            r.type = DbType::of(a[0].type.type == SqlType::Clob ? SqlType::Clob : SqlType::Varchar,
                                a[0].type.size, 0, nullableOf());
            return r;
        }
        if (f == "SUBSTR") return substr(e, a);
        if (f == "FLOOR" || f == "CEIL" || f == "CEILING" || f == "ROUND") {
            if (a.size() == 2) giveType(a[1], DbType::of(SqlType::Integer));
            Kind k = kindOf(a[0].type);
            if (!isNumericKind(k) || (a.size() == 2 && kindOf(a[1].type) != Kind::Number))
                throwIncompatible(f + " of " + typeText(a[0].type));
            const std::string places = a.size() == 2 ? a[1].sql : "0";
            const bool up = f != "FLOOR";
            r.type = a[0].type;
            if (f != "ROUND") {
                if (k == Kind::Decimal) {
                    r.sql = fn(up ? Fn::DecCeil : Fn::DecFloor, {a[0].sql});
                    r.type.scale = 0;
                } else if (k == Kind::Double) {
                    r.sql = fn(up ? Fn::DoubleCeil : Fn::DoubleFloor, {a[0].sql});
                } else {
                    r.sql = a[0].sql;
                }
                return r;
            }
            if (k == Kind::Decimal) {
                // The precision grows by one so that 9.99 can round to 10.00.
                r.type.size = std::min(31, r.type.size + 1);
                r.sql = fn(Fn::DecRound, {a[0].sql, places, std::to_string(r.type.scale)});
            } else if (k == Kind::Double) {
                r.sql = fn(Fn::DoubleRound, {a[0].sql, places});
            } else {
                const char* bits = r.type.type == SqlType::Smallint  ? "16"
                                   : r.type.type == SqlType::Integer ? "32"
                                                                     : "64";
                r.sql = fn(Fn::IntRange, {fn(Fn::IntRound, {a[0].sql, places}), bits});
            }
            r.type.nullable = nullableOf();
            return r;
        }
        if (f == "HOUR" || f == "MINUTE" || f == "SECOND" || f == "MICROSECOND" || f == "EXTRACT") {
            const std::string field = f == "EXTRACT" ? e.parts.at(0) : f;
            Kind k = kindOf(a[0].type);
            const bool dateField = field == "YEAR" || field == "MONTH" || field == "DAY";
            bool ok = k == Kind::Timestamp || k == Kind::String ||
                      (dateField ? k == Kind::Date : k == Kind::Time);
            if (!ok) throwIncompatible(f + " of " + typeText(a[0].type));
            std::string arg = k == Kind::String ? fn(Fn::TimestampFromText, {a[0].sql}) : a[0].sql;
            Fn which = field == "YEAR"     ? Fn::Year
                       : field == "MONTH"  ? Fn::Month
                       : field == "DAY"    ? Fn::Day
                       : field == "HOUR"   ? Fn::Hour
                       : field == "MINUTE" ? Fn::Minute
                       : field == "MICROSECOND"
                           ? Fn::Microsecond
                           : (f == "EXTRACT" ? Fn::SecondFraction : Fn::Second);
            r.sql = fn(which, {arg});
            r.type = which == Fn::SecondFraction ? DbType::of(SqlType::Decimal, 8, 6, nullableOf())
                                                 : DbType::of(SqlType::Integer, 0, 0, nullableOf());
            return r;
        }
        if (f == "ABS") {
            Kind k = kindOf(a[0].type);
            if (!isNumericKind(k)) throwIncompatible("ABS of " + typeText(a[0].type));
            r.sql = k == Kind::Decimal ? fn(Fn::DecAbs, {a[0].sql}) : "abs(" + a[0].sql + ")";
            r.type = a[0].type;
            return r;
        }
        throwUnknownFunction(f);
    }

    // SUBSTR(string, start [, length]) with DB2's result type: CHAR when the string is CHAR and
    // the result's length is known from constants, else VARCHAR.
    R substr(const Expr& e, std::vector<R>& a) {
        giveType(a[0], DbType::of(SqlType::Varchar, 32672));
        for (std::size_t i = 1; i < a.size(); ++i) giveType(a[i], DbType::of(SqlType::Integer));
        Kind k = kindOf(a[0].type);
        if ((k != Kind::String && k != Kind::Blob) || kindOf(a[1].type) != Kind::Number ||
            (a.size() == 3 && kindOf(a[2].type) != Kind::Number))
            throwIncompatible("SUBSTR of " + typeText(a[0].type));
        const int attr = a[0].type.size;
        // Plain values with flags rather than optionals: GCC 12 at -O2 warns that an optional's
        // value may be uninitialised here.
        auto constant = [&](std::size_t i) { return e.args[i]->kind == ExprKind::Integer; };
        const bool start = constant(1);
        const long long startValue = start ? std::stoll(e.args[1]->text) : 1;
        const bool len = a.size() == 3 && constant(2);
        const long long lenValue = len ? std::stoll(e.args[2]->text) : 0;
        auto outOfRange = [] {
            throw db2Error("SQL0138N",
                           "A numeric argument of a built-in string function is out of range.",
                           "22011");
        };
        if (start && (startValue < 1 || startValue > attr)) outOfRange();
        if (len && (lenValue < 0 || lenValue > attr - startValue + 1)) outOfRange();
        R r;
        std::string arg = k == Kind::String ? rd_.stringOperand(a[0].sql, a[0].type) : a[0].sql;
        r.sql = fn(Fn::Substr,
                   {arg, a[1].sql, a.size() == 3 ? a[2].sql : "NULL", std::to_string(attr)});
        bool nullable = false;
        for (const auto& x : a) nullable = nullable || x.type.nullable;
        int size = len     ? static_cast<int>(lenValue)
                   : start ? attr - static_cast<int>(startValue) + 1
                           : attr;
        SqlType t = k == Kind::Blob                   ? SqlType::Blob
                    : a[0].type.type == SqlType::Clob ? SqlType::Clob
                    : a[0].type.type == SqlType::Char && (len || (a.size() == 2 && start))
                        ? SqlType::Char
                        : SqlType::Varchar;
        r.type = DbType::of(t, size, 0, nullable);
        return r;
    }

    [[noreturn]] static void throwUnknownFunction(const std::string& f) {
        throw db2Error("SQL0440N",
                       "No function named \"" + f +
                           "\" with compatible arguments is known to the embedded engine.",
                       "42884");
    }

    const Statement& st_;
    const Renderer& rd_;
    Translation out_;
    int derived_ = 0;
    std::deque<RangeVar> vars_;
    int specials_ = 0;
    int aggregates_ = 0;
    const std::set<std::string>* groupKeys_ = nullptr;  // set while checking a grouped query
    const Scope* groupScope_ = nullptr;
    int aggregateDepth_ = 0;
    int depth_ = 0;  // of expr, query and fromItem calls
};

}  // namespace

Translation translate(const Statement& statement, Target target) {
    switch (target) {
        case Target::Sqlite: {
            static const std::unique_ptr<Renderer> sqlite = sqliteRenderer();
            return Translator(statement, *sqlite).run();
        }
        case Target::PostgreSql: {
            static const std::unique_ptr<Renderer> postgres = postgresRenderer();
            return Translator(statement, *postgres).run();
        }
        case Target::Db2:
            break;
    }
    throw std::logic_error("the DB2 text is rendered from the statement text");
}

Translation translateSql(std::string_view db2Sql, Target target) {
    Statement statement = parseStatement(db2Sql);
    if (target != Target::Db2) return translate(statement, target);
    // DB2 runs the text as written; binding still gives the columns and the markers' types.
    Translation t = translate(statement, Target::Sqlite);
    t.sql = db2Text(db2Sql);
    t.currentDate = t.currentTime = t.currentTimestamp = 0;
    return t;
}

}  // namespace kavix::db::db2sql
