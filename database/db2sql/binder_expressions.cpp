// The binder on expressions and predicates: operators, comparisons, IN, CASE, subqueries.
#include "database/db2sql/binder.h"

#include <optional>

#include "database/db2sql/db2_errors.h"
#include "database/db2sql/sql_text.h"

namespace kavix::db::db2sql::binding {

// Turns expression trees into engine SQL text together with a DB2 type for each value. expr()
// switches on the node kind, and the handlers bind their operands through value() or condition(),
// which keep values and search conditions apart by the predicate flag. The operand types then
// decide which engine function or conversion is written. A bare parameter marker borrows the type
// of its neighbour through giveType(), which also records it in out_.params, so handlers call it
// before they test kinds. Subqueries go through query(), with the current scope as parent, and
// then assemble().
std::string Binder::condition(const Expr& e, const Scope& scope) {
    R r = expr(e, scope);
    if (!r.predicate) throwUnsupported("a value where a search condition is expected");
    return r.sql;
}

// The counterpart of condition(): it stops (A = 1) + 2, where the left operand is a search
// condition, before its text reaches an arithmetic handler.
R Binder::value(const Expr& e, const Scope& scope) {
    R r = expr(e, scope);
    if (r.predicate) throwUnsupported("a search condition where a value is expected");
    return r;
}

// A handler that yields true or false has to return through here: without the flag, condition()
// would refuse its text and value() would accept it as an ordinary value.
R Binder::pred(std::string sql) {
    R r;
    r.sql = std::move(sql);
    r.predicate = true;
    return r;
}

// Does nothing unless r is a bare marker and t is known, so callers can try it in both directions
// without testing first. The recorded type is nullable even when t is not, because the caller may
// bind NULL: in ? = COL with COL NOT NULL, the marker still becomes nullable. A later call for the
// same marker overwrites the earlier type.
void Binder::giveType(R& r, const DbType& t) {
    if (r.param < 0 || t.untyped) return;
    DbType pt = t;
    pt.nullable = true;
    out_.params[static_cast<std::size_t>(r.param)].type = pt;
    r.type = pt;
}

// A slot of 0 means no marker yet. Special registers are numbered after the statement's own
// markers: with two of those, the first register used gets 3 and the next 4. The slot keeps its
// number, so a second CURRENT DATE reuses the same marker. out_.params must have its full size
// before the first call, or the numbers would collide.
int Binder::specialParam(int& slot) {
    if (!slot) slot = static_cast<int>(out_.params.size()) + (++specials_);
    return slot;
}

R Binder::expr(const Expr& e, const Scope& scope) {
    // Must stay a named local: it holds the depth until expr() returns or throws, while a
    // temporary would give it back at once.
    Nesting nesting(depth_);
    switch (e.kind) {
        case ExprKind::Column:
            return column(e, scope);
        case ExprKind::Integer:
        case ExprKind::DecimalLit:
        case ExprKind::FloatLit: {
            R r;
            r.type =
                literalType(e.text, e.kind == ExprKind::DecimalLit, e.kind == ExprKind::FloatLit);
            r.literal = true;
            // The type found by literalType() picks the rendering, not the token kind, so an
            // integer token that it classes as DECIMAL is also written as a decimal.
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
            // The length is that of the text itself and a literal is never NULL: 'abc' is
            // VARCHAR(3) NOT NULL.
            r.type = DbType::of(SqlType::Varchar, static_cast<int>(e.text.size()), 0, false);
            r.literal = true;
            return r;
        }
        case ExprKind::HexLit: {
            R r;
            r.sql = rd_.binaryLiteral(e.text);
            // Two hex digits make one byte, so 0A1B has the length 4 / 2 = 2.
            r.type = DbType::of(SqlType::Blob, static_cast<int>(e.text.size() / 2), 0, false);
            r.literal = true;
            return r;
        }
        case ExprKind::Null: {
            R r;
            r.sql = "NULL";
            r.type = DbType::unknown();
            // NULL and a marker can both be untyped; this flag is how compare(), inList() and
            // cast() tell them apart.
            r.nullLit = true;
            return r;
        }
        case ExprKind::Param: {
            R r;
            // Markers are numbered from 1 in the engine text but indexed from 0 in out_.params.
            // Keeping the index in r.param is what lets a parent's giveType() reach the entry.
            r.sql = rd_.marker(e.index + 1);
            r.param = e.index;
            r.type = out_.params[static_cast<std::size_t>(e.index)].type;
            return r;
        }
        case ExprKind::Special: {
            R r;
            // Special registers are typed at once and leave r.param at -1, so giveType() can never
            // retype them. A text other than the two named here is taken as the timestamp.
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
            // The brackets matter: a double negation comes out as (-(-5)), where plain --5 would
            // begin an SQL comment.
            r.sql = k == Kind::Decimal ? fn(Fn::DecNeg, {a.sql}) : "(-" + a.sql + ")";
            return r;
        }
        case ExprKind::Not:
            return pred("(NOT " + condition(*e.args[0], scope) + ")");
        case ExprKind::Binary:
            return binary(e, scope);
        case ExprKind::IsNull: {
            // The test needs no type, so a bare marker is accepted here without one.
            R a = value(*e.args[0], scope);
            return pred("(" + a.sql + (e.negated ? " IS NOT NULL)" : " IS NULL)"));
        }
        case ExprKind::InList:
            return inList(e, scope);
        case ExprKind::InQuery:
            return inQuery(e, scope);
        case ExprKind::Exists: {
            // EXISTS asks only whether there is a row, so no target types are passed for the
            // columns.
            QParts q = query(*e.query, &scope);
            return pred("(EXISTS (" + assemble(q, nullptr) + "))");
        }
        case ExprKind::Between: {
            R a = value(*e.args[0], scope);
            R lo = value(*e.args[1], scope);
            R hi = value(*e.args[2], scope);
            // compare() takes its operands by value, so a conversion wrapped round a for the lower
            // bound is not carried into the comparison with the upper one. The text of a appears
            // twice in the result.
            std::string s = "(" + compare(">=", a, lo) + " AND " + compare("<=", a, hi) + ")";
            return pred(e.negated ? "(NOT " + s + ")" : s);
        }
        case ExprKind::Like: {
            R a = value(*e.args[0], scope);
            R b = value(*e.args[1], scope);
            // LIKE works on strings only, so a marker on either side becomes the longest VARCHAR.
            // A NULL constant is not a marker, stays untyped and is refused by the check below.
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

[[noreturn]] void Binder::throwUntypedMarker() {
    throw db2Error("SQL0418N",
                   "A parameter marker or NULL is used where its type cannot be determined.",
                   "42610");
}

// Brings a decimal constant to one leading form: .5 becomes 0.5 and 007.50 becomes 7.50. Zeros
// that run straight up to the point are kept, so 0.5 does not change, and neither does a text of
// zeros alone. The text must not be empty, as front() reads its first character.
std::string Binder::normaliseDecimal(const std::string& text) {
    std::string s = text;
    if (s.front() == '.') s = "0" + s;
    std::size_t nz = s.find_first_not_of('0');
    if (nz != std::string::npos && s[nz] != '.' && nz > 0) s.erase(0, nz);
    if (s.front() == '.') s = "0" + s;
    return s;
}

R Binder::binary(const Expr& e, const Scope& scope) {
    const std::string& op = e.text;
    if (op == "AND" || op == "OR")
        return pred("(" + condition(*e.args[0], scope) + " " + op + " " +
                    condition(*e.args[1], scope) + ")");
    if (op == "=" || op == "<>" || op == "<" || op == "<=" || op == ">" || op == ">=") {
        R a = value(*e.args[0], scope);
        R b = value(*e.args[1], scope);
        return pred(compare(op, a, b));
    }
    // Has to come before the operands are bound below: expr() refuses a Duration node, and only
    // dateArithmetic() knows how to take one apart.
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
            // The operand's type is replaced by that of its text: 11 characters hold -2147483648
            // and 20 hold -9223372036854775808.
            if (k == Kind::Number) {
                x.type = DbType::of(SqlType::Varchar, x.type.type == SqlType::Bigint ? 20 : 11, 0,
                                    x.type.nullable);
                return fn(Fn::ToText, {x.sql});
            }
            throwUnsupported("concatenation of a " + typeText(x.type) + " value");
        };
        // text() must run on both operands before concatType(), since it changes the type of a
        // number to VARCHAR.
        std::string sa = text(a), sb = text(b);
        R r;
        // After giveType() only a NULL constant can still be untyped; it counts as a string of
        // length 0.
        r.type = concatType(a.type.untyped ? DbType::of(SqlType::Varchar, 0) : a.type,
                            b.type.untyped ? DbType::of(SqlType::Varchar, 0) : b.type);
        r.sql = "(" + sa + " || " + sb + ")";
        return r;
    }
    // + - * /
    giveType(a, b.type);
    // With both directions tried, COL + ? and ? + COL each type their marker. In ? + ? neither
    // side has a type to lend, and the next check refuses it, as it does NULL + 1.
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
        Fn f = c == '+' ? Fn::DecAdd : c == '-' ? Fn::DecSub : c == '*' ? Fn::DecMul : Fn::DecDiv;
        // The scale of the result type goes along as the third argument, so the engine function
        // produces the scale that r.type announces.
        r.sql = fn(f, {a.sql, b.sql, std::to_string(t.scale)});
    } else if (k == Kind::Double) {
        // Both operands are made DOUBLE before the plain operator is applied, since one of them
        // may be of another numeric type. Division goes through a function of its own, for
        // integers below as well.
        r.sql = c == '/' ? fn(Fn::FloatDiv, {a.sql, b.sql})
                         : "(" + fn(Fn::ToDouble, {a.sql}) + " " + c + " " +
                               fn(Fn::ToDouble, {b.sql}) + ")";
    } else {
        r.sql =
            c == '/' ? fn(Fn::IntDiv, {a.sql, b.sql}) : "(" + a.sql + " " + c + " " + b.sql + ")";
    }
    return r;
}

R Binder::dateArithmetic(const Expr& e, const Scope& scope) {
    R a = value(*e.args[0], scope);
    const Expr& d = *e.args[1];
    // In a Duration node the first argument is the amount and the text is the unit.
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
    // A DATE takes only the date units and a TIME only the time units; a TIMESTAMP takes both.
    // DATE + 2 HOURS therefore ends in the refusal.
    if (k == Kind::Date && dateUnit)
        f = Fn::DateAdd;
    else if (k == Kind::Time && timeUnit)
        f = Fn::TimeAdd;
    else if (k == Kind::Timestamp)
        f = Fn::TimestampAdd;
    else
        throwIncompatible(typeText(a.type) + " " + e.text + " " + unit);
    // Subtraction is addition of the negated amount: D - 3 DAYS passes (-(3)). The inner brackets
    // keep the sign apart from whatever the amount's text begins with.
    std::string amount = e.text == "-" ? "(-(" + n.sql + "))" : n.sql;
    R r;
    r.type = a.type;
    r.type.nullable = a.type.nullable || n.type.nullable;
    r.sql = fn(f, {a.sql, amount, quoteText(unit)});
    return r;
}

// A comparison under DB2's rules: numbers by value, strings blank-padded, datetimes
// chronologically, a string against a datetime or a number converted first.
std::string Binder::compare(const std::string& op, R a, R b) {
    // a and b are copies, but the type given to a marker still reaches out_.params through its
    // index.
    giveType(a, b.type);
    giveType(b, a.type);
    Kind ka = kindOf(a.type), kb = kindOf(b.type);
    // A comparison with the NULL constant needs no type, because its result is unknown whatever
    // the other side is. Without a NULL, an untyped side is a marker that nothing could type, as
    // in ? = ?.
    if (ka == Kind::Untyped || kb == Kind::Untyped) {
        if (a.nullLit || b.nullLit) return "(" + a.sql + " " + op + " " + b.sql + ")";
        throwUntypedMarker();
    }
    if (ka == Kind::Blob || kb == Kind::Blob) throwIncompatible("a comparison of BLOB values");
    auto isDt = [](Kind k) { return k == Kind::Date || k == Kind::Time || k == Kind::Timestamp; };
    // The string is read as a number and then takes the kind that leads to the right comparison
    // below: DECIMAL against a DECIMAL, otherwise DOUBLE. Only the local kind changes; a.type
    // still says string.
    if (ka == Kind::String && isNumericKind(kb)) {
        a.sql = fn(Fn::Num, {a.sql});
        ka = Kind::Double;
        if (kb == Kind::Decimal) ka = Kind::Decimal;
    } else if (kb == Kind::String && isNumericKind(ka)) {
        b.sql = fn(Fn::Num, {b.sql});
        kb = ka == Kind::Decimal ? Kind::Decimal : Kind::Double;
    }
    if (isNumericKind(ka) && isNumericKind(kb)) {
        // An integer against a DECIMAL is compared as decimals, but a DOUBLE on either side sends
        // the pair to the plain operator.
        if ((ka == Kind::Decimal || kb == Kind::Decimal) && ka != Kind::Double &&
            kb != Kind::Double)
            return rd_.compareDecimals(op, a.sql, b.sql);
        return "(" + a.sql + " " + op + " " + b.sql + ")";
    }
    if (ka == Kind::String && kb == Kind::String)
        return rd_.compareStrings(op, a.sql, a.type, b.sql, b.type);
    if (isDt(ka) && kb == Kind::String)
        return "(" + a.sql + " " + op + " " + fn(datetimeCast(a.type.type, true), {b.sql}) + ")";
    if (isDt(kb) && ka == Kind::String)
        return "(" + fn(datetimeCast(b.type.type, true), {a.sql}) + " " + op + " " + b.sql + ")";
    // Numbers, strings and BLOBs have been dealt with by now, so equal kinds here are two dates,
    // two times or two timestamps.
    if (ka == kb) return "(" + a.sql + " " + op + " " + b.sql + ")";
    // The DATE is lifted to a TIMESTAMP so that both sides have one form. A TIME against either of
    // them has no common form and falls through to the refusal.
    if ((ka == Kind::Date && kb == Kind::Timestamp) || (ka == Kind::Timestamp && kb == Kind::Date))
        return "(" + fn(Fn::Timestamp, {a.sql}) + " " + op + " " + fn(Fn::Timestamp, {b.sql}) + ")";
    throwIncompatible(typeText(a.type) + " " + op + " " + typeText(b.type));
}

R Binder::inList(const Expr& e, const Scope& scope) {
    R a = value(*e.args[0], scope);
    std::vector<R> list;
    for (std::size_t i = 1; i < e.args.size(); ++i) list.push_back(value(*e.args[i], scope));
    // The two passes must run in this order. In ? IN (?, 5) the first gives the left marker the
    // type of 5, and the second hands it on to the marker in the list.
    for (auto& x : list) giveType(a, x.type);
    for (auto& x : list) giveType(x, a.type);
    // The engine's own IN is used when the elements are of the left side's kind, NULL constants
    // aside, and that kind is not DECIMAL. For N IN (1, 2.5) with an INTEGER N, the decimal 2.5
    // leads to the chain of comparisons instead.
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
        // Each element gets its own compare(), joined by OR, so each pair is converted by its own
        // types. A NULL element gives an unknown term, just as it would inside IN.
        s = "(";
        for (std::size_t i = 0; i < list.size(); ++i) {
            s += i ? " OR " : "";
            s += compare("=", a, list[i]);
        }
        s += ")";
    }
    return pred(e.negated ? "(NOT " + s + ")" : s);
}

R Binder::inQuery(const Expr& e, const Scope& scope) {
    std::vector<R> left;
    // The row is taken apart here because value() would refuse it as a whole.
    if (e.args[0]->kind == ExprKind::Row) {
        for (const auto& x : e.args[0]->args) left.push_back(value(*x, scope));
    } else {
        left.push_back(value(*e.args[0], scope));
    }
    QParts q = query(*e.query, &scope);
    // Must precede the loop, which reads q.types with the indexes of the left side.
    if (q.types.size() != left.size())
        throw db2Error("SQL0412N",
                       "The number of columns of the subquery does not match the left side of IN.",
                       "428C4");
    std::vector<DbType> target;
    std::string lhs;
    for (std::size_t i = 0; i < left.size(); ++i) {
        giveType(left[i], q.types[i]);
        if (left[i].type.untyped) throwUntypedMarker();
        // Both sides are brought to one common type: the left here by convert(), the subquery's
        // column through the target list given to assemble(). Converting only one of them could
        // leave equal values in different forms.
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

R Binder::caseExpr(const Expr& e, const Scope& scope) {
    std::optional<R> operand;
    if (e.caseOperand) operand = value(*e.caseOperand, scope);
    // The arguments are WHEN and THEN in turn, with ELSE last if there is one: five with an ELSE
    // make (5 - 1) / 2 = 2 pairs, at 0 to 3, and the ELSE at 4.
    std::size_t pairs = (e.args.size() - (e.hasElse ? 1 : 0)) / 2;
    std::vector<std::string> conds;
    std::vector<R> results;
    for (std::size_t i = 0; i < pairs; ++i) {
        if (operand) {
            R w = value(*e.args[2 * i], scope);
            // The operand is bound once, and its text is repeated in the condition of each WHEN.
            conds.push_back(compare("=", *operand, w));
        } else {
            conds.push_back(condition(*e.args[2 * i], scope));
        }
        results.push_back(value(*e.args[2 * i + 1], scope));
    }
    if (e.hasElse) results.push_back(value(*e.args.back(), scope));
    DbType t = DbType::unknown();
    bool first = true;
    // Untyped results do not take part: in THEN 1 THEN ? ELSE 2.5 the common type comes from 1 and
    // 2.5, and the marker receives it in the next loop.
    for (const auto& r : results) {
        if (r.type.untyped) continue;
        t = first ? r.type : commonType(t, r.type, "a CASE expression");
        first = false;
    }
    if (t.untyped)
        throw db2Error("SQL0580N", "All results of a CASE expression are NULL.", "42625");
    // Without an ELSE, a row that matches no WHEN yields NULL, so the result is nullable whatever
    // the branches are.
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

R Binder::scalarSubquery(const Expr& e, const Scope& scope) {
    QParts q = query(*e.query, &scope);
    if (q.types.size() != 1)
        throw db2Error(
            "SQL0412N",
            "Multiple columns are returned from a subquery that is allowed only one column.",
            "42823");
    std::string inner = assemble(q, nullptr);
    R r;
    r.type = q.types[0];
    // A subquery that finds no row gives NULL, even if its column is NOT NULL.
    r.type.nullable = true;
    // The flag says that exactly one row is certain. A set operation is excluded, because two
    // aggregate members of a UNION ALL give two rows.
    r.sql = rd_.scalarSubquery(inner, !q.setOp && q.singleRowAggregate);
    return r;
}

}  // namespace kavix::db::db2sql::binding
