// The binder on fullselects: set operations, subselects, FROM items and names in scope.
#include "database/db2sql/binder.h"

#include <memory>
#include <set>
#include <utility>

#include "database/db2sql/db2_errors.h"

namespace kavix::db::db2sql::binding {

// Binds a fullselect into QParts, which keeps the select items, clause text, column types and
// names apart until assemble joins them into SQL. Control runs from query, which shields the
// enclosing select's aggregate and grouping state, through setOrSelect to subselect for a plain
// SELECT. There the FROM items fill a Scope first, because later clauses resolve their names in it
// through column, which searches from the innermost scope outward. Grouped queries are checked
// while they are rendered: grouped sets the keys and column tests against them. Text is assembled
// only after the types are settled, so that both operands of a set operation can be converted to
// common types.
QParts Binder::query(const Query& q, const Scope* parent) {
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
    // The inner query may call grouped, which clears both pointers when it ends. Without this
    // restore, the rest of an enclosing grouped expression would be rendered unchecked.
    groupKeys_ = savedKeys;
    groupScope_ = savedScope;
    aggregateDepth_ = savedDepth;
    return p;
}

// Operands are bound through query, so each nested fullselect gets its own aggregate and grouping
// state. Both see the enclosing scope but not each other's tables.
QParts Binder::setOrSelect(const Query& q, const Scope* parent) {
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
    // The loop below indexes both operands by the left one's count, so unequal counts must be
    // refused first.
    if (p.left->types.size() != p.right->types.size())
        throw db2Error("SQL0421N",
                       "The operands of a set operator do not have the same number of columns.",
                       "42826");
    for (std::size_t i = 0; i < p.left->types.size(); ++i) {
        p.types.push_back(commonType(p.left->types[i], p.right->types[i], "a UNION"));
        // A column keeps its name only when both operands give it the same one.
        const std::string& a = p.left->names[i];
        const std::string& b = p.right->names[i];
        // With left names A, B and right names A, C the result names are A and 2.
        p.names.push_back(a == b ? a : std::to_string(i + 1));
    }
    // ORDER BY of a fullselect names result columns or gives their positions.
    std::string order;
    for (const auto& o : q.orderBy) {
        // Zero means that no result column has matched yet, so a nonzero value at a second match
        // shows that the name is ambiguous.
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
            throw db2Error("SQL0208N", "An ORDER BY key of a fullselect must name a result column.",
                           "42707");
        }
        // Catches a written position such as 0, or 4 with three columns, before it is used as an
        // index into the types.
        if (pos < 1 || pos > static_cast<int>(p.types.size()))
            throw db2Error("SQL0208N", "The ORDER BY position is out of range.", "42805");
        // The key is written as a position even when the query gave a name, because assemble calls
        // the output columns c1, c2 and so on, and the DB2 names do not appear there.
        order += (order.empty() ? " ORDER BY " : ",") +
                 rd_.orderKey(std::to_string(pos), p.types[static_cast<std::size_t>(pos - 1)],
                              o.descending, true);
    }
    p.orderLimit = order + limit(q.fetchFirst);
    return p;
}

// An ORDER BY position; out of range when it has more digits than any select list.
int Binder::position(const std::string& digits) {
    // Six digits are at most 999999, so std::stoi cannot overflow on the text that passes.
    if (digits.size() > 6)
        throw db2Error("SQL0208N", "The ORDER BY position is out of range.", "42805");
    return std::stoi(digits);
}

// A negative count stands for no limit and adds no text, whereas 0 is a real limit and gives LIMIT
// 0.
std::string Binder::limit(long fetchFirst) {
    return fetchFirst >= 0 ? " LIMIT " + std::to_string(fetchFirst) : std::string();
}

// Renders bound parts recursively. When target is given it must hold a type for each item, since
// it is indexed by item position; when it is null each item keeps its own type.
std::string Binder::assemble(const QParts& q, const std::vector<DbType>* target) {
    if (!q.setOp) {
        std::string sql = q.distinct ? "SELECT DISTINCT " : "SELECT ";
        for (std::size_t i = 0; i < q.items.size(); ++i) {
            std::string item =
                target ? convert(q.items[i].sql, q.items[i].type, (*target)[i]) : q.items[i].sql;
            // Blanks at the end do not count when DISTINCT, UNION or an outer query
            // compares this column.
            if (kindOf(target ? (*target)[i] : q.items[i].type) == Kind::String)
                item = rd_.blankPaddedItem(item);
            sql += i ? ", " : "";
            // These aliases are a contract: fromItem registers the columns of a derived table as
            // c1, c2 and so on, and insert reads its source query by the same names.
            sql += item + " AS c" + std::to_string(i + 1);
        }
        return sql + q.tail + q.orderLimit;
    }
    // The outer target is handed down through nested set operations, so the innermost select items
    // are converted straight to the outermost column types.
    const std::vector<DbType>& types = target ? *target : q.types;
    auto member = [&](const QParts& m, bool leftSide) {
        std::string s = assemble(m, &types);
        // A right operand that is itself a set operation must stay together: A EXCEPT (B UNION C)
        // written flat would combine A and B first. An operand with its own ORDER BY or LIMIT is
        // wrapped so that the clause does not apply to the whole result.
        bool wrap = !m.orderLimit.empty() || (m.setOp && !leftSide);
        return wrap ? "SELECT * FROM (" + s + ")" + rd_.derivedName(++derived_) : s;
    };
    return member(*q.left, true) + q.opText + member(*q.right, false) + q.orderLimit;
}

QParts Binder::subselect(const Query& q, const Scope* parent) {
    Scope scope;
    // The link to the enclosing scope must be in place before FROM is bound, since an ON condition
    // may already refer to an outer query.
    scope.parent = parent;
    std::string from;
    for (std::size_t i = 0; i < q.from.size(); ++i) {
        from += (i ? ", " : " FROM ") + fromItem(*q.from[i], scope, parent);
    }
    QParts p;
    p.distinct = q.distinct;
    bool hasAggregate = false;
    // Settled before any item is rendered, because a later item can change how an earlier one is
    // checked: in SELECT A, MAX(B) the aggregate comes second, yet A must already be tested as a
    // grouped column.
    bool isGrouped = !q.groupBy.empty() || (q.having && containsAggregate(*q.having));
    for (const auto& si : q.items)
        isGrouped = isGrouped || (si.expr && containsAggregate(*si.expr));
    // Grouping keys first: the select list, HAVING and ORDER BY may use only these outside
    // aggregates, as DB2 requires (SQLite would pick any row's value).
    std::set<std::string> keys;
    std::string groupBy;
    for (std::size_t i = 0; i < q.groupBy.size(); ++i) {
        R g = value(*q.groupBy[i], scope);
        // Keys are compared as rendered SQL, so A and T.A match when they resolve to the same
        // column. The set holds the text without blank padding, because grouped looks up the plain
        // rendering.
        keys.insert(g.sql);
        groupBy += i ? ", " : " GROUP BY ";
        // Padding puts strings that differ only in trailing blanks into one group.
        groupBy += kindOf(g.type) == Kind::String ? rd_.blankPadded(g.sql) : g.sql;
    }
    for (std::size_t i = 0; i < q.items.size(); ++i) {
        const SelectItem& si = q.items[i];
        if (si.star) {
            // expandStar builds its items without going through column, so the grouping check
            // would not reach them.
            if (isGrouped) throwUnsupported("* in a grouped query");
            expandStar(si, scope, p);
            continue;
        }
        // Reset for each item, then read after rendering. A grouped item may be rendered twice,
        // which does no harm because only zero or nonzero matters.
        aggregates_ = 0;
        R r = isGrouped ? grouped(*si.expr, scope, keys) : expr(*si.expr, scope);
        if (r.predicate) throwUnsupported("a search condition where a value is expected");
        if (aggregates_) hasAggregate = true;
        Item item;
        item.sql = r.sql;
        item.type = r.type;
        // The alias wins, then the column's own name without qualifier, then the position. The
        // position counts columns already expanded from a star: after T.* with three columns, an
        // unnamed expression is called 4.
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
    // The keys were bound before WHERE, but their text has to follow it in the statement.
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
            // A bare name is tried as a result column first. Without a match pos stays 0 and the
            // name is resolved in the FROM scope below, so a column that is not selected can still
            // be a sort key.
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
            // DISTINCT merges rows, so a value outside the select list need not be the same for
            // all the rows merged into one.
            if (q.distinct)
                throw db2Error("SQL0214N",
                               "An ORDER BY key of a SELECT DISTINCT must be a result column.",
                               "42822");
            R r = isGrouped ? grouped(e, scope, keys) : value(e, scope);
            if (r.predicate) throwUnsupported("a search condition as an ORDER BY key");
            key = r.sql;
            type = r.type;
        }
        order +=
            (order.empty() ? " ORDER BY " : ",") + rd_.orderKey(key, type, o.descending, pos != 0);
    }
    p.orderLimit = order + limit(q.fetchFirst);
    return p;
}

void Binder::expandStar(const SelectItem& si, const Scope& scope, QParts& p) {
    bool any = false;
    // Only this query's own range variables are expanded, never those of enclosing queries, and in
    // FROM order, which fixes the column order of the result.
    for (RangeVar* rv : scope.vars) {
        if (!si.starQualifier.empty() && !matchesQualifier(*rv, si.starQualifier)) continue;
        any = true;
        for (const auto& c : rv->cols) {
            Item item;
            item.sql = rv->sqlAlias + "." + rd_.ident(c.sqlName);
            item.type = c.type;
            // The flag goes on the item's copy of the type, leaving the range variable's column as
            // declared.
            if (rv->nullable) item.type.nullable = true;
            item.name = c.name;
            p.items.push_back(std::move(item));
        }
    }
    if (!any) throwUndefinedName(si.starQualifier.empty() ? "*" : si.starQualifier.back());
}

// Works on the parsed tree, so that subselect can recognise a grouped query before it renders
// anything.
bool Binder::containsAggregate(const Expr& e) {
    if (e.kind == ExprKind::Aggregate) return true;
    for (const auto& a : e.args)
        if (containsAggregate(*a)) return true;
    return e.caseOperand && containsAggregate(*e.caseOperand);
}

[[noreturn]] void Binder::throwNotGrouped(const std::string& what) const {
    // An empty key set means that the query is grouped by its aggregates alone, with no GROUP BY,
    // and DB2 reports that case with a different code.
    if (groupKeys_ && groupKeys_->empty())
        throw db2Error("SQL0122N",
                       "A SELECT statement with no GROUP BY clause contains the column \"" + what +
                           "\" outside an aggregate function next to an aggregate function.",
                       "42803");
    throw db2Error("SQL0119N",
                   "An expression with \"" + what +
                       "\" in the select list, HAVING or ORDER BY is not in the GROUP BY clause.",
                   "42803");
}

// Renders `e` of a grouped query: an expression equal to a grouping key stands as it is;
// otherwise each of its columns outside an aggregate must be a grouping key.
R Binder::grouped(const Expr& e, const Scope& scope, const std::set<std::string>& keys) {
    // The first rendering runs without the check, just to get text to compare. With GROUP BY A +
    // B, the item A + B matches as a whole although neither column is a key by itself.
    R r = expr(e, scope);
    if (keys.count(r.sql)) return r;
    groupKeys_ = &keys;
    groupScope_ = &scope;
    // Rendering again is what performs the check: with the pointers set, column throws at the
    // first column that is not a key.
    R checked = expr(e, scope);
    groupKeys_ = nullptr;
    groupScope_ = nullptr;
    return checked;
}

RangeVar& Binder::newVar() {
    // Scopes hold pointers to these elements, so vars_ must keep them in place as it grows. The
    // size after the append gives the number, starting at t1, so aliases differ between inner and
    // outer queries while nothing is removed.
    vars_.emplace_back();
    RangeVar& rv = vars_.back();
    // Built by appending: a literal + string trips GCC 12's -Wrestrict at -O2.
    std::string alias(1, 't');
    alias += std::to_string(vars_.size());
    rv.sqlAlias = std::move(alias);
    return rv;
}

RangeVar& Binder::baseVar(const TableDef& t, const std::string& alias) {
    RangeVar& rv = newVar();
    rv.schema = t.schema;
    rv.table = t.name;
    rv.alias = alias;
    rv.isBaseTable = true;
    // The first name is what queries look up and the last is what gets rendered; for a base table
    // they are the same.
    for (const auto& c : t.columns) rv.cols.push_back({c.name, columnType(c), c.name});
    return rv;
}

// Renders one FROM item and makes its range variables visible in `scope` as it goes, so that
// an ON condition sees the tables joined so far.
std::string Binder::fromItem(const FromItem& f, Scope& scope, const Scope* outer) {
    Nesting nesting(depth_);
    switch (f.kind) {
        case FromItem::Kind::Table: {
            // Tested before the catalog lookup, so this table needs no definition there; its
            // single column is described by hand.
            if (f.schema == "SYSIBM" && f.table == "SYSDUMMY1") {
                RangeVar& rv = newVar();
                rv.schema = f.schema;
                rv.table = f.table;
                rv.alias = f.alias;
                rv.isBaseTable = true;
                rv.cols.push_back({"IBMREQD", DbType::of(SqlType::Char, 1, 0, false), "IBMREQD"});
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
            for (std::size_t i = 0; i < q.types.size(); ++i) {
                // Must match the alias that assemble gives the same column. The DB2 name is kept
                // beside it for lookups, so a reference to the name is rendered as c1, c2 and so
                // on.
                std::string column(1, 'c');  // appended, as in newVar
                column += std::to_string(i + 1);
                rv.cols.push_back({q.names[i], q.types[i], std::move(column)});
            }
            scope.vars.push_back(&rv);
            return sql + " AS " + rv.sqlAlias;
        }
        case FromItem::Kind::Join: {
            std::string left = fromItem(*f.left, scope, outer);
            // Marks where the right side's variables begin. In T1 LEFT JOIN T2 as the first FROM
            // item it is 1, so the loop below makes only T2 nullable; a join on the right
            // contributes all its tables.
            std::size_t firstRight = scope.vars.size();
            std::string right = fromItem(*f.right, scope, outer);
            // Bound before the right side is marked nullable, so within ON its columns keep the
            // nullability they had before this join.
            std::string on = condition(*f.on, scope);
            if (f.leftOuter)
                for (std::size_t i = firstRight; i < scope.vars.size(); ++i)
                    scope.vars[i]->nullable = true;
            return left + (f.leftOuter ? " LEFT JOIN " : " JOIN ") + right + " ON " + on;
        }
    }
    return {};
}

// An alias hides the table name: after FROM S.T AS X, neither T nor S.T matches, only X. A derived
// table without an alias matches no qualifier.
bool Binder::matchesQualifier(const RangeVar& rv, const std::vector<std::string>& q) {
    if (q.size() == 1) {
        if (!rv.alias.empty()) return rv.alias == q[0];
        return rv.isBaseTable && rv.table == q[0];
    }
    if (q.size() == 2)
        return rv.alias.empty() && rv.isBaseTable && rv.schema == q[0] && rv.table == q[1];
    return false;
}

R Binder::column(const Expr& e, const Scope& scope) {
    const std::string& name = e.parts.back();
    std::vector<std::string> qualifier(e.parts.begin(), e.parts.end() - 1);
    // The nearest scope with a match wins, so an inner column hides an outer one of the same name,
    // and ambiguity is judged within one scope only.
    for (const Scope* s = &scope; s; s = s->parent) {
        const RangeVar* found = nullptr;
        const Col* col = nullptr;
        for (const RangeVar* rv : s->vars) {
            if (!qualifier.empty() && !matchesQualifier(*rv, qualifier)) continue;
            for (const auto& c : rv->cols) {
                if (c.name != name) continue;
                // Also fires when one derived table has two columns of that name, since the first
                // of them has already set found.
                if (found) throwAmbiguousColumn(name);
                found = rv;
                col = &c;
            }
        }
        if (found) {
            R r;
            r.sql = found->sqlAlias + "." + rd_.ident(col->sqlName);
            // Applies only outside aggregates and only to columns of the grouped query itself; a
            // column of an enclosing query is exempt because it does not vary within the groups.
            // The text compared must be built just as it was for the key.
            if (groupKeys_ && aggregateDepth_ == 0 && s == groupScope_ && !groupKeys_->count(r.sql))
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

}  // namespace kavix::db::db2sql::binding
