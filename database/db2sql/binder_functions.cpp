// The binder on DB2's functions, aggregates and casts.
#include "database/db2sql/binder.h"

#include <algorithm>

#include "database/db2sql/db2_errors.h"

namespace kavix::db::db2sql::binding {

// CAST under DB2's rules. Dates and times become strings in the ISO forms; DOUBLE to a
// string (DB2's exponent form) is refused rather than guessed.
R Binder::cast(const Expr& e, const Scope& scope) {
    R a = value(*e.args[0], scope);
    const std::string& t = e.text;
    // A name not listed here is taken as TIMESTAMP, so a new target type needs its own entry in
    // this chain.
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
    // The node carries the length or precision in e.index and the scale as text in parts[0], which
    // has to hold a number for std::stoi. Whether the result can be NULL follows the operand.
    DbType to = DbType::of(target, e.index, std::stoi(e.parts[0]), a.type.nullable);
    R r;
    r.type = to;
    // A marker is simply declared to be of the target type, with no conversion written round it.
    // The result has no param index, so a parent's giveType() cannot change the type again: in
    // CAST(? AS INTEGER) + 2.5 the marker stays INTEGER.
    if (a.param >= 0) {
        giveType(a, to);
        r.sql = a.sql;
        return r;
    }
    // The result has the target type and no nullLit flag, so CAST(NULL AS INTEGER) + 1 is bound as
    // an integer sum where a bare NULL would be refused as untyped.
    if (a.nullLit) {
        r.sql = "NULL";
        return r;
    }
    Kind from = kindOf(a.type), k = kindOf(to);
    // Declared to return an R only so that the branches below can write return refuse(); it leaves
    // by throwing.
    auto refuse = [&]() -> R {
        throwUnsupported("CAST of " + typeText(a.type) + " to " + typeText(to));
    };
    switch (k) {
        case Kind::Number: {
            // Each source is first made an integer; an integer source is already one and is
            // narrowed only by the range check that follows.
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
            // The bit width of the target goes to the range check, and integer sources pass
            // through it too: an INTEGER 70000 cast to SMALLINT lies beyond the 16-bit limit of
            // 32767.
            const char* range = target == SqlType::Smallint  ? "16"
                                : target == SqlType::Integer ? "32"
                                                             : "64";
            r.sql = fn(Fn::IntRange, {r.sql, range});
            return r;
        }
        case Kind::Decimal:
            if (!isNumericKind(from) && from != Kind::String) return refuse();
            // One function serves numbers and strings alike. It gets the target's precision and
            // scale, so DECIMAL(5,2) passes 5 and 2.
            r.sql = fn(Fn::DecAssign, {a.sql, std::to_string(to.size), std::to_string(to.scale)});
            return r;
        case Kind::Double:
            // A string has to be read as a number by Num before it can become a DOUBLE.
            if (isNumericKind(from))
                r.sql = fn(Fn::ToDouble, {a.sql});
            else if (from == Kind::String)
                r.sql = fn(Fn::ToDouble, {fn(Fn::Num, {a.sql})});
            else
                return refuse();
            return r;
        case Kind::String: {
            std::string s;
            // The source becomes text first and is fitted to the target's length afterwards. A
            // DECIMAL is written with its own scale, a.type.scale, as the target string has none
            // to offer. DOUBLE and BLOB sources end in the refusal.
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
            // The last argument tells CHAR from VARCHAR, since the two share one function but
            // differ in how a short value is treated.
            r.sql =
                fn(Fn::CastStr, {s, std::to_string(to.size), target == SqlType::Char ? "1" : "0"});
            return r;
        }
        case Kind::Date:
        case Kind::Time:
        case Kind::Timestamp:
            // A TIMESTAMP can become a DATE or a TIME, and a DATE can become a TIMESTAMP. DATE to
            // TIME, and TIME to either of the others, is refused, as are numbers.
            if (from == k)
                r.sql = a.sql;
            else if (from == Kind::String || (from == Kind::Timestamp && k != Kind::Timestamp) ||
                     (from == Kind::Date && k == Kind::Timestamp))
                r.sql = fn(datetimeCast(target, from == Kind::String), {a.sql});
            else
                return refuse();
            return r;
        default:
            return refuse();
    }
}

R Binder::aggregate(const Expr& e, const Scope& scope) {
    ++aggregates_;
    R r;
    if (e.star) {
        r.sql = "count(*)";
        // COUNT is an INTEGER, while COUNT_BIG is a DECIMAL(31,0), so its count is wrapped in Dec
        // with scale 0. Neither is nullable: a count over no rows is 0.
        r.type = DbType::of(e.text == "COUNT_BIG" ? SqlType::Decimal : SqlType::Integer,
                            e.text == "COUNT_BIG" ? 31 : 0, 0, false);
        if (e.text == "COUNT_BIG") r.sql = fn(Fn::Dec, {"count(*)", "0"});
        return r;
    }
    // Raised only while the argument is bound; it must come down again before the return, or
    // whatever is bound next would still count as inside an aggregate.
    ++aggregateDepth_;
    R a = value(*e.args[0], scope);
    --aggregateDepth_;
    // An aggregate has no second operand that could lend a marker its type, so SUM(?) and even
    // COUNT(?) are refused.
    if (a.param >= 0) throwUntypedMarker();
    std::string d = e.distinct ? "DISTINCT " : "";
    Kind k = kindOf(a.type);
    // With DISTINCT, strings have to be told apart by the blank-padded rule, under which 'a' and
    // 'a ' are one value.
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
        // SUM and AVG give NULL over no rows or over NULLs alone, even for a NOT NULL column.
        r.type.nullable = true;
        if (k == Kind::Number) {
            // A SMALLINT argument gives an INTEGER result; INTEGER and BIGINT keep their type. The
            // DISTINCT is put in front of the argument text, so it lands inside the brackets of
            // the aggregate call.
            if (a.type.type == SqlType::Smallint) r.type.type = SqlType::Integer;
            r.sql = e.text == "SUM" ? "sum(" + d + a.sql + ")" : fn(Fn::IntAvg, {d + a.sql});
        } else if (k == Kind::Decimal) {
            r.type.size = 31;
            if (e.text == "AVG") {
                // DECIMAL(p,s) averages to DECIMAL(31, 31-p+s).
                if (e.distinct) throwUnsupported("AVG(DISTINCT) of a DECIMAL");
                // For DECIMAL(7,2) the scale is 31 - 7 + 2 = 26, which leaves 31 - 26 = 5 digits
                // before the point, as many as the column has.
                r.type.scale = 31 - a.type.size + a.type.scale;
                r.sql = fn(Fn::DecAvg,
                           {a.sql, std::to_string(a.type.scale), std::to_string(r.type.scale)});
            } else {
                // A sum keeps the argument's scale and only widens the precision: DECIMAL(7,2)
                // sums to DECIMAL(31,2).
                r.sql = fn(Fn::DecSum, {d + a.sql, std::to_string(a.type.scale)});
            }
        } else {
            r.sql = (e.text == "SUM" ? "sum(" : "avg(") + d + a.sql + ")";
        }
        return r;
    }
    // MIN, MAX
    r.type = a.type;
    // As with SUM, no rows give NULL. A DISTINCT is not written out for MIN and MAX, because
    // dropping duplicates cannot change the smallest or largest value.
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

// Guards the unchecked a[0] and a[1] in function(), which calls this before its branches. The
// limits in the function table must therefore agree with what the branch for that name reads.
void Binder::arity(const Expr& e, const Db2Function& def) {
    if (e.args.size() < static_cast<std::size_t>(def.minArgs) ||
        e.args.size() > static_cast<std::size_t>(def.maxArgs))
        throw db2Error("SQL0440N",
                       "No function named \"" + e.text + "\" takes " +
                           std::to_string(e.args.size()) + " arguments.",
                       "42884");
}

R Binder::function(const Expr& e, const Scope& scope) {
    const std::string& f = e.text;
    std::vector<R> a;
    // The arguments are bound before the name is looked up, so an error inside an argument is
    // reported ahead of an unknown function name.
    for (const auto& x : e.args) a.push_back(value(*x, scope));
    const Db2Function* def = findDb2Function(f);
    if (!def) throwUnknownFunction(f);
    arity(e, *def);
    R r;
    // Reads the arguments at the time of the call, not when it is defined, so it has to be called
    // after giveType(), which makes the markers nullable.
    auto nullableOf = [&]() {
        bool n = false;
        for (const auto& x : a) n = n || x.type.nullable;
        return n;
    };
    if (f == "COALESCE" || f == "VALUE") {
        // Untyped arguments are passed over: the first typed one starts the common type and later
        // ones widen it. COALESCE(?, NULL) leaves nothing to start from and is refused.
        DbType t = DbType::unknown();
        for (const auto& x : a)
            t = x.type.untyped ? t : (t.untyped ? x.type : commonType(t, x.type, "COALESCE"));
        if (t.untyped) throwUntypedMarker();
        // One typed argument that is NOT NULL is enough to rule out NULL: COALESCE(NAME, 'none')
        // is not nullable even if NAME is. Markers get their type first, and with it nullable, so
        // they do not clear the flag.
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
        // The value's kind chooses between number and timestamp formatting; a string is read as a
        // timestamp first. A TIME is refused, and so is a marker, which gets no type here because
        // several kinds would fit.
        Kind k = kindOf(a[0].type);
        if (isNumericKind(k))
            r.sql = fn(Fn::VarcharFormatNum, {a[0].sql, a[1].sql});
        else if (k == Kind::Date || k == Kind::Timestamp)
            r.sql = fn(Fn::VarcharFormatTs, {a[0].sql, a[1].sql});
        else if (k == Kind::String)
            r.sql = fn(Fn::VarcharFormatTs, {fn(Fn::TimestampFromText, {a[0].sql}), a[1].sql});
        else
            throwIncompatible("VARCHAR_FORMAT of " + typeText(a[0].type));
        // The length depends on the format's contents, which may be known only at run time, so the
        // result always has the length 254.
        r.type = DbType::of(SqlType::Varchar, 254, 0, nullableOf());
        return r;
    }
    if (f == "DIGITS") {
        Kind k = kindOf(a[0].type);
        if (!isNumericKind(k) && k != Kind::String)
            throwIncompatible("DIGITS of " + typeText(a[0].type));
        // DOUBLE passes the numeric test above, so it needs a refusal of its own.
        if (k == Kind::Double) throwIncompatible("DIGITS of DOUBLE");
        int width = digitsWidth(a[0].type);
        // A string is read as a number and made a decimal with 6 places. The scale passed to
        // Digits two lines down has to be the same 6, as it tells the function how the argument is
        // scaled.
        std::string arg =
            k == Kind::String ? fn(Fn::Dec, {fn(Fn::Num, {a[0].sql}), "6"}) : a[0].sql;
        int scale = k == Kind::Decimal ? a[0].type.scale : k == Kind::String ? 6 : 0;
        r.sql = fn(Fn::Digits, {arg, std::to_string(width), std::to_string(scale)});
        r.type = DbType::of(SqlType::Char, width, 0, nullableOf());
        return r;
    }
    if (f == "LTRIM" || f == "RTRIM") {
        giveType(a[0], DbType::of(SqlType::Varchar, 32672));
        if (kindOf(a[0].type) != Kind::String) throwIncompatible(f + " of " + typeText(a[0].type));
        // The second argument limits trimming to blanks; tabs and other white space stay.
        r.sql =
            (f == "LTRIM" ? "ltrim(" : "rtrim(") + rd_.stringOperand(a[0].sql, a[0].type) + ",' ')";
        // The trimmed length varies from row to row, so a CHAR(5) gives a VARCHAR(5); only a CLOB
        // keeps its type.
        r.type = DbType::of(a[0].type.type == SqlType::Clob ? SqlType::Clob : SqlType::Varchar,
                            a[0].type.size, 0, nullableOf());
        return r;
    }
    if (f == "MOD") {
        // Either argument can type a marker in the other, but MOD(?, ?) stays untyped and is
        // refused below, as are DECIMAL and DOUBLE arguments.
        giveType(a[0], a[1].type);
        giveType(a[1], a[0].type);
        if (!isIntegerType(a[0].type.type) || !isIntegerType(a[1].type.type) || a[0].type.untyped ||
            a[1].type.untyped)
            throwUnsupported("MOD of " + typeText(a[0].type) + " and " + typeText(a[1].type));
        r.sql = fn(Fn::Mod, {a[0].sql, a[1].sql});
        // MOD has the result type that adding the two arguments would have.
        r.type = arithmeticType('+', a[0].type, a[1].type);
        return r;
    }
    if (f == "YEAR" || f == "MONTH" || f == "DAY") {
        Kind k = kindOf(a[0].type);
        if (k != Kind::Date && k != Kind::Timestamp && k != Kind::String)
            throwIncompatible(f + " of " + typeText(a[0].type));
        // A string is read as a timestamp first, so that the field functions get a datetime in
        // each case.
        std::string arg = k == Kind::String ? fn(Fn::TimestampFromText, {a[0].sql}) : a[0].sql;
        r.sql = fn(f == "YEAR" ? Fn::Year : f == "MONTH" ? Fn::Month : Fn::Day, {arg});
        r.type = DbType::of(SqlType::Integer, 0, 0, nullableOf());
        return r;
    }
    if (f == "TIME" || f == "DATE") {
        Kind k = kindOf(a[0].type);
        SqlType t = f == "TIME" ? SqlType::Time : SqlType::Date;
        // Timestamps and strings suit both functions; beyond these each accepts only its own kind,
        // so DATE of a TIME is refused.
        bool ok = k == Kind::Timestamp || k == Kind::String ||
                  (f == "TIME" ? k == Kind::Time : k == Kind::Date);
        if (!ok) throwIncompatible(f + " of " + typeText(a[0].type));
        r.sql = fn(datetimeCast(t, k == Kind::String), {a[0].sql});
        r.type = DbType::of(t, 0, 0, nullableOf());
        return r;
    }
    if (f == "TIMESTAMP") {
        if (a.size() == 2) {
            // The two-argument form fixes what each marker must be, a DATE and a TIME.
            giveType(a[0], DbType::of(SqlType::Date));
            giveType(a[1], DbType::of(SqlType::Time));
            Kind k0 = kindOf(a[0].type), k1 = kindOf(a[1].type);
            if ((k0 != Kind::Date && k0 != Kind::String) ||
                (k1 != Kind::Time && k1 != Kind::String))
                throwIncompatible("TIMESTAMP of " + typeText(a[0].type) + " and " +
                                  typeText(a[1].type));
            // The last two arguments tell the function which of the first two are text still to be
            // read: for a DATE column and the string '10.00.00' they are 0 and 1.
            r.sql = fn(Fn::TimestampOf, {a[0].sql, a[1].sql, k0 == Kind::String ? "1" : "0",
                                         k1 == Kind::String ? "1" : "0"});
        } else {
            // A single marker gets no type here, since a DATE, a TIMESTAMP or a string would all
            // fit, and is refused by the check that follows.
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
        if (kindOf(a[0].type) != Kind::String) throwIncompatible(f + " of " + typeText(a[0].type));
        bool up = f == "UPPER" || f == "UCASE";
        r.sql = fn(up ? Fn::Upper : Fn::Lower, {rd_.stringOperand(a[0].sql, a[0].type)});
        // Unlike the trim functions, a change of case keeps the whole type, so a CHAR argument
        // stays CHAR with its length.
        r.type = a[0].type;
        return r;
    }
    if (f == "LENGTH") {
        giveType(a[0], DbType::of(SqlType::Varchar, 32672));
        Kind k = kindOf(a[0].type);
        if (k != Kind::String && k != Kind::Blob)
            throwIncompatible("LENGTH of " + typeText(a[0].type));
        // stringOperand() is for strings only; a BLOB is passed as it is.
        std::string arg = k == Kind::String ? rd_.stringOperand(a[0].sql, a[0].type) : a[0].sql;
        r.sql = fn(Fn::Length, {arg});
        r.type = DbType::of(SqlType::Integer, 0, 0, nullableOf());
        return r;
    }
    if (f == "TRIM") {
        giveType(a[0], DbType::of(SqlType::Varchar, 32672));
        if (kindOf(a[0].type) != Kind::String) throwIncompatible("TRIM of " + typeText(a[0].type));
        r.sql = fn(Fn::Trim, {rd_.stringOperand(a[0].sql, a[0].type)});
        // As for LTRIM and RTRIM, CHAR becomes VARCHAR because the result's length is no longer
        // fixed.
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
        // ROUND with one argument rounds to whole numbers, the same as 0 places.
        const std::string places = a.size() == 2 ? a[1].sql : "0";
        // Also true for ROUND, but read only in the branch for FLOOR and CEIL.
        const bool up = f != "FLOOR";
        r.type = a[0].type;
        if (f != "ROUND") {
            if (k == Kind::Decimal) {
                r.sql = fn(up ? Fn::DecCeil : Fn::DecFloor, {a[0].sql});
                // The precision stays as it was, which leaves room for a carry: a DECIMAL(5,2) of
                // 999.99 goes up to 1000, within DECIMAL(5,0).
                r.type.scale = 0;
            } else if (k == Kind::Double) {
                r.sql = fn(up ? Fn::DoubleCeil : Fn::DoubleFloor, {a[0].sql});
            } else {
                // An integer is its own floor and ceiling.
                r.sql = a[0].sql;
            }
            return r;
        }
        if (k == Kind::Decimal) {
            // The precision grows by one so that 9.99 can round to 10.00.
            r.type.size = std::min(31, r.type.size + 1);
            // The scale of the type does not follow the number of places, which may be known only
            // at run time: rounding a DECIMAL(5,2) to 1 place gives a DECIMAL(6,2).
            r.sql = fn(Fn::DecRound, {a[0].sql, places, std::to_string(r.type.scale)});
        } else if (k == Kind::Double) {
            r.sql = fn(Fn::DoubleRound, {a[0].sql, places});
        } else {
            // Rounding to negative places can push an integer out of its type: the SMALLINT 32767
            // rounded to tens is 32770, over the 16-bit limit. The check therefore goes round the
            // rounded value.
            const char* bits = r.type.type == SqlType::Smallint  ? "16"
                               : r.type.type == SqlType::Integer ? "32"
                                                                 : "64";
            r.sql = fn(Fn::IntRange, {fn(Fn::IntRound, {a[0].sql, places}), bits});
        }
        // The number of places may be NULL as well, so both arguments count here, while FLOOR and
        // CEIL keep the type of their only one.
        r.type.nullable = nullableOf();
        return r;
    }
    if (f == "HOUR" || f == "MINUTE" || f == "SECOND" || f == "MICROSECOND" || f == "EXTRACT") {
        // EXTRACT carries its field name in parts; the other names are themselves the field, so
        // one branch serves them all.
        const std::string field = f == "EXTRACT" ? e.parts.at(0) : f;
        Kind k = kindOf(a[0].type);
        const bool dateField = field == "YEAR" || field == "MONTH" || field == "DAY";
        // Timestamps and strings offer all the fields, a DATE only year, month and day, and a TIME
        // only the rest.
        bool ok = k == Kind::Timestamp || k == Kind::String ||
                  (dateField ? k == Kind::Date : k == Kind::Time);
        if (!ok) throwIncompatible(f + " of " + typeText(a[0].type));
        std::string arg = k == Kind::String ? fn(Fn::TimestampFromText, {a[0].sql}) : a[0].sql;
        // Seconds are the one field where the two forms differ: SECOND gives a whole INTEGER,
        // while EXTRACT keeps the fraction as DECIMAL(8,6), two digits before the point and six
        // after it.
        Fn which = field == "YEAR"          ? Fn::Year
                   : field == "MONTH"       ? Fn::Month
                   : field == "DAY"         ? Fn::Day
                   : field == "HOUR"        ? Fn::Hour
                   : field == "MINUTE"      ? Fn::Minute
                   : field == "MICROSECOND" ? Fn::Microsecond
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
    // Reached by a name that is in the function table but has no branch above, so a new table
    // entry needs a branch here too.
    throwUnknownFunction(f);
}

// SUBSTR(string, start [, length]) with DB2's result type: CHAR when the string is CHAR and
// the result's length is known from constants, else VARCHAR.
R Binder::substr(const Expr& e, std::vector<R>& a) {
    giveType(a[0], DbType::of(SqlType::Varchar, 32672));
    // Start and length markers become INTEGER, which lets them pass the Number check below.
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
    // If the start is not a constant, 1 stands in for it, so that the length check below allows
    // the most that any start could: the whole declared length.
    const long long startValue = start ? std::stoll(e.args[1]->text) : 1;
    // Only a plain integer constant counts as known. A negative one is a Negate node, so it skips
    // the checks here and is passed to the engine function as an expression.
    const bool len = a.size() == 3 && constant(2);
    const long long lenValue = len ? std::stoll(e.args[2]->text) : 0;
    auto outOfRange = [] {
        throw db2Error("SQL0138N",
                       "A numeric argument of a built-in string function is out of range.",
                       "22011");
    };
    // For a CHAR(10), a constant start may be 1 to 10. With start 8, a constant length may be 0 to
    // 10 - 8 + 1 = 3. Testing the start first keeps that upper limit at 1 or more.
    if (start && (startValue < 1 || startValue > attr)) outOfRange();
    if (len && (lenValue < 0 || lenValue > attr - startValue + 1)) outOfRange();
    R r;
    std::string arg = k == Kind::String ? rd_.stringOperand(a[0].sql, a[0].type) : a[0].sql;
    // NULL as the third argument stands for a length that was not given.
    r.sql =
        fn(Fn::Substr, {arg, a[1].sql, a.size() == 3 ? a[2].sql : "NULL", std::to_string(attr)});
    bool nullable = false;
    for (const auto& x : a) nullable = nullable || x.type.nullable;
    // The tightest bound that the constants allow: the length if known, else what remains from the
    // start, else the whole declared length. SUBSTR(C, 8) on a CHAR(10) gives 3.
    int size = len     ? static_cast<int>(lenValue)
               : start ? attr - static_cast<int>(startValue) + 1
                       : attr;
    // With C a CHAR(10), SUBSTR(C, 8) and SUBSTR(C, ?, 3) are both CHAR(3), but SUBSTR(C, 8, ?) is
    // VARCHAR(3), since its length is settled only at run time. BLOB and CLOB keep their type in
    // each case.
    SqlType t = k == Kind::Blob                   ? SqlType::Blob
                : a[0].type.type == SqlType::Clob ? SqlType::Clob
                : a[0].type.type == SqlType::Char && (len || (a.size() == 2 && start))
                    ? SqlType::Char
                    : SqlType::Varchar;
    r.type = DbType::of(t, size, 0, nullable);
    return r;
}

[[noreturn]] void Binder::throwUnknownFunction(const std::string& f) {
    throw db2Error("SQL0440N",
                   "No function named \"" + f +
                       "\" with compatible arguments is known to the embedded engine.",
                   "42884");
}

}  // namespace kavix::db::db2sql::binding
