/*
 * Does DB2-style arithmetic, formatting and parsing for decimals, dates and times, in free
 * functions that share no changing state. A decimal is a 128-bit integer with a scale: operands
 * are brought to a common scale where needed, worked on as integers, cut toward zero and passed
 * through make, which enforces the digit limit. Date arithmetic turns a date into a count of
 * months or days and back. Text is read in two ways: the stored functions test one fixed layout in
 * place, while the parse functions trim and try several layouts. Arithmetic and format failures
 * throw, whereas a failed date or time read returns false and leaves the output unchanged.
 */
#include "database/embedded/db2_values.h"

#include <algorithm>
#include <cstdio>

#include "common/ascii.h"
#include "common/text.h"
#include "common/time_text.h"
#include "database/embedded/front_end.h"

namespace kavix::db::embedded {
namespace {

constexpr int kMaxDigits = 31;

// Holds for n up to 38, as 10^38 is the largest power of ten that fits a signed 128-bit integer. A
// negative n gives 1.
Int128 pow10(int n) {
    Int128 r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

// The first magnitude that is refused: 31 nines pass checked, 10^31 does not.
const Int128 kLimit = pow10(kMaxDigits);

[[noreturn]] void overflow() {
    throw db2Error("SQL0802N", "Arithmetic overflow or other arithmetic exception occurred.",
                   "22003");
}

Int128 checked(Int128 v) {
    if (v >= kLimit || v <= -kLimit) overflow();
    return v;
}

// Guards only the 128-bit range, so the result may have more than 31 digits. The digit limit is
// applied later, by make or checked, once the final value is known.
Int128 scaleUp(Int128 v, int by) {
    for (int i = 0; i < by; ++i) {
        if (__builtin_mul_overflow(v, static_cast<Int128>(10), &v)) overflow();
    }
    return v;
}

// Gives a result the full 31-digit precision whatever its operands had; decimalAssign sets a
// narrower one afterwards.
Decimal make(Int128 unscaled, int scale) {
    Decimal d;
    d.unscaled = checked(unscaled);
    d.precision = kMaxDigits;
    d.scale = scale;
    return d;
}

// Needs a value that is not negative, so callers take the sign off first. Digits come out lowest
// first and are reversed at the end; zero is answered apart because the loop would leave the text
// empty.
std::string int128Digits(Int128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s += static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    }
    std::reverse(s.begin(), s.end());
    return s;
}

// Writes out only once all n characters lie inside the text and are digits, so a failed read
// leaves it as it was.
bool digitsAt(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (!isAsciiDigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

bool validDate(const Date& d) {
    return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= daysInMonth(d.year, d.month);
}

bool validTime(const Time& t) {
    // Hour 24 is accepted only as 24:00:00, the end of the day.
    if (t.hour == 24) return t.minute == 0 && t.second == 0;
    return t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 &&
           t.second < 60;
}

}  // namespace

// ---- decimals

Decimal decimalFromText(std::string_view text) {
    std::string s = trimmed(text);
    bool neg = false;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    // The digits are gathered as one integer and those after the point are counted: "-07.50" gives
    // v = 750 and scale = 2, stored as -750. A second point falls through to the digit test and is
    // refused.
    Int128 v = 0;
    int scale = 0, digits = 0;
    bool point = false, any = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!isAsciiDigit(static_cast<unsigned char>(c))) {
            throw db2Error("SQL0420N",
                           "Invalid character found in the numeric string \"" + s + "\".", "22018");
        }
        any = true;
        // Leading zeros do not count toward the limit, even behind the point: "0.05" has one digit
        // and scale 2. Testing before the multiplication keeps v within 31 digits.
        if (v != 0 || c != '0') ++digits;
        if (digits > kMaxDigits) overflow();
        v = v * 10 + (c - '0');
        if (point) ++scale;
    }
    // Empty text, a sign alone or a point alone gets here without a digit; "5." and ".5" are both
    // accepted.
    if (!any)
        throw db2Error("SQL0420N", "Invalid character found in the numeric string \"" + s + "\".",
                       "22018");
    return make(neg ? -v : v, scale);
}

Decimal decimalFromInt(std::int64_t v) {
    return make(v, 0);
}

// A larger scale appends zeros and can overflow. A smaller one divides, which cuts toward zero:
// -1.259 at scale 2 goes from -1259 to -125, that is -1.25.
Decimal decimalTruncated(const Decimal& d, int scale) {
    if (scale >= d.scale) return make(scaleUp(d.unscaled, scale - d.scale), scale);
    return make(d.unscaled / pow10(d.scale - scale), scale);
}

std::string decimalText(const Decimal& d) {
    bool neg = d.unscaled < 0;
    const std::string digits = int128Digits(neg ? -d.unscaled : d.unscaled);
    const auto scale = static_cast<std::size_t>(std::max(d.scale, 0));
    // Built by appending: inserting at the front trips GCC 12's -Wrestrict at -O2.
    std::string out;
    // The three extra places are for the sign, the point and the zero before it.
    out.reserve(digits.size() + scale + 3);
    if (neg) out += '-';
    if (scale == 0) return out.append(digits);
    // With no digit left for the integer part, zeros fill the gap: unscaled 5 at scale 3 becomes
    // "0." plus "00" plus "5". Otherwise the digits are split, so 750 at scale 2 gives "7.50".
    if (digits.size() <= scale) {
        out.append("0.").append(scale - digits.size(), '0').append(digits);
    } else {
        out.append(digits, 0, digits.size() - scale)
            .append(1, '.')
            .append(digits, digits.size() - scale);
    }
    return out;
}

// Raises the value of smaller scale to the larger scale, so 1.5 and 1.50 both become 150 and
// compare equal. The other value is not multiplied, hence at most one side can overflow.
int decimalCompare(const Decimal& a, const Decimal& b) {
    int s = std::max(a.scale, b.scale);
    Int128 x = a.unscaled, y = b.unscaled;
    bool ox = false, oy = false;
    for (int i = a.scale; i < s && !ox; ++i)
        ox = __builtin_mul_overflow(x, static_cast<Int128>(10), &x);
    for (int i = b.scale; i < s && !oy; ++i)
        oy = __builtin_mul_overflow(y, static_cast<Int128>(10), &y);
    // A value that left the 128-bit range is larger in magnitude than the other, which still fits,
    // so its sign alone decides. The sign is read from the operand because x holds a wrapped
    // product by now.
    if (ox) return a.unscaled < 0 ? -1 : 1;
    if (oy) return b.unscaled < 0 ? 1 : -1;
    return x < y ? -1 : x > y ? 1 : 0;
}

// The 31-digit limit is applied to the sum at the common scale, before the cut to the wanted
// scale. For 1.25 + 0.5 at scale 1, 125 + 50 = 175 is cut to 17, that is 1.7.
Decimal decimalAdd(const Decimal& a, const Decimal& b, int scale) {
    int s = std::max(a.scale, b.scale);
    Int128 r = scaleUp(a.unscaled, s - a.scale) + scaleUp(b.unscaled, s - b.scale);
    return decimalTruncated(make(r, s), scale);
}

Decimal decimalSubtract(const Decimal& a, const Decimal& b, int scale) {
    Decimal nb = b;
    nb.unscaled = -nb.unscaled;
    return decimalAdd(a, nb, scale);
}

// The product's scale is the sum of both scales: 1.25 * 1.5 is 125 * 15 = 1875 at scale 3, and 187
// at scale 2.
Decimal decimalMultiply(const Decimal& a, const Decimal& b, int scale) {
    Int128 r;
    if (__builtin_mul_overflow(a.unscaled, b.unscaled, &r)) overflow();
    // The raw product does not go through make, since it may exceed 31 digits and still fit after
    // the cut. Only the final value is held to the limit.
    Decimal p;
    p.unscaled = r;
    p.scale = a.scale + b.scale;
    if (scale >= p.scale) return make(scaleUp(r, scale - p.scale), scale);
    return make(r / pow10(p.scale - scale), scale);
}

Decimal decimalDivide(const Decimal& a, const Decimal& b, int scale) {
    if (b.unscaled == 0) throw db2Error("SQL0801N", "Division by zero was attempted.", "22012");
    // At a common scale the scales cancel out, and the quotient of the two integers is the
    // quotient of the decimals.
    int s = std::max(a.scale, b.scale);
    Int128 x = scaleUp(a.unscaled, s - a.scale), y = scaleUp(b.unscaled, s - b.scale);
    bool neg = (x < 0) != (y < 0);
    if (x < 0) x = -x;
    if (y < 0) y = -y;
    Int128 q = checked(x / y), rem = x % y;
    // Long division, one fraction digit per turn. For 1 / 0.3 at scale 2, x = 10 and y = 3 give q
    // = 3 with remainder 1, then 33, then 333, which is 3.33. The digits after that are dropped,
    // not rounded.
    for (int i = 0; i < scale; ++i) {
        rem *= 10;  // rem < y < 10^38 / 10 is kept by the 31-digit operands
        q = checked(q * 10 + rem / y);
        rem %= y;
    }
    return make(neg ? -q : q, scale);
}

Decimal decimalAssign(const Decimal& d, int precision, int scale) {
    // The cut comes first, so surplus fraction digits cannot cause the error below: for precision
    // 5 and scale 2, 999.999 becomes 99999 and fits, while 1000 becomes 100000 and is refused.
    // Passing 31 digits here already raises SQL0802N.
    Decimal r = decimalTruncated(d, scale);
    if (r.unscaled >= pow10(precision) || r.unscaled <= -pow10(precision))
        throw db2Error("SQL0413N", "Overflow occurred during numeric data type conversion.",
                       "22003");
    r.precision = precision;
    return r;
}

// ---- VARCHAR_FORMAT for numbers

std::string varcharFormatNumber(const Decimal& value, std::string_view format) {
    const std::string f = upperCase(format);
    auto bad = [&]() -> std::string {
        throw db2Error(
            "SQL0171N",
            "The format string \"" + std::string(format) + "\" of VARCHAR_FORMAT is not valid.",
            "42815");
    };
    // A format has either the leading S or the trailing MI; with both, the letters of MI stay in
    // body and are refused by the loop below.
    bool leadingS = false, trailingMI = false;
    std::string body = f;
    if (!body.empty() && body.front() == 'S') {
        leadingS = true;
        body.erase(0, 1);
    } else if (body.size() >= 2 && body.substr(body.size() - 2) == "MI") {
        trailingMI = true;
        body.erase(body.size() - 2);
    }
    int intPos = 0, fracPos = 0;
    bool point = false;
    for (char c : body) {
        if (c == '9' || c == '0') {
            (point ? fracPos : intPos)++;
        } else if (c == '.') {
            if (point) bad();
            point = true;
        } else if (c == ',') {
            if (point) bad();
        } else {
            bad();
        }
    }
    if (intPos + fracPos == 0) bad();
    // Rounded half away from zero to the fraction positions.
    Decimal r = value.rescaled(fracPos);
    // The sign is taken after rounding, so a small negative value that rounds to zero is not shown
    // with a minus.
    bool negative = r.unscaled < 0;
    Int128 mag = negative ? -r.unscaled : r.unscaled;
    std::string all = int128Digits(mag);
    // Ensures at least one digit ahead of the fraction so that the split works: 0.05 with two
    // fraction positions turns "5" into "005", split into "0" and "05".
    if (static_cast<int>(all.size()) < fracPos + 1)
        all.insert(0, static_cast<std::size_t>(fracPos + 1) - all.size(), '0');
    std::string intDigits = all.substr(0, all.size() - static_cast<std::size_t>(fracPos));
    std::string fracDigits = all.substr(all.size() - static_cast<std::size_t>(fracPos));
    // Drops leading zeros. For all zeros the search gives npos, which min turns into the whole
    // length, leaving no integer digits.
    intDigits.erase(0, std::min(intDigits.find_first_not_of('0'), intDigits.size()));
    bool signElement = leadingS || trailingMI;
    // The value does not fit the integer positions. The fill is as long as the format, plus one
    // for the sign place when the format has no sign element.
    if (static_cast<int>(intDigits.size()) > intPos)
        return std::string(signElement ? f.size() : f.size() + 1, '#');
    // One digit per integer position, so the loop below can walk format and digits in step. For
    // "9,999.00" and 12.5 this is "0012".
    std::string padded =
        std::string(static_cast<std::size_t>(intPos) - intDigits.size(), '0') + intDigits;
    std::string out;
    int ip = 0, fp = 0;
    // Stays false while leading zeros are being blanked; a '0' element or the first other digit
    // turns it on for good. With "9,999.00", 12.5 gives three blanks and then "12.50".
    bool printing = false;
    point = false;
    for (char c : body) {
        if (c == '.') {
            point = true;
            out += '.';
        } else if (c == ',') {
            // A comma ahead of the first shown digit becomes a blank, which keeps the width fixed.
            out += printing ? ',' : ' ';
        } else if (point) {
            out += fracDigits[static_cast<std::size_t>(fp++)];
        } else {
            char d = padded[static_cast<std::size_t>(ip++)];
            if (c == '0' || d != '0') printing = true;
            out += printing ? d : ' ';
        }
    }
    if (!printing && fracPos == 0 && intPos > 0) out.back() = '0';  // zero shows one digit
    if (trailingMI) return out + (negative ? '-' : ' ');
    char sign = negative ? '-' : (leadingS ? '+' : ' ');
    // The added blank guarantees a place for the sign, which goes directly before the first
    // visible character: "S9,999.00" shows 12.5 as three blanks and "+12.50".
    std::string result = " " + out;
    std::size_t first = result.find_first_not_of(' ');
    if (first == std::string::npos) first = result.size();
    result[first - 1] = sign;
    return result;
}

// ---- VARCHAR_FORMAT for time stamps

std::string varcharFormatTimestamp(const Timestamp& t, std::string_view format) {
    static const char* const kMonthNames[] = {"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
    static const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    long days = daysFromCivil(t.date);
    // The remainder is negative for days before 1970, so 11 is added rather than 4: day -1 gives
    // 10 % 7 = 3, Wednesday.
    int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    // The first two letters as written in the format pick the case: MONTH gives JULY, Month gives
    // July, month gives july.
    auto cased = [](std::string name, std::string_view written) {
        bool firstUpper = isAsciiUpper(static_cast<unsigned char>(written[0])) != 0;
        bool secondUpper =
            written.size() > 1 && isAsciiUpper(static_cast<unsigned char>(written[1])) != 0;
        for (std::size_t i = 0; i < name.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(name[i]);
            if (!firstUpper)
                name[i] = asciiLower(c);
            else if (secondUpper)
                name[i] = asciiUpper(c);
            else
                name[i] = static_cast<char>(i == 0 ? asciiUpper(c) : asciiLower(c));
        }
        return name;
    };
    auto num = [](long v, int width) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%0*ld", width, v);
        return std::string(buf);
    };
    std::string out;
    std::size_t i = 0;
    while (i < format.size()) {
        // Compares at the current position without regard to case, which needs the element to be
        // given in capitals.
        auto at = [&](std::string_view element) {
            if (i + element.size() > format.size()) return false;
            for (std::size_t k = 0; k < element.size(); ++k)
                if (asciiUpper(format[i + k]) != element[k]) return false;
            return true;
        };
        std::string_view written = format.substr(i);
        // The tests run from longer to shorter elements where one begins another: YYYY before YY,
        // MONTH before MON, DDD before DD, D after all others with that letter, HH24 and HH12
        // before HH. Moving a short one up would split the longer one.
        if (at("YYYY")) {
            out += num(t.date.year, 4);
            i += 4;
        } else if (at("YY")) {
            out += num(t.date.year % 100, 2);
            i += 2;
        } else if (at("MONTH")) {
            out += cased(kMonthNames[t.date.month - 1], written);
            i += 5;
        } else if (at("MON")) {
            out += cased(std::string(kMonthNames[t.date.month - 1]).substr(0, 3), written);
            i += 3;
        } else if (at("MM")) {
            out += num(t.date.month, 2);
            i += 2;
        } else if (at("MI")) {
            out += num(t.time.minute, 2);
            i += 2;
        } else if (at("DDD")) {
            // Day of the year, counted from 1 January as day 1, so 1 February gives 032.
            out += num(days - daysFromCivil(Date{t.date.year, 1, 1}) + 1, 3);
            i += 3;
        } else if (at("DD")) {
            out += num(t.date.day, 2);
            i += 2;
        } else if (at("DAY")) {
            out += cased(kDayNames[weekday], written);
            i += 3;
        } else if (at("DY")) {
            out += cased(std::string(kDayNames[weekday]).substr(0, 3), written);
            i += 2;
        } else if (at("D")) {
            out += num(weekday + 1, 1);
            i += 1;
        } else if (at("HH24")) {
            out += num(t.time.hour, 2);
            i += 4;
        } else if (at("HH12") || at("HH")) {
            // Hours 0, 12 and 24 all leave remainder 0 and are shown as 12.
            int h = t.time.hour % 12;
            out += num(h == 0 ? 12 : h, 2);
            i += at("HH12") ? 4 : 2;
        } else if (at("SS")) {
            out += num(t.time.second, 2);
            i += 2;
        } else if (at("FF")) {
            // FF takes one optional digit for its length; without one, or with 0, it is 6. Shorter
            // lengths cut and longer ones add zeros: for 123456 microseconds, FF3 gives 123 and
            // FF9 gives 123456000.
            int n = 6;
            i += 2;
            if (i < format.size() && isAsciiDigit(static_cast<unsigned char>(format[i]))) {
                n = format[i] - '0';
                ++i;
                if (n == 0) n = 6;
            }
            std::string micro = num(t.microsecond, 6);
            out += n <= 6 ? micro.substr(0, static_cast<std::size_t>(n))
                          : micro + std::string(static_cast<std::size_t>(n - 6), '0');
        } else if (at("AM") || at("PM")) {
            out += cased(t.time.hour < 12 ? "AM" : "PM", written);
            i += 2;
        } else if (std::string_view("-./,';: ").find(format[i]) != std::string_view::npos) {
            out += format[i];
            ++i;
        } else {
            throw db2Error(
                "SQL0171N",
                "The format string \"" + std::string(format) + "\" of VARCHAR_FORMAT is not valid.",
                "42815");
        }
    }
    return out;
}

std::string digitsOf(const Decimal& value, int width) {
    // Works on the unscaled integer, so the point vanishes: -12.5 at width 5 gives "00125". When
    // there are too many digits the low-order ones are kept.
    Int128 mag = value.unscaled < 0 ? -value.unscaled : value.unscaled;
    std::string d = int128Digits(mag);
    if (static_cast<int>(d.size()) >= width)
        return d.substr(d.size() - static_cast<std::size_t>(width));
    return std::string(static_cast<std::size_t>(width) - d.size(), '0') + d;
}

// ---- dates and times

Date addMonths(const Date& d, long months) {
    // Counts months from year 0 with January as 0. For 2019-03-31 less one month, 24228 + 2 - 1 =
    // 24229 gives year 2019 and remainder 1, February, where the day is cut to 28.
    long total = static_cast<long>(d.year) * 12 + (d.month - 1) + months;
    Date r;
    r.year = static_cast<int>(total / 12);
    r.month = static_cast<int>(total % 12) + 1;
    // Must come before daysInMonth: a negative total leaves a month outside 1 to 12, and such a
    // total also has a year below 1.
    if (r.year < 1 || r.year > 9999)
        throw db2Error(
            "SQL0183N",
            "A datetime arithmetic operation resulted in a date outside the valid range.", "22008");
    r.day = std::min(d.day, daysInMonth(r.year, r.month));
    return r;
}

Date addDays(const Date& d, long days) {
    Date r = civilFromDays(daysFromCivil(d) + days);
    if (r.year < 1 || r.year > 9999)
        throw db2Error(
            "SQL0183N",
            "A datetime arithmetic operation resulted in a date outside the valid range.", "22008");
    return r;
}

Date addDuration(const Date& d, long amount, std::string_view unit) {
    // Years go through months, so 29 February plus one year becomes 28 February.
    if (unit == "YEARS") return addMonths(d, amount * 12);
    if (unit == "MONTHS") return addMonths(d, amount);
    if (unit == "DAYS") return addDays(d, amount);
    throwIncompatible("DATE and " + std::string(unit));
}

Time addDuration(const Time& t, long amount, std::string_view unit) {
    long factor = unit == "HOURS" ? 3600 : unit == "MINUTES" ? 60 : unit == "SECONDS" ? 1 : 0;
    if (!factor) throwIncompatible("TIME and " + std::string(unit));
    // The result wraps around midnight: 23:30:00 plus 45 minutes is 87300 seconds, which becomes
    // 900, or 00:15:00. Reducing amount first keeps the product small and changes nothing, as
    // 86400 of any of these units is a whole number of days.
    long secs = (t.hour * 3600L + t.minute * 60L + t.second + (amount % 86400) * factor) % 86400;
    if (secs < 0) secs += 86400;
    return Time{static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60)};
}

Timestamp addDuration(const Timestamp& t, long amount, std::string_view unit) {
    // Calendar units change only the date and keep the time of day.
    if (unit == "YEARS" || unit == "MONTHS" || unit == "DAYS") {
        Timestamp r = t;
        r.date = addDuration(t.date, amount, unit);
        return r;
    }
    long long factor = unit == "HOURS"     ? 3600000000LL
                       : unit == "MINUTES" ? 60000000LL
                       : unit == "SECONDS" ? 1000000LL
                                           : 1LL;
    const long long perDay = 86400000000LL;
    long long micros =
        ((t.time.hour * 60LL + t.time.minute) * 60LL + t.time.second) * 1000000LL + t.microsecond;
    long long total = micros + static_cast<long long>(amount) * factor;
    // Division cuts toward zero, so a negative rest is moved up by one day and the shift down by
    // one. For 00:00:10 less 20 seconds, rest becomes 23:59:50 and the date goes back a day.
    long long dayShift = total / perDay;
    long long rest = total % perDay;
    if (rest < 0) {
        rest += perDay;
        --dayShift;
    }
    Timestamp r;
    r.date = addDays(t.date, static_cast<long>(dayShift));
    r.microsecond = static_cast<int>(rest % 1000000);
    long long secs = rest / 1000000;
    r.time = Time{static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                  static_cast<int>(secs % 60)};
    return r;
}

std::string dateText(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::string timeText(const Time& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

std::string timestampText(const Timestamp& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%06d", t.microsecond);
    return dateText(t.date) + " " + timeText(t.time) + buf;
}

namespace {

// The separators choose the layout, and only the first ten characters are read, so a longer time
// stamp can be passed as it is. Ranges are not checked here, and d may be partly filled on
// failure; callers pass a local value and call validDate.
bool parseIsoDate(std::string_view s, Date& d) {
    // yyyy-mm-dd, mm/dd/yyyy, dd.mm.yyyy
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-')
        return digitsAt(s, 0, 4, d.year) && digitsAt(s, 5, 2, d.month) && digitsAt(s, 8, 2, d.day);
    if (s.size() >= 10 && s[2] == '/' && s[5] == '/')
        return digitsAt(s, 0, 2, d.month) && digitsAt(s, 3, 2, d.day) && digitsAt(s, 6, 4, d.year);
    if (s.size() >= 10 && s[2] == '.' && s[5] == '.')
        return digitsAt(s, 0, 2, d.day) && digitsAt(s, 3, 2, d.month) && digitsAt(s, 6, 4, d.year);
    return false;
}

bool parseClock(std::string_view s, Time& t) {
    // hh:mm[:ss] or hh.mm[.ss]
    if (s.size() != 5 && s.size() != 8) return false;
    char sep = s[2];
    if (sep != ':' && sep != '.') return false;
    if (!digitsAt(s, 0, 2, t.hour) || !digitsAt(s, 3, 2, t.minute)) return false;
    t.second = 0;
    // Both separators must be the same, so "14:05.09" is refused.
    if (s.size() == 8 && (s[5] != sep || !digitsAt(s, 6, 2, t.second))) return false;
    return validTime(t);
}

// Two or four digits at a fixed place of a text whose length is known; -1 when not digits.
int twoDigits(const char* p) {
    // A character below '0' wraps to a large unsigned number, so one comparison rejects it on
    // either side of the digits.
    const unsigned a = static_cast<unsigned char>(p[0]) - '0';
    const unsigned b = static_cast<unsigned char>(p[1]) - '0';
    return a < 10 && b < 10 ? static_cast<int>(a * 10 + b) : -1;
}

// "yyyy-mm-dd" at p.
bool storedDateAt(const char* p, Date& out) {
    const int hi = twoDigits(p), lo = twoDigits(p + 2), month = twoDigits(p + 5),
              day = twoDigits(p + 8);
    if (hi < 0 || lo < 0 || p[4] != '-' || p[7] != '-' || month < 1 || month > 12 || day < 1)
        return false;
    const int year = hi * 100 + lo;
    // Each month has 28 days at least, so the month length is looked up only for later days. A
    // month or day that was not numeric is -1 and has already failed the lower bounds.
    if (year < 1 || (day > 28 && day > daysInMonth(year, month))) return false;
    out = Date{year, month, day};
    return true;
}

// "hh:mm:ss" at p.
bool storedTimeAt(const char* p, Time& out) {
    // Hour 24 is refused here; text holding it has to go through parseTime.
    const int hour = twoDigits(p), minute = twoDigits(p + 3), second = twoDigits(p + 6);
    if (p[2] != ':' || p[5] != ':' || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    out = Time{hour, minute, second};
    return true;
}

}  // namespace

bool storedDate(std::string_view text, Date& out) {
    // The length test must come first, because storedDateAt reads fixed offsets without a bound.
    return text.size() == 10 && storedDateAt(text.data(), out);
}

bool storedTime(std::string_view text, Time& out) {
    return text.size() == 8 && storedTimeAt(text.data(), out);
}

bool storedTimestamp(std::string_view text, Timestamp& out) {
    // "yyyy-mm-dd hh:mm:ss.ffffff"
    if (text.size() != 26) return false;
    const char* p = text.data();
    const int f1 = twoDigits(p + 20), f2 = twoDigits(p + 22), f3 = twoDigits(p + 24);
    Timestamp t;
    if (p[10] != ' ' || p[19] != '.' || f1 < 0 || f2 < 0 || f3 < 0 || !storedDateAt(p, t.date) ||
        !storedTimeAt(p + 11, t.time))
        return false;
    // Three pairs make the fraction: 12, 34 and 56 give 123456.
    t.microsecond = (f1 * 100 + f2) * 100 + f3;
    out = t;
    return true;
}

bool parseDate(std::string_view text, Date& out) {
    std::string s = trimmed(text);
    Date d;
    if (s.size() == 10 && parseIsoDate(s, d) && validDate(d)) {
        out = d;
        return true;
    }
    Timestamp ts;
    // Longer text must be valid as a whole time stamp; a bad clock part makes the date fail too.
    if (s.size() > 10 && parseTimestamp(s, ts)) {
        out = ts.date;
        return true;
    }
    return false;
}

bool parseTime(std::string_view text, Time& out) {
    std::string s = trimmed(text);
    Time t;
    if (parseClock(s, t)) {
        out = t;
        return true;
    }
    Timestamp ts;
    // A date alone has ten characters and is kept out, as parseTimestamp would accept it and yield
    // a time that was not in the text.
    if (s.size() > 10 && parseTimestamp(s, ts)) {
        out = ts.time;
        return true;
    }
    return false;
}

bool parseTimestamp(std::string_view text, Timestamp& out) {
    std::string s = trimmed(text);
    Timestamp t;
    if (s.size() < 10 || !parseIsoDate(s, t.date) || !validDate(t.date)) return false;
    if (s.size() == 10) {
        out = t;
        return true;
    }
    char sep = s[10];
    if (sep != '-' && sep != ' ' && sep != 'T') return false;
    std::string_view rest = std::string_view(s).substr(11);
    // A separator after hh:mm means that seconds follow; otherwise the clock has five characters.
    std::size_t clockLen = rest.size() >= 8 && (rest[5] == ':' || rest[5] == '.') ? 8 : 5;
    if (rest.size() < clockLen || !parseClock(rest.substr(0, clockLen), t.time)) return false;
    rest.remove_prefix(clockLen);
    if (!rest.empty()) {
        if (rest[0] != '.' || rest.size() < 2 || rest.size() > 13) return false;
        std::string frac(rest.substr(1));
        for (char c : frac)
            if (!isAsciiDigit(static_cast<unsigned char>(c))) return false;
        // Brings the 1 to 12 digits to microseconds: "5" becomes 500000, and digits past the sixth
        // are cut. They were all checked before, so stoi gets digits only.
        frac.resize(6, '0');
        t.microsecond = std::stoi(frac.substr(0, 6));
    }
    // parseClock saw no fraction, so 24:00:00 followed by a fraction other than zero is refused
    // here.
    if (t.time.hour == 24 && t.microsecond != 0) return false;
    out = t;
    return true;
}

}  // namespace kavix::db::embedded
