// PostgreSQL text with DB2's meaning. Names are DB2's folded to lower case and always quoted, as
// the schema installer creates them; decimals, dates and times are PostgreSQL's own types; what
// PostgreSQL lacks comes from the functions the installer puts in the schema kavix_db2.
//
// Markers: the binder numbers the statement's markers, then the special registers. When every
// number stands once and in order the text carries a typed ? for each; otherwise (a marker that
// the rendering repeats, or CURRENT DATE used twice) the values come in once through a leading
// WITH kavix_params (...) and the text reads them from there, so the ? markers stay one per value
// in order.
#include <algorithm>
#include <stdexcept>

#include "common/ascii.h"
#include "common/text.h"
#include "database/db2sql/postgres_types.h"
#include "database/db2sql/renderer.h"
#include "database/db2sql/sql_text.h"

namespace kavix::db::db2sql {
namespace {

// Stands for marker n until finish() knows every marker's type.
constexpr char kMarkOpen = '\x01';
constexpr char kMarkClose = '\x02';

std::string unquote(const std::string& literal) {
    if (literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'')
        return literal.substr(1, literal.size() - 2);
    return literal;
}

// A typed marker for a value of this type.
std::string typedMarker(const ParamSlot& slot) {
    const DbType& t = slot.type;
    if (t.untyped) return "?";
    if (slot.assignment && t.type == SqlType::Decimal)
        // Assignment to DECIMAL(p,s) cuts extra fraction digits; PostgreSQL would round.
        return "CAST(trunc(CAST(? AS numeric)," + std::to_string(t.scale) + ") AS numeric(" +
               std::to_string(t.size) + "," + std::to_string(t.scale) + "))";
    return "CAST(? AS " + postgresValueType(t.type) + ")";
}

class PostgresRenderer final : public Renderer {
  public:
    std::string table(const std::string& schema, const std::string& name) const override {
        return ident(schema) + "." + ident(name);
    }
    std::string ident(const std::string& name) const override {
        return quoteIdent(lowerCase(name));
    }
    std::string stringLiteral(const std::string& text) const override {
        if (text.find(kMarkOpen) == std::string::npos) return quoteText(text);
        // Keeps the marker stand-in out of literal text.
        std::string r = "E'";
        for (char c : text) {
            if (c == '\\' || c == '\'')
                r += '\\', r += c;
            else if (c == kMarkOpen)
                r += "\\001";
            else
                r += c;
        }
        return r + "'";
    }
    std::string decimalLiteral(const std::string& normalised) const override { return normalised; }
    std::string floatLiteral(const std::string& text) const override {
        return "CAST(" + text + " AS double precision)";
    }
    std::string binaryLiteral(const std::string& hexDigits) const override {
        return "decode('" + hexDigits + "','hex')";
    }
    std::string marker(int number) const override {
        std::string s(1, kMarkOpen);
        s += std::to_string(number);
        s += kMarkClose;
        return s;
    }
    std::string blankPadded(const std::string& sql) const override { return sql; }
    std::string blankPaddedItem(const std::string& sql) const override { return sql; }
    // CHAR against CHAR already ignores trailing blanks; any other string side is compared as
    // bpchar so that it does too. A CHAR column stays as it is, so that its index serves.
    std::string compareStrings(const std::string& op, const std::string& a, const DbType& ta,
                               const std::string& b, const DbType& tb) const override {
        auto side = [](const std::string& x, const DbType& t) {
            if (t.type == SqlType::Char) return x;
            std::string cast = "CAST(";  // appended: a literal + string trips GCC 12's -Wrestrict
            return cast.append(x).append(" AS bpchar)");
        };
        const bool bothChar = ta.type == SqlType::Char && tb.type == SqlType::Char;
        std::string text = "(";
        return text.append(bothChar ? a : side(a, ta))
            .append(" ")
            .append(op)
            .append(" ")
            .append(bothChar ? b : side(b, tb))
            .append(")");
    }
    std::string compareDecimals(const std::string& op, const std::string& a,
                                const std::string& b) const override {
        return "(" + a + " " + op + " " + b + ")";
    }
    std::string orderKey(const std::string& sql, const DbType&, bool descending,
                         bool) const override {
        return sql + (descending ? " DESC NULLS FIRST" : " ASC NULLS LAST");
    }
    // PostgreSQL drops a CHAR value's trailing blanks when it becomes text; DB2 keeps them.
    std::string stringOperand(const std::string& sql, const DbType& t) const override {
        if (t.type == SqlType::Char && !t.untyped && t.size > 0)
            return "rpad(" + sql + "," + std::to_string(t.size) + ")";
        return sql;
    }
    std::string derivedName(int n) const override { return " AS kavix_d" + std::to_string(n); }
    std::string dummyTable() const override {
        return "(SELECT CAST('Y' AS char(1)) AS \"ibmreqd\")";
    }
    // PostgreSQL itself refuses a scalar subquery of more than one row (SQLSTATE 21000).
    std::string scalarSubquery(const std::string& inner, bool) const override {
        return "(" + inner + ")";
    }

    void finish(Translation& t, int specials) const override {
        const int count = static_cast<int>(t.params.size()) + specials;
        if (count == 0) return;
        std::vector<ParamSlot> slots = t.params;
        auto specialSlot = [](SqlType type) {
            ParamSlot s;
            s.type = DbType::of(type);
            return s;
        };
        slots.resize(static_cast<std::size_t>(count));
        if (t.currentDate)
            slots[static_cast<std::size_t>(t.currentDate - 1)] = specialSlot(SqlType::Date);
        if (t.currentTime)
            slots[static_cast<std::size_t>(t.currentTime - 1)] = specialSlot(SqlType::Time);
        if (t.currentTimestamp)
            slots[static_cast<std::size_t>(t.currentTimestamp - 1)] =
                specialSlot(SqlType::Timestamp);

        // The marker numbers in text order.
        std::vector<int> order;
        for (std::size_t i = 0; i < t.sql.size(); ++i) {
            if (t.sql[i] != kMarkOpen) continue;
            std::size_t end = t.sql.find(kMarkClose, i);
            order.push_back(std::stoi(t.sql.substr(i + 1, end - i - 1)));
            i = end;
        }
        bool inOrder = static_cast<int>(order.size()) == count;
        for (std::size_t i = 0; inOrder && i < order.size(); ++i)
            inOrder = order[i] == static_cast<int>(i + 1);

        auto replaceMarks = [&](auto&& spell) {
            std::string out;
            out.reserve(t.sql.size() + 16 * order.size());
            for (std::size_t i = 0; i < t.sql.size(); ++i) {
                if (t.sql[i] != kMarkOpen) {
                    out += t.sql[i];
                    continue;
                }
                std::size_t end = t.sql.find(kMarkClose, i);
                out += spell(std::stoi(t.sql.substr(i + 1, end - i - 1)));
                i = end;
            }
            t.sql = std::move(out);
        };
        if (inOrder) {
            replaceMarks(
                [&](int n) { return typedMarker(slots[static_cast<std::size_t>(n - 1)]); });
            return;
        }
        std::string with = "WITH kavix_params AS (SELECT ";
        for (int n = 1; n <= count; ++n) {
            with += n > 1 ? ", " : "";
            with +=
                typedMarker(slots[static_cast<std::size_t>(n - 1)]) + " AS p" + std::to_string(n);
        }
        with += ") ";
        replaceMarks([](int n) { return "(SELECT p" + std::to_string(n) + " FROM kavix_params)"; });
        t.sql = with + t.sql;
    }

  protected:
    const char* templateOf(const EngineFunction& f) const override { return f.postgres; }

    std::string special(Fn fn, const std::vector<std::string>& a) const override {
        switch (fn) {
            case Fn::AssignStr:
                // Assignment to CHAR/VARCHAR(n) in PostgreSQL cuts only blanks, as DB2 does.
                return a[0];
            case Fn::CastStr:
                return "CAST(" + a[0] + " AS " + (a[2] == "1" ? "char(" : "varchar(") + a[1] + "))";
            case Fn::IntRange:
                return "CAST(" + a[0] + " AS " +
                       (a[1] == "16"   ? "smallint"
                        : a[1] == "32" ? "integer"
                                       : "bigint") +
                       ")";
            case Fn::DateAdd:
            case Fn::TimeAdd:
            case Fn::TimestampAdd:
                return duration(fn, a[0], a[1], unquote(a[2]));
            case Fn::TimestampOf:
                return "CAST(" +
                       (a[2] == "1" ? "kavix_db2.date_of(" + a[0] + ")"
                                    : "CAST(" + a[0] + " AS date)") +
                       " + " +
                       (a[3] == "1" ? "kavix_db2.time_of(" + a[1] + ")"
                                    : "CAST(" + a[1] + " AS time)") +
                       " AS timestamp(6))";
            case Fn::RaiseCardinality:
                return "NULL";
            default:
                break;
        }
        throw std::logic_error("no PostgreSQL text for an engine function");
    }

  private:
    // Labelled durations: PostgreSQL's interval arithmetic keeps DB2's month-end rule
    // (2020-03-31 - 1 MONTH = 2020-02-29, 2020-02-29 - 1 YEAR = 2019-02-28).
    static std::string duration(Fn fn, const std::string& value, const std::string& amount,
                                const std::string& unit) {
        if (fn == Fn::DateAdd && unit == "DAYS")
            return "(" + value + " + CAST(" + amount + " AS integer))";
        std::string field = unit == "YEARS"     ? "years"
                            : unit == "MONTHS"  ? "months"
                            : unit == "DAYS"    ? "days"
                            : unit == "HOURS"   ? "hours"
                            : unit == "MINUTES" ? "mins"
                                                : "secs";
        std::string n = unit == "MICROSECONDS"
                            ? "CAST(" + amount + " AS double precision) / 1000000"
                        : unit == "SECONDS" ? "CAST(" + amount + " AS double precision)"
                                            : "CAST(" + amount + " AS integer)";
        std::string sum = "(" + value + " + make_interval(" + field + " => " + n + "))";
        if (fn == Fn::DateAdd) return "CAST(" + sum + " AS date)";
        if (fn == Fn::TimestampAdd) return "CAST(" + sum + " AS timestamp(6))";
        return "CAST(" + sum + " AS time(0))";
    }
};

}  // namespace

std::unique_ptr<Renderer> postgresRenderer() {
    return std::make_unique<PostgresRenderer>();
}

}  // namespace kavix::db::db2sql
