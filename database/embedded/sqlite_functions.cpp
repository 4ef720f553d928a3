/*
 * Implements DB2's scalar functions, aggregates and decimal ordering as SQLite callbacks. Decimals
 * and datetime values travel between SQL calls as text: a callback parses its arguments into
 * Decimal, Date, Time or Timestamp, computes, and prints the result back, while integers and
 * doubles use SQLite's own types. Callbacks whose work may throw do it inside guarded(), which
 * turns the exception into a failed SQL call. Aggregates keep their state in a block SQLite holds
 * per group; the step callback fills it and the final callback reads it. registerDb2Functions
 * binds all this to one handle, under the names listed by engineFunctions(), before statements on
 * that handle can use them.
 */
#include "database/embedded/sqlite_functions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "database/db2sql/functions.h"
#include "database/embedded/db2_values.h"
#include "database/embedded/front_end.h"

namespace kavix::db::embedded {
namespace {

// ---- argument helpers

bool isNull(sqlite3_value* v) {
    // The type has to be asked before the value is converted: SQLite leaves it undefined after a
    // call such as sqlite3_value_text has changed the representation.
    return sqlite3_value_type(v) == SQLITE_NULL;
}

std::string text(sqlite3_value* v) {
    // The text is fetched before its length, because this call may convert the value and
    // sqlite3_value_bytes then counts the converted bytes. SQL null gives an empty string, so
    // callers that must tell the two apart test isNull first.
    const unsigned char* t = sqlite3_value_text(v);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<std::size_t>(sqlite3_value_bytes(v)))
             : std::string();
}

// Callers rule out null first; here it would be parsed as an empty string.
Decimal decimalArg(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
            return decimalFromInt(sqlite3_value_int64(v));
        case SQLITE_FLOAT: {
            // A double is printed with 15 fraction digits and no exponent, so 0.1 + 0.2 is read as
            // 0.300000000000000 without its binary tail. The longest double needs 309 digits
            // before the point, so sign, point and fraction still fit the buffer.
            char buf[512];
            const auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_value_double(v),
                                         std::chars_format::fixed, 15);
            return decimalFromText(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
        }
        default:
            return decimalFromText(text(v));
    }
}

void resultText(sqlite3_context* ctx, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes now; `s` is often a temporary that is gone once
    // the callback returns.
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void resultDecimal(sqlite3_context* ctx, const Decimal& d) {
    resultText(ctx, decimalText(d));
}

// Runs `body`, turning our errors into SQLite function errors that keep the DB2 message.
template <class F>
void guarded(sqlite3_context* ctx, F&& body) {
    // No exception may unwind through SQLite's C frames. SQLite copies the message during the
    // call, so it outlives `e`.
    try {
        body();
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

[[noreturn]] void badDatetime(const std::string& value, const char* kind) {
    throw db2Error("SQL0180N",
                   "The syntax of the string representation of a " + std::string(kind) +
                       " value is incorrect: \"" + value + "\".",
                   "22007");
}

// Throws on text that does not parse, as timeArg and timestampArg do, so these three may be called
// only inside guarded().
Date dateArg(sqlite3_value* v) {
    Date d;
    std::string s = text(v);
    if (!parseDate(s, d)) badDatetime(s, "date");
    return d;
}

Time timeArg(sqlite3_value* v) {
    Time t;
    std::string s = text(v);
    if (!parseTime(s, t)) badDatetime(s, "time");
    return t;
}

Timestamp timestampArg(sqlite3_value* v) {
    Timestamp t;
    std::string s = text(v);
    if (!parseTimestamp(s, t)) badDatetime(s, "timestamp");
    return t;
}

#define DB2_FN(name) void name(sqlite3_context* ctx, int argc, sqlite3_value** argv)
#define UNUSED_ARGC (void)argc
// Gives SQL null when one of the first `n` arguments is null. The `return` must leave the callback
// itself, so this stands before guarded(), not inside its lambda. `n` is often smaller than the
// argument count: trailing settings such as a scale, a width or a unit are not tested.
#define NULL_IF_ANY_NULL(n)           \
    for (int i_ = 0; i_ < (n); ++i_)  \
        if (isNull(argv[i_])) {       \
            sqlite3_result_null(ctx); \
            return;                   \
        }

DB2_FN(fnDec) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    guarded(ctx, [&] {
        resultDecimal(ctx, decimalTruncated(decimalArg(argv[0]), sqlite3_value_int(argv[1])));
    });
}

// Cuts the fraction, so 12.9 gives 12. At scale 0 the unscaled number is the integer itself, and
// it is compared with the 64-bit limits while still 128 bits wide, since the narrowing cast would
// silently drop high bits.
DB2_FN(fnDecInt) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    guarded(ctx, [&] {
        Decimal d = decimalTruncated(decimalArg(argv[0]), 0);
        if (d.unscaled > INT64_MAX || d.unscaled < INT64_MIN)
            throw db2Error("SQL0802N",
                           "Arithmetic overflow or other arithmetic exception occurred.", "22003");
        sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(d.unscaled));
    });
}

// Differs from fnDecInt in parsing the text form whatever the storage type, so a double arrives
// here as SQLite prints it and not with the 15 fixed digits of decimalArg.
DB2_FN(fnToInt) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    guarded(ctx, [&] {
        Decimal d = decimalTruncated(decimalFromText(text(argv[0])), 0);
        if (d.unscaled > INT64_MAX || d.unscaled < INT64_MIN)
            throw db2Error("SQL0802N",
                           "Arithmetic overflow or other arithmetic exception occurred.", "22003");
        sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(d.unscaled));
    });
}

// Turns text into a number SQLite can calculate with; values already stored as numbers pass
// unchanged. "12.00" equals its truncated form and becomes the integer 12, while "12.50", or a
// whole number beyond 64 bits, becomes a double.
DB2_FN(fnNum) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    guarded(ctx, [&] {
        if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER ||
            sqlite3_value_type(argv[0]) == SQLITE_FLOAT) {
            sqlite3_result_value(ctx, argv[0]);
            return;
        }
        Decimal d = decimalFromText(text(argv[0]));
        Decimal whole = decimalTruncated(d, 0);
        if (decimalCompare(whole, d) == 0 && whole.unscaled <= INT64_MAX &&
            whole.unscaled >= INT64_MIN)
            sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(whole.unscaled));
        else
            sqlite3_result_double(ctx, d.toDouble());
    });
}

DB2_FN(fnPad) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    std::string s = text(argv[0]);
    // The width counts bytes of UTF-8, not characters. Longer text is left uncut: "ab" at width 4
    // gains two blanks, "abcde" stays.
    std::size_t n = static_cast<std::size_t>(sqlite3_value_int(argv[1]));
    if (s.size() < n) s.append(n - s.size(), ' ');
    resultText(ctx, s);
}

// Fits a string to a column: argv[1] is the length in bytes, a nonzero argv[2] asks for blank
// padding, and argv[3] is the column name used in the error. With length 3, "abc  " is stored as
// "abc", but "abcd" fails the statement.
DB2_FN(fnAssignStr) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    guarded(ctx, [&] {
        std::string s = text(argv[0]);
        std::size_t n = static_cast<std::size_t>(sqlite3_value_int(argv[1]));
        bool fixed = sqlite3_value_int(argv[2]) != 0;
        if (s.size() > n) {
            // Only blanks may be cut off, as in DB2.
            if (s.find_first_not_of(' ', n) != std::string::npos)
                throw db2Error("SQL0433N",
                               "Value \"" + s.substr(0, 40) + "\" is too long for column \"" +
                                   text(argv[3]) + "\".",
                               "22001");
            s.resize(n);
        }
        if (fixed && s.size() < n) s.append(n - s.size(), ' ');
        resultText(ctx, s);
    });
}

// CAST to CHAR(n) or VARCHAR(n): DB2 cuts a longer string (with a warning only).
DB2_FN(fnCastStr) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    std::string s = text(argv[0]);
    std::size_t n = static_cast<std::size_t>(sqlite3_value_int(argv[1]));
    if (s.size() > n) s.resize(n);
    // argv[2] tells the two types apart: nonzero pads a short value to the full length, zero
    // leaves it short.
    if (sqlite3_value_int(argv[2]) != 0 && s.size() < n) s.append(n - s.size(), ' ');
    resultText(ctx, s);
}

DB2_FN(fnIntRange) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    guarded(ctx, [&] {
        sqlite3_int64 v = sqlite3_value_int64(argv[0]);
        int bits = sqlite3_value_int(argv[1]);
        // A width other than 16 or 32 means 64 bits, where the test below cannot fail. The lower
        // limit is derived as -hi - 1, so 16 bits accepts -32768 to 32767.
        sqlite3_int64 hi = bits == 16 ? 32767 : bits == 32 ? 2147483647LL : INT64_MAX;
        if (v > hi || v < -hi - 1)
            throw db2Error("SQL0413N", "Overflow occurred during numeric data type conversion.",
                           "22003");
        sqlite3_result_int64(ctx, v);
    });
}

// Only the value is tested for null. The two integers go to decimalAssign as they are, and an
// exception it throws fails the statement with that message.
DB2_FN(fnDecAssign) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    guarded(ctx, [&] {
        resultDecimal(ctx, decimalAssign(decimalArg(argv[0]), sqlite3_value_int(argv[1]),
                                         sqlite3_value_int(argv[2])));
    });
}

// Lets SQL compare decimals by the sign of the result. Comparing the stored text directly would
// put "10" before "9".
DB2_FN(fnDecCmp) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(2);
    guarded(ctx, [&] {
        sqlite3_result_int(ctx, decimalCompare(decimalArg(argv[0]), decimalArg(argv[1])));
    });
}

// The operation is a template argument because SQLite takes a plain function pointer; each
// instantiation is a callback of its own. argv[2] is the scale handed to the operation and is not
// tested for null.
template <Decimal (*Op)(const Decimal&, const Decimal&, int)>
DB2_FN(fnDecArith) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(2);
    guarded(ctx, [&] {
        resultDecimal(ctx,
                      Op(decimalArg(argv[0]), decimalArg(argv[1]), sqlite3_value_int(argv[2])));
    });
}

DB2_FN(fnDecNeg) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    guarded(ctx, [&] {
        Decimal d = decimalArg(argv[0]);
        // Only the unscaled number changes sign, so the scale survives: 1.50, held as 150 at scale
        // 2, becomes -1.50.
        d.unscaled = -d.unscaled;
        resultDecimal(ctx, d);
    });
}

DB2_FN(fnDecAbs) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    guarded(ctx, [&] {
        Decimal d = decimalArg(argv[0]);
        if (d.unscaled < 0) d.unscaled = -d.unscaled;
        resultDecimal(ctx, d);
    });
}

DB2_FN(fnIdiv) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(2);
    guarded(ctx, [&] {
        sqlite3_int64 b = sqlite3_value_int64(argv[1]);
        // SQLite's own operator would give null for a zero divisor; DB2 raises an error, so the
        // test comes before the division.
        if (b == 0) throw db2Error("SQL0801N", "Division by zero was attempted.", "22012");
        sqlite3_int64 a = sqlite3_value_int64(argv[0]);
        if (b == -1) {
            sqlite3_result_int64(ctx, -a);
            return;
        }
        // C++ division cuts toward zero: -7 / 2 gives -3.
        sqlite3_result_int64(ctx, a / b);
    });
}

DB2_FN(fnMod) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(2);
    guarded(ctx, [&] {
        sqlite3_int64 b = sqlite3_value_int64(argv[1]);
        if (b == 0) throw db2Error("SQL0801N", "Division by zero was attempted.", "22012");
        // The remainder by -1 is zero for every dividend. It is answered without `%`, which is
        // undefined for the smallest 64-bit integer and -1.
        if (b == -1) {
            sqlite3_result_int64(ctx, 0);
            return;
        }
        // The sign follows the dividend: -7 and 3 give -1.
        sqlite3_result_int64(ctx, sqlite3_value_int64(argv[0]) % b);
    });
}

DB2_FN(fnFdiv) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(2);
    guarded(ctx, [&] {
        double b = sqlite3_value_double(argv[1]);
        // The comparison also catches negative zero. Without it the result would be an infinity,
        // or a NaN that SQLite turns into null.
        if (b == 0.0) throw db2Error("SQL0801N", "Division by zero was attempted.", "22012");
        sqlite3_result_double(ctx, sqlite3_value_double(argv[0]) / b);
    });
}

// Parsing and printing again brings each spelling parseDate accepts into the single form of
// dateText, so that equal dates are equal as text. fnTime and fnTimestamp do the same for their
// types.
DB2_FN(fnDate) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    guarded(ctx, [&] { resultText(ctx, dateText(dateArg(argv[0]))); });
}

DB2_FN(fnTime) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    guarded(ctx, [&] { resultText(ctx, timeText(timeArg(argv[0]))); });
}

DB2_FN(fnTimestamp) {
    // Serves calls with one or two arguments, so it tests as many as it was given: two are a date
    // and a time to be joined, one is a whole timestamp.
    NULL_IF_ANY_NULL(argc);
    guarded(ctx, [&] {
        if (argc == 2) {
            Timestamp t;
            t.date = dateArg(argv[0]);
            t.time = timeArg(argv[1]);
            resultText(ctx, timestampText(t));
        } else {
            resultText(ctx, timestampText(timestampArg(argv[0])));
        }
    });
}

// argv[1] is a signed count and argv[2] the unit, passed on as text. fnTimeAdd and fnTsAdd differ
// only in the parsed type, which selects the addDuration overload.
DB2_FN(fnDateAdd) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(2);
    guarded(ctx, [&] {
        resultText(ctx, dateText(addDuration(dateArg(argv[0]),
                                             static_cast<long>(sqlite3_value_int64(argv[1])),
                                             text(argv[2]))));
    });
}

DB2_FN(fnTimeAdd) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(2);
    guarded(ctx, [&] {
        resultText(ctx, timeText(addDuration(timeArg(argv[0]),
                                             static_cast<long>(sqlite3_value_int64(argv[1])),
                                             text(argv[2]))));
    });
}

DB2_FN(fnTsAdd) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(2);
    guarded(ctx, [&] {
        resultText(ctx, timestampText(addDuration(timestampArg(argv[0]),
                                                  static_cast<long>(sqlite3_value_int64(argv[1])),
                                                  text(argv[2]))));
    });
}

DB2_FN(fnVformatNum) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(2);
    guarded(ctx, [&] { resultText(ctx, varcharFormatNumber(decimalArg(argv[0]), text(argv[1]))); });
}

DB2_FN(fnVformatTs) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(2);
    guarded(ctx,
            [&] { resultText(ctx, varcharFormatTimestamp(timestampArg(argv[0]), text(argv[1]))); });
}

DB2_FN(fnDigits) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    guarded(ctx,
            [&] { resultText(ctx, digitsOf(decimalArg(argv[0]), sqlite3_value_int(argv[1]))); });
}

// EXTRACT(SECOND ...): seconds with six fraction digits; a time has none.
DB2_FN(fnSecondFraction) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    guarded(ctx, [&] {
        std::string s = text(argv[0]);
        Timestamp t;
        Time tm;
        Decimal d;
        // At scale 6 the unscaled number counts microseconds: 7 seconds and 250000 microseconds
        // make 7250000, that is 7.250000.
        d.scale = 6;
        // A time such as "12:34:56" has eight characters, so only longer text is tried as a
        // timestamp. Longer text that is not one still gets its chance as a time below.
        if (s.size() > 8 && parseTimestamp(s, t))
            d.unscaled = Int128(t.time.second) * 1000000 + t.microsecond;
        else if (parseTime(s, tm))
            d.unscaled = Int128(tm.second) * 1000000;
        else
            badDatetime(s, "time");
        resultDecimal(ctx, d);
    });
}

[[noreturn]] void substrOutOfRange() {
    throw db2Error("SQL0138N", "A numeric argument of a built-in string function is out of range.",
                   "22011");
}

// SUBSTR(string, start [, length]): start within 1..length attribute, length within what is
// left of the length attribute; an explicit length pads with blanks, as DB2 does.
DB2_FN(fnSubstr) {
    UNUSED_ARGC;
    // The length is left out of this test: a null third argument means that no length was given,
    // and the result then runs to the end of the string.
    if (isNull(argv[0]) || isNull(argv[1])) {
        sqlite3_result_null(ctx);
        return;
    }
    guarded(ctx, [&] {
        // Decides both how the bytes are read and what pads them: zero bytes for a blob, blanks
        // for text.
        const bool binary = sqlite3_value_type(argv[0]) == SQLITE_BLOB;
        std::string s;
        if (binary) {
            const void* b = sqlite3_value_blob(argv[0]);
            s.assign(static_cast<const char*>(b),
                     static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
        } else {
            s = text(argv[0]);
        }
        // The limits come from the declared length in argv[3], not from the value. For a declared
        // length of 10 holding "abc", start 5 is valid and finds nothing, while start 11 is an
        // error.
        const sqlite3_int64 attr = sqlite3_value_int64(argv[3]);
        const sqlite3_int64 start = sqlite3_value_int64(argv[1]);
        if (start < 1 || start > attr) substrOutOfRange();
        std::string r;
        if (!isNull(argv[2])) {
            const sqlite3_int64 len = sqlite3_value_int64(argv[2]);
            // With a declared length of 10 and start 8, at most 3 may be asked for.
            if (len < 0 || len > attr - start + 1) substrOutOfRange();
            // substr throws when its position lies past the end, so a start beyond the actual
            // value leaves `r` empty.
            if (static_cast<sqlite3_int64>(s.size()) >= start)
                r = s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(len));
            // "abc" from 2 for 4 takes "bc" and adds two blanks.
            r.append(static_cast<std::size_t>(len) - r.size(), binary ? '\0' : ' ');
        } else if (static_cast<sqlite3_int64>(s.size()) >= start) {
            r = s.substr(static_cast<std::size_t>(start - 1));
        }
        if (binary)
            sqlite3_result_blob(ctx, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
        else
            resultText(ctx, r);
    });
}

// Gives 1 for zero or a negative `n`. roundAway, its caller, stops at 32, and 10^32 fits in 128
// bits.
Int128 pow10i(int n) {
    Int128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// Rounds `unscaled` to a multiple of 10^`drop`, half away from zero.
Int128 roundAway(Int128 unscaled, int drop) {
    if (drop <= 0) return unscaled;
    if (drop > 32) return 0;  // more digits than a DECIMAL can have
    const Int128 f = pow10i(drop);
    Int128 q = unscaled / f, rem = unscaled % f;
    // The remainder carries the sign of the dividend, so it is made positive before the comparison
    // with half of `f`. With `drop` 2, 1250 leaves q 12 and rem 50, goes up to 13 and returns
    // 1300; 1249 returns 1200 and -1250 returns -1300.
    if (rem < 0) rem = -rem;
    if (rem * 2 >= f) q += unscaled < 0 ? -1 : 1;
    return q * f;
}

// FLOOR (`up` false) or CEILING of a decimal: scale 0.
template <bool up>
DB2_FN(fnDecFloorCeil) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    guarded(ctx, [&] {
        Decimal d = decimalArg(argv[0]);
        Decimal t = decimalTruncated(d, 0);
        // Truncation moves toward zero, so the comparison shows whether a fraction was lost and on
        // which side. For -1.5, truncated to -1, FLOOR steps down to -2 and CEILING keeps -1; for
        // 1.5, CEILING steps up to 2.
        int c = decimalCompare(d, t);
        if (up && c > 0) t.unscaled += 1;
        if (!up && c < 0) t.unscaled -= 1;
        resultDecimal(ctx, t);
    });
}

// ROUND(decimal, places): the digits after `places` become zeros; the scale stays.
DB2_FN(fnDecRound) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(2);
    guarded(ctx, [&] {
        // argv[2] is the scale the value is brought to first, argv[1] the number of places to
        // keep.
        Decimal d = decimalTruncated(decimalArg(argv[0]), sqlite3_value_int(argv[2]));
        // 12.345 at scale 3 rounded to 1 place drops 2 digits: 12345 becomes 12300, printed at the
        // same scale. Negative places drop more digits than the scale has and so round left of the
        // point.
        d.unscaled = roundAway(d.unscaled, d.scale - sqlite3_value_int(argv[1]));
        resultDecimal(ctx, d);
    });
}

DB2_FN(fnIntRound) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(2);
    guarded(ctx, [&] {
        // An integer has scale 0, so the digits to drop are the negated places: 1250 to -2 places
        // gives 1300, and zero or positive places change nothing. Rounding away from zero can pass
        // the 64-bit limits even though the input did not, hence the check in 128 bits.
        Int128 v = roundAway(sqlite3_value_int64(argv[0]), -sqlite3_value_int(argv[1]));
        if (v > INT64_MAX || v < INT64_MIN)
            throw db2Error("SQL0802N",
                           "Arithmetic overflow or other arithmetic exception occurred.", "22003");
        sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(v));
    });
}

template <double (*Op)(double)>
DB2_FN(fnDouble1) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(1);
    sqlite3_result_double(ctx, Op(sqlite3_value_double(argv[0])));
}

// std::floor is overloaded; this wrapper and ceilOf give fnDouble1 one function each with the
// exact signature it takes.
double floorOf(double x) {
    return std::floor(x);
}
double ceilOf(double x) {
    return std::ceil(x);
}

DB2_FN(fnDoubleRound) {
    UNUSED_ARGC;
    NULL_IF_ANY_NULL(2);
    // Shifts the wanted digits before the point, rounds half away from zero and shifts back: 2.375
    // to 2 places goes through 237.5 and 238 to 2.38.
    const double f = std::pow(10.0, sqlite3_value_int(argv[1]));
    sqlite3_result_double(ctx, std::round(sqlite3_value_double(argv[0]) * f) / f);
}

DB2_FN(fnRaiseCardinality) {
    UNUSED_ARGC;
    (void)argv;
    // Being called is the error condition, so the arguments are ignored. The exception object is
    // built only for its message and never thrown; it lives until this call, which copies the
    // text, has ended.
    sqlite3_result_error(
        ctx,
        db2Error(
            "SQL0811N",
            "The result of a scalar fullselect, SELECT INTO statement, or VALUES INTO statement is "
            "more than one row.",
            "21000")
            .what(),
        -1);
}

// ---- aggregates

struct DecAggregate {
    // SQLite hands out the block filled with zeros and runs no constructor, so false must be the
    // right start value. Keeping the running value as text leaves out Int128 and the alignment it
    // would need.
    bool any;
    bool failed;
    char text[64];
};

template <int Mode>  // 0 sum, 1 min, 2 max
void decStep(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    (void)argc;
    auto* st = static_cast<DecAggregate*>(sqlite3_aggregate_context(ctx, sizeof(DecAggregate)));
    // Null rows are skipped, so a group of nulls never sets `any` and ends as null.
    if (!st || st->failed || isNull(argv[0])) return;
    guarded(ctx, [&] {
        Decimal v = decimalArg(argv[0]);
        if (!st->any) {
            // The first non-null row fixes the scale of a sum; later rows are added at the scale
            // read back from the stored text. Minimum and maximum keep the scale of the value they
            // choose, and on a tie the earlier value stays.
            if (Mode == 0) v = decimalTruncated(v, sqlite3_value_int(argv[1]));
            std::snprintf(st->text, sizeof st->text, "%s", decimalText(v).c_str());
            st->any = true;
            return;
        }
        Decimal cur = decimalFromText(st->text);
        Decimal next = cur;
        if (Mode == 0)
            next = decimalAdd(cur, v, cur.scale);
        else if ((Mode == 1 && decimalCompare(v, cur) < 0) ||
                 (Mode == 2 && decimalCompare(v, cur) > 0))
            next = v;
        std::snprintf(st->text, sizeof st->text, "%s", decimalText(next).c_str());
    });
}

void decFinal(sqlite3_context* ctx) {
    // Size 0 asks for the existing block without making one, so a group in which no step ran gives
    // null here.
    auto* st = static_cast<DecAggregate*>(sqlite3_aggregate_context(ctx, 0));
    if (!st || !st->any) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_result_text(ctx, st->text, -1, SQLITE_TRANSIENT);
}

// SQLite's aggregate memory is only 8-byte aligned; states holding an Int128 need 16, which the
// optimiser relies on. The same raw block always gives the same aligned address.
template <class T>
T* aggregateState(sqlite3_context* ctx, bool create) {
    // The extra alignof(T) bytes leave room to move the start up: a block 8 bytes past a multiple
    // of 16 is used from 8 bytes further on.
    constexpr std::size_t kBytes = sizeof(T) + alignof(T);
    void* raw = sqlite3_aggregate_context(ctx, create ? static_cast<int>(kBytes) : 0);
    // Without `create` this means that no step ran for the group; with it, that memory ran out.
    if (!raw) return nullptr;
    std::size_t space = kBytes;
    return static_cast<T*>(std::align(alignof(T), sizeof(T), raw, space));
}

// Lives in zeroed memory without a constructor, so sum and count must be able to start from
// all-zero bytes.
struct DecAvg {
    Int128 sum;
    sqlite3_int64 count;
    int scale;
    int resultScale;
    bool failed;
};

// AVG of decimals: the exact sum at the argument's scale, divided as DB2 divides decimals.
void decAvgStep(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    (void)argc;
    auto* st = aggregateState<DecAvg>(ctx, true);
    if (!st || st->failed || isNull(argv[0])) return;
    guarded(ctx, [&] {
        // Set before the work and cleared after it: if parsing throws, the flag stays set and
        // later rows are skipped instead of being added to a broken sum.
        st->failed = true;
        st->scale = sqlite3_value_int(argv[1]);
        st->resultScale = sqlite3_value_int(argv[2]);
        st->sum += decimalTruncated(decimalArg(argv[0]), st->scale).unscaled;
        ++st->count;
        st->failed = false;
    });
}

void decAvgFinal(sqlite3_context* ctx) {
    auto* st = aggregateState<DecAvg>(ctx, false);
    if (!st || st->count == 0) {
        sqlite3_result_null(ctx);
        return;
    }
    guarded(ctx, [&] {
        Decimal sum;
        sum.unscaled = st->sum;
        sum.scale = st->scale;
        // The count enters as a decimal of its own, so the average follows the same division rules
        // as DB2's `/` at the requested result scale.
        resultDecimal(ctx, decimalDivide(sum, decimalFromInt(st->count), st->resultScale));
    });
}

struct IntAvg {
    Int128 sum;
    sqlite3_int64 count;
};

void iavgStep(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    (void)argc;
    auto* st = aggregateState<IntAvg>(ctx, true);
    if (!st || isNull(argv[0])) return;
    // A 128-bit sum does not overflow however many 64-bit rows a group can hold.
    st->sum += sqlite3_value_int64(argv[0]);
    ++st->count;
}

void iavgFinal(sqlite3_context* ctx) {
    auto* st = aggregateState<IntAvg>(ctx, false);
    if (!st || st->count == 0) {
        sqlite3_result_null(ctx);
        return;
    }
    // The average lies between the smallest and largest input, so it fits 64 bits again. The
    // fraction is cut toward zero: 3 and 4 give 3.
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(st->sum / st->count));
}

// Orders decimal text by value, so "9" sorts before "10" and "1.5" equals "1.50", which plain text
// order would keep apart.
int decCollate(void*, int na, const void* a, int nb, const void* b) {
    try {
        Decimal x = decimalFromText(
            std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na)));
        Decimal y = decimalFromText(
            std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)));
        return decimalCompare(x, y);
    } catch (const std::exception&) {
        // A collation cannot report an error to SQLite, so if either side does not parse, the pair
        // is ordered by bytes, and by length when one is a prefix of the other.
        int c = std::memcmp(a, b, static_cast<std::size_t>(std::min(na, nb)));
        return c ? c : na - nb;
    }
}

}  // namespace

void registerDb2Functions(sqlite3* db) {
    using XFunc = void (*)(sqlite3_context*, int, sqlite3_value**);
    using XFinal = void (*)(sqlite3_context*);
    struct Impl {
        Fn fn;
        XFunc func;  // scalar, or the step of an aggregate
        XFinal final = nullptr;
    };
    // Joins each engine function to its callback. Several entries may share one, as Date and
    // DateFromText do; aggregates also name a final callback.
    static const Impl impls[] = {
        {Fn::Dec, fnDec},
        {Fn::DecInt, fnDecInt},
        {Fn::ToInt, fnToInt},
        {Fn::Num, fnNum},
        {Fn::Pad, fnPad},
        {Fn::AssignStr, fnAssignStr},
        {Fn::DecAssign, fnDecAssign},
        {Fn::CastStr, fnCastStr},
        {Fn::IntRange, fnIntRange},
        {Fn::DecCmp, fnDecCmp},
        {Fn::DecAdd, fnDecArith<decimalAdd>},
        {Fn::DecSub, fnDecArith<decimalSubtract>},
        {Fn::DecMul, fnDecArith<decimalMultiply>},
        {Fn::DecDiv, fnDecArith<decimalDivide>},
        {Fn::DecNeg, fnDecNeg},
        {Fn::DecAbs, fnDecAbs},
        {Fn::IntDiv, fnIdiv},
        {Fn::Mod, fnMod},
        {Fn::FloatDiv, fnFdiv},
        {Fn::Date, fnDate},
        {Fn::Time, fnTime},
        {Fn::Timestamp, fnTimestamp},
        {Fn::DateFromText, fnDate},
        {Fn::TimeFromText, fnTime},
        {Fn::TimestampFromText, fnTimestamp},
        {Fn::TimestampOf, fnTimestamp},
        {Fn::DateAdd, fnDateAdd},
        {Fn::TimeAdd, fnTimeAdd},
        {Fn::TimestampAdd, fnTsAdd},
        {Fn::VarcharFormatNum, fnVformatNum},
        {Fn::VarcharFormatTs, fnVformatTs},
        {Fn::Digits, fnDigits},
        {Fn::RaiseCardinality, fnRaiseCardinality},
        {Fn::DecSum, decStep<0>, decFinal},
        {Fn::DecMin, decStep<1>, decFinal},
        {Fn::DecMax, decStep<2>, decFinal},
        {Fn::IntAvg, iavgStep, iavgFinal},
        {Fn::DecAvg, decAvgStep, decAvgFinal},
        {Fn::SecondFraction, fnSecondFraction},
        {Fn::Substr, fnSubstr},
        {Fn::DecFloor, fnDecFloorCeil<false>},
        {Fn::DecCeil, fnDecFloorCeil<true>},
        {Fn::DecRound, fnDecRound},
        {Fn::IntRound, fnIntRound},
        {Fn::DoubleFloor, fnDouble1<floorOf>},
        {Fn::DoubleCeil, fnDouble1<ceilOf>},
        {Fn::DoubleRound, fnDoubleRound},
        {Fn::DecText, fnDec},
    };
    for (const EngineFunction& f : engineFunctions()) {
        if (!f.sqliteName) continue;  // spelled with SQLite's own SQL
        const Impl* impl = nullptr;
        for (const auto& i : impls)
            if (i.fn == f.fn) impl = &i;
        // A function with a SQLite name but no entry above stops the registration, instead of
        // surfacing later as an unknown function in some statement.
        if (!impl)
            throw std::logic_error(std::string("no SQLite implementation of ") + f.sqliteName);
        // Raising the cardinality error must not be folded away as a constant.
        int flags =
            SQLITE_UTF8 | (f.aggregate || f.fn == Fn::RaiseCardinality ? 0 : SQLITE_DETERMINISTIC);
        // SQLite tells the kinds apart by which pointers are set: an aggregate passes step and
        // final with no scalar function, a scalar the reverse.
        if (f.aggregate)
            sqlite3_create_function_v2(db, f.sqliteName, f.args, flags, nullptr, nullptr,
                                       impl->func, impl->final, nullptr);
        else
            sqlite3_create_function_v2(db, f.sqliteName, f.args, flags, nullptr, impl->func,
                                       nullptr, nullptr, nullptr);
    }
    // SQL that orders or compares decimal text numerically must name this collation; without it
    // SQLite falls back to comparing bytes.
    sqlite3_create_collation_v2(db, "DB2DEC", SQLITE_UTF8, nullptr, decCollate, nullptr);
}

}  // namespace kavix::db::embedded
