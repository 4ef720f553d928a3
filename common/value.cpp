#include "common/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/errors.h"
#include "common/number_text.h"
#include "common/time_text.h"

namespace kavix {
namespace {

// Int128 holds powers up to 10^38, so n must not exceed 38; zero gives 1.
Int128 pow10(int n) {
    Int128 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

std::string int128ToString(Int128 v) {
    if (v == 0) return "0";
    const bool neg = v < 0;
    std::string s;
    while (v != 0) {
        // The remainder takes the sign of v, so each digit is made positive by itself and v is
        // never negated, which would overflow for the smallest Int128.
        int digit = static_cast<int>(v % 10);
        s.insert(s.begin(), static_cast<char>('0' + (digit < 0 ? -digit : digit)));
        v /= 10;
    }
    if (neg) s.insert(s.begin(), '-');
    return s;
}

bool parseInt(std::string_view s, std::int64_t& out) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    // std::from_chars takes a minus sign but no plus sign.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be used up: "12x" fails, and so does a number beyond 64 bits.
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

bool validDate(const Date& d) {
    // The month is checked before daysInMonth, which uses it as an index.
    return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= daysInMonth(d.year, d.month);
}

bool validTime(const Time& t) {
    // Hour 24 passes, so 24:00:00 stays as it is and is not rolled over to the next day.
    return t.hour >= 0 && t.hour <= 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 &&
           t.second < 60;
}

[[noreturn]] void cannotConvert(const Value& v, const char* target) {
    // A blob is named, not printed, which keeps its whole hex text out of the message. A Null
    // shows as an empty text between the quotes.
    throw EConvertError("'" + (v.type() == ValueType::Blob ? std::string("(blob)") : v.toText()) +
                        "' is not a valid " + target);
}

// Accepts YYYY-MM-DD, then optionally a blank, 'T' or '-' and HH:MM:SS or HH.MM.SS with fractions.
bool parseTimestampText(std::string_view s, Timestamp& ts, bool& hasTime) {
    int y, mo, d;
    // sscanf needs a terminating zero, which a view does not promise. The longest accepted form
    // has 26 characters, so the cut at 60 loses nothing that could match.
    std::string str(s.substr(0, 60));
    int n = 0;
    // %n stores the characters read; asking for 10 refuses short fields such as "2019-7-22", which
    // reads only 9.
    if (std::sscanf(str.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3 || n != 10) return false;
    // Written before the checks are done, so the caller may use ts only when the result is true.
    ts = Timestamp{Date{y, mo, d}, Time{}, 0};
    if (!validDate(ts.date)) return false;
    hasTime = false;
    if (str.size() == 10) return true;
    char sep = str[10];
    if (sep != ' ' && sep != 'T' && sep != '-') return false;
    int h, mi, sec, m = 0;
    char c1, c2;
    // Both separators must be the same, and 8 characters must be read, so "14:5:09" is refused.
    if (std::sscanf(str.c_str() + 11, "%2d%c%2d%c%2d%n", &h, &c1, &mi, &c2, &sec, &m) != 5 ||
        c1 != c2 || (c1 != ':' && c1 != '.') || m != 8)
        return false;
    ts.time = Time{h, mi, sec};
    if (!validTime(ts.time)) return false;
    std::string_view frac(str.c_str() + 19);
    if (!frac.empty()) {
        // The point and at most six digits; a point alone counts as a zero fraction.
        if (frac.front() != '.' || frac.size() > 7) return false;
        // The digits are scaled up to microseconds: ".5" reads as 5 with one digit, then five
        // multiplications make it 500000.
        int micro = 0, digits = 0;
        for (char c : frac.substr(1)) {
            if (c < '0' || c > '9') return false;
            micro = micro * 10 + (c - '0');
            ++digits;
        }
        while (digits++ < 6) micro *= 10;
        ts.microsecond = micro;
    }
    hasTime = true;
    return true;
}

}  // namespace

Decimal Decimal::parse(std::string_view text) {
    std::string_view s = text;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    bool neg = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    Decimal d;
    d.scale = 0;
    int digits = 0;
    bool seenPoint = false;
    bool any = false;
    for (char c : s) {
        if (c == '.' && !seenPoint) {
            seenPoint = true;
            continue;
        }
        // Exponents, inner blanks and a second point end here too.
        if (c < '0' || c > '9')
            throw EConvertError("'" + std::string(text) + "' is not a valid decimal");
        any = true;
        // At most 38 counted digits keep the value below 10^38, which still fits Int128.
        if (digits >= 38) throw EConvertError("'" + std::string(text) + "' has too many digits");
        d.unscaled = d.unscaled * 10 + (c - '0');
        // Leading zeros before the point are free, but zeros after it count, since they add to the
        // scale.
        if (d.unscaled != 0 || seenPoint) ++digits;
        if (seenPoint) ++d.scale;
    }
    if (!any) throw EConvertError("'" + std::string(text) + "' is not a valid decimal");
    if (neg) d.unscaled = -d.unscaled;
    // The precision is 31 unless more fraction digits need room.
    d.precision = std::max(31, d.scale);
    return d;
}

std::string Decimal::toString() const {
    const std::string digits = int128ToString(unscaled < 0 ? -unscaled : unscaled);
    const auto fraction = static_cast<std::size_t>(scale);
    std::string out = unscaled < 0 ? "-" : "";
    if (fraction == 0) return out + digits;
    // Left-pad with zeros so there is always at least one digit before the point.
    const std::string padded = digits.size() <= fraction
                                   ? std::string(fraction - digits.size() + 1, '0') + digits
                                   : digits;
    // Unscaled 5 with scale 3 was padded to "0005" and is split here into "0.005".
    out.append(padded, 0, padded.size() - fraction);
    out += '.';
    out.append(padded, padded.size() - fraction, fraction);
    return out;
}

double Decimal::toDouble() const {
    // The result is dereferenced untested, which relies on parseDouble accepting the plain digits
    // and point that toString writes.
    return *parseDouble(toString());
}

Decimal Decimal::rescaled(int newScale) const {
    Decimal r = *this;
    r.scale = newScale;
    if (newScale >= scale) {
        r.unscaled = unscaled * pow10(newScale - scale);
    } else {
        const Int128 div = pow10(scale - newScale);
        Int128 q = unscaled / div;
        const Int128 rem = unscaled % div;
        // Compares twice the remainder with the divisor to avoid fractions. From scale 2 to 1,
        // 1.25 has quotient 12 and remainder 5, so it becomes 1.3, and -1.25 becomes -1.3.
        if ((rem < 0 ? -rem : rem) * 2 >= div) q += unscaled < 0 ? -1 : 1;
        r.unscaled = q;
    }
    return r;
}

bool Decimal::operator==(const Decimal& o) const {
    // Both sides are brought to the larger scale, which rounds nothing: 1.5 and 1.50 both compare
    // as 150. Precision is ignored.
    const int s = std::max(scale, o.scale);
    return rescaled(s).unscaled == o.rescaled(s).unscaled;
}

const char* valueTypeName(ValueType t) {
    switch (t) {
        case ValueType::Null:
            return "Null";
        case ValueType::Boolean:
            return "Boolean";
        case ValueType::Int32:
            return "Integer";
        case ValueType::Int64:
            return "LargeInt";
        case ValueType::Double:
            return "Float";
        case ValueType::Decimal:
            return "BCD";
        case ValueType::String:
            return "String";
        case ValueType::Date:
            return "Date";
        case ValueType::Time:
            return "Time";
        case ValueType::Timestamp:
            return "DateTime";
        case ValueType::Blob:
            return "Blob";
    }
    // The switch names every enumerator, so only a number cast from outside the enumeration gets
    // here.
    return "Unknown";
}

std::int64_t Value::toInt64() const {
    switch (type()) {
        case ValueType::Boolean:
            return get<bool>() ? 1 : 0;
        case ValueType::Int32:
            return get<std::int32_t>();
        case ValueType::Int64:
            return get<std::int64_t>();
        case ValueType::Double: {
            const double d = get<double>();
            // A fraction is refused, not rounded. The limit lies just below 2^63, so the cast
            // cannot overflow; NaN fails the first test and infinity the second.
            if (std::trunc(d) != d || std::fabs(d) > 9.2e18) cannotConvert(*this, "integer");
            return static_cast<std::int64_t>(d);
        }
        case ValueType::Decimal: {
            const Decimal& d = get<Decimal>();
            const Int128 div = pow10(d.scale);
            // Only zero fraction digits may be dropped: 12.00 is 1200 with divisor 100 and gives
            // 12, while 12.50 is refused.
            if (d.unscaled % div != 0) cannotConvert(*this, "integer");
            const Int128 q = d.unscaled / div;
            // Compared while still 128 bits wide, as narrowing first would hide an overflow.
            if (q > std::numeric_limits<std::int64_t>::max() ||
                q < std::numeric_limits<std::int64_t>::min())
                cannotConvert(*this, "integer");
            return static_cast<std::int64_t>(q);
        }
        case ValueType::String: {
            std::int64_t out;
            if (!parseInt(get<std::string>(), out)) cannotConvert(*this, "integer");
            return out;
        }
        default:
            // Null, dates, times, time stamps and blobs have no integer form.
            cannotConvert(*this, "integer");
    }
}

std::int32_t Value::toInt32() const {
    const std::int64_t v = toInt64();
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        cannotConvert(*this, "32-bit integer");
    return static_cast<std::int32_t>(v);
}

double Value::toDouble() const {
    switch (type()) {
        case ValueType::Double:
            return get<double>();
        case ValueType::Decimal:
            return get<Decimal>().toDouble();
        case ValueType::String: {
            const auto d = parseDouble(get<std::string>());
            if (!d) cannotConvert(*this, "floating-point value");
            return *d;
        }
        default:
            // Booleans and integers convert here; a 64-bit integer beyond 2^53 may be rounded.
            // Null, dates and blobs are refused by toInt64, so their message speaks of an integer.
            return static_cast<double>(toInt64());
    }
}

std::string Value::toText() const {
    char buf[64];
    switch (type()) {
        case ValueType::Null:
            // The same text as an empty String, so a caller that must tell them apart has to ask
            // isNull first.
            return {};
        case ValueType::Boolean:
            return get<bool>() ? "True" : "False";
        case ValueType::Int32:
            return std::to_string(get<std::int32_t>());
        case ValueType::Int64:
            return std::to_string(get<std::int64_t>());
        case ValueType::Double:
            return doubleText(get<double>());
        case ValueType::Decimal:
            return get<Decimal>().toString();
        case ValueType::String:
            return get<std::string>();
        case ValueType::Date: {
            const Date& d = get<Date>();
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
            return buf;
        }
        case ValueType::Time:
            return formatHns(get<Time>());
        case ValueType::Timestamp: {
            const Timestamp& t = get<Timestamp>();
            // The fraction is written with six digits even when it is zero, a form that
            // parseTimestampText reads back.
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d", t.date.year,
                          t.date.month, t.date.day, t.time.hour, t.time.minute, t.time.second,
                          t.microsecond);
            return buf;
        }
        case ValueType::Blob: {
            static constexpr char kHex[] = "0123456789ABCDEF";
            std::string s;
            for (auto b : get<Blob>()) {
                // High half first, two digits to a byte: 0x0A gives "0A".
                s += kHex[b >> 4];
                s += kHex[b & 15];
            }
            return s;
        }
    }
    return {};
}

Date Value::toDate() const {
    switch (type()) {
        case ValueType::Date:
            return get<Date>();
        case ValueType::Timestamp:
            return get<Timestamp>().date;
        case ValueType::String: {
            Timestamp ts;
            bool hasTime;
            // A time in the text is dropped but must still be valid, or the whole text is refused.
            if (!parseTimestampText(get<std::string>(), ts, hasTime)) cannotConvert(*this, "date");
            return ts.date;
        }
        default:
            cannotConvert(*this, "date");
    }
}

Timestamp Value::toTimestamp() const {
    switch (type()) {
        case ValueType::Date:
            // A date alone means midnight, as does a text without a time below.
            return Timestamp{get<Date>(), Time{}, 0};
        case ValueType::Timestamp:
            return get<Timestamp>();
        case ValueType::String: {
            Timestamp ts;
            bool hasTime;
            if (!parseTimestampText(get<std::string>(), ts, hasTime))
                cannotConvert(*this, "date and time");
            return ts;
        }
        default:
            // A Time ends here as well, as it has no date to go with it.
            cannotConvert(*this, "date and time");
    }
}

bool Value::operator==(const Value& o) const {
    // The types must match first: Int32 1 differs from Int64 1. Decimals then compare by number
    // whatever their scale, and two Nulls are equal, unlike in SQL.
    return v_ == o.v_;
}

}  // namespace kavix
